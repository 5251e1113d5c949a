// The HTTP client against a small in-process server: what reaches the wire, and how each
// kind of answer comes back.
#include "sorvak/connection/http_client.hpp"
#include "sorvak/connection/http_support.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include "connection/http_test_server.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace sorvak {
namespace {

using testing::TestServer;

// Drives the HTTP client against an in-process TestServer and checks two things: what arrives on
// the wire, and how each kind of answer returns to callers. The fixture's settings point at the
// server and replace pause with a no-op, so retried tries follow each other at once. Tests script
// the server with answer(), either as a status and body or as a handler, and read received
// requests back through last() or seen(). Closed ports stand in as hosts that refuse connections.
// Failures surface as ClusterApiError and its subclasses, or as ClusterTransportError with one
// text per try, and LogCapture exposes what was logged.
class HttpClientTest : public ::testing::Test {
 protected:
  // Returns a fresh copy on every call, so a test can change hosts, timeout or credentials in its
  // own copy without affecting the fixture or later calls.
  ClientSettings settings() const {
    ClientSettings s;
    s.hosts = {server.url()};
    s.request_timeout = 10;
    s.pause = [](double) {};  // transient answers are retried at once
    return s;
  }
  // A client built from the unchanged settings; tests that need other settings call
  // make_http_client on their own copy.
  ClientPtr client() const { return make_http_client(settings()); }

  TestServer server;  // declared first: outlives every client of a test
};

// Turns a JSON object literal into the Object argument map the operations take, so test arguments
// can be written as JSON text.
Object args(const char* text) { return json::parse(text).as_object(); }

// Each name must travel as exactly one path segment. A '/' becomes %2F so it cannot split the
// path, '?' and '#' become %3F and %23 so nothing turns into a query or fragment, and a bare '..'
// goes out as %2E%2E. Example: '../_all' is sent as /..%2F_all, and the server decodes it back to
// /../_all as a single segment.
TEST_F(HttpClientTest, NamesReachTheClusterAsOnePathSegment) {
  struct Case {
    const char* name;
    const char* target;
  };
  const Case cases[] = {
      {"<logs-{now/d}>", "/%3Clogs-%7Bnow%2Fd%7D%3E"},
      {"a?pretty=true#x/y", "/a%3Fpretty%3Dtrue%23x%2Fy"},
      {"../_all", "/..%2F_all"},
      {"..", "/%2E%2E"},
  };
  auto c = client();
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    c->indices().get(Object{{"index", row.name}});
    // last() holds the most recent request the server received, with the raw target as sent and
    // the decoded path side by side.
    const auto seen = server.last();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, row.target);
    EXPECT_EQ(seen.path, std::string("/") + row.name);  // the cluster decodes it whole
    // An empty params map shows that the '?pretty=true' inside the second name did not leak into
    // the query.
    EXPECT_TRUE(seen.params.empty());
  }
}

// The null 's' is dropped rather than sent. List values are joined with commas both in the path
// (/_cat/indices/a,b) and in the query (expand_wildcards=open,closed), and the cat operation adds
// format=json by itself.
TEST_F(HttpClientTest, NullArgumentsAreLeftOutAndListsJoined) {
  server.answer(200, R"([{"index": "a", "status": "open"}, {"index": "b", "status": "close"}])");
  const Value answer = client()->cat().indices(
      args(R"({"index": ["a", "b"], "h": "index,status", "s": null,
               "expand_wildcards": ["open", "closed"]})"));
  EXPECT_EQ(answer, json::parse(R"([{"index": "a", "status": "open"},
                                    {"index": "b", "status": "close"}])"));
  const auto seen = server.last();
  EXPECT_EQ(seen.path, "/_cat/indices/a,b");
  // httplib::Params is a multimap ordered by key, so this compares the set of parameters, not the
  // order they were sent in.
  EXPECT_EQ(seen.params, (httplib::Params{{"expand_wildcards", "open,closed"},
                                          {"format", "json"},
                                          {"h", "index,status"}}));
  EXPECT_EQ(seen.header("Accept"), "application/json");
}

// A body is serialized as JSON under a JSON content type. It is compared after parsing, so
// whitespace and key order do not matter.
TEST_F(HttpClientTest, BodiesTravelAsJson) {
  server.answer(200, R"({"acknowledged": true})");
  auto c = client();
  const Value answer = c->indices().put_settings(
      args(R"({"index": "a", "body": {"index": {"number_of_replicas": 0}}})"));
  EXPECT_EQ(answer, json::parse(R"({"acknowledged": true})"));
  auto seen = server.last();
  EXPECT_EQ(seen.method, "PUT");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(seen.body), json::parse(R"({"index": {"number_of_replicas": 0}})"));

  // A POST without a body says so, and claims no content type.
  c->indices().close(args(R"({"index": "a"})"));
  // Content-Length must be an explicit 0; an empty header() result stands for a header that was
  // absent.
  seen = server.last();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.header("Content-Length"), "0");
  EXPECT_EQ(seen.header("Content-Type"), "");

  // And a GET after them carries nothing over.
  c->info();
  // The same client is reused, so this shows no body or length from the earlier POST or PUT sticks
  // to the handle.
  seen = server.last();
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.body, "");
}

// Maps each error answer to the exception callers receive. A JSON error object gives error() its
// type, and a JSON error given as a string gives that string. A non-JSON page gives text taken
// from the page, with the body kept as a raw string. Size refusals become a too_large transport
// error whatever status or error type reported them. A 200 whose body does not parse as JSON is a
// transport error too.
TEST_F(HttpClientTest, ErrorAnswersBecomeTheirKinds) {
  struct Row {
    int status;
    const char* body;
    const char* type;
    const char* kind;
    const char* error;  // the error's type, or the transport error's first text
  };
  const Row rows[] = {
      {404,
       R"({"error": {"type": "index_not_found_exception", "reason": "no such index [logs]", "index": "logs"}, "status": 404})",
       "application/json", "ClusterNotFoundError", "index_not_found_exception"},
      {404, R"({"error": "alias [old] missing", "status": 404})", "application/json",
       "ClusterNotFoundError", "alias [old] missing"},
      {400,
       R"({"error": {"type": "resource_already_exists_exception", "reason": "index [a] already exists"}, "status": 400})",
       "application/json", "ClusterRequestError", "resource_already_exists_exception"},
      {500, R"({"error": {"type": "snapshot_restore_exception", "reason": "open index"}, "status": 500})",
       "application/json", "ClusterApiError", "snapshot_restore_exception"},
      {401, R"({"error": {"type": "security_exception", "reason": "missing authentication"}})",
       "application/json", "ClusterApiError", "security_exception"},
      {502, "<html><body>Bad Gateway</body></html>", "text/html", "ClusterApiError", "Bad Gateway"},
      // Too large, whoever says so.
      {413, "", "text/plain", "ClusterTransportError", "413"},
      {414, "<html>Request-URI Too Long</html>", "text/html", "ClusterTransportError", "413"},
      {400,
       R"({"error": {"type": "too_long_http_line_exception", "reason": "An HTTP line is larger than 4096 bytes."}, "status": 400})",
       "application/json", "ClusterTransportError", "413"},
      {400, R"({"error": {"type": "too_long_frame_exception", "reason": "too long"}, "status": 400})",
       "application/json", "ClusterTransportError", "413"},
      // A success that is not JSON cannot be used.
      {200, "<html>maintenance</html>", "text/html", "ClusterTransportError",
       "answer could not be parsed"},
      {200, R"({"indices": {"a": [1, 2)", "application/json", "ClusterTransportError",
       "answer could not be parsed"},
      {200, "", "application/json", "ClusterTransportError", "answer could not be parsed"},
  };
  // One client serves every row, so a failure that left the handle unusable would show up in the
  // rows after it.
  auto c = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " " + row.body);
    server.answer(row.status, row.body, row.type);
    try {
      c->indices().get(args(R"({"index": "logs"})"));
      // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining rows.
      ADD_FAILURE() << "no error";
    } catch (const ClusterApiError& e) {
      EXPECT_STREQ(e.kind(), row.kind);
      EXPECT_EQ(e.status(), row.status);
      EXPECT_EQ(e.error(), row.error);
      // The body is kept parsed when the answer was JSON and as raw text otherwise; the 502 row's
      // HTML is expected verbatim as a string Value.
      const Value expected = row.type == std::string("application/json") ? json::parse(row.body)
                                                                         : Value(row.body);
      EXPECT_EQ(e.body(), expected);
    } catch (const ClusterTransportError& e) {
      EXPECT_STREQ(e.kind(), row.kind);
      ASSERT_FALSE(e.errors().empty());
      EXPECT_EQ(e.errors().front().substr(0, std::string_view(row.error).size()), row.error)
          << e.what();
      // too_large() must be set exactly for the rows whose expected text is '413', and clear for
      // the unparseable successes.
      EXPECT_EQ(e.too_large(), row.error == std::string("413"));
    }
  }
}

// A not-found error keeps the cluster's JSON in info(), so a caller can read which concrete index
// a date-math name stood for. The cluster's reason also appears in what().
TEST_F(HttpClientTest, NotFoundKeepsTheMissingIndexForCallers) {
  server.answer(404, R"({"error": {"type": "index_not_found_exception", "reason": "no such index [logs-2024.06.02]",
                                   "index": "logs-2024.06.02"}, "status": 404})");
  try {
    client()->indices().get(Object{{"index", "<logs-{now/d}>"}});
    FAIL() << "no error";
  } catch (const ClusterNotFoundError& e) {
    // find_path follows the keys error, then index, through the kept body.
    EXPECT_EQ(find_path(e.info(), {"error", "index"})->as_string(), "logs-2024.06.02");
    EXPECT_NE(std::string(e.what()).find("no such index [logs-2024.06.02]"), std::string::npos);
  }
}

// An answer cut short by a dropped connection must fail as a failed transfer, not be handed to the
// JSON parser.
TEST_F(HttpClientTest, TruncatedTransferIsATransportError) {
  server.answer([](const httplib::Request&, httplib::Response& res) {
    // Promises 1000 bytes, sends a few, then drops the connection.
    res.set_content_provider(1000, "application/json",
                             [](size_t, size_t, httplib::DataSink& sink) {
                               // 9 is the byte length of this fragment, far less than the 1000
                               // bytes promised above.
                               sink.write(R"({"a": [1,)", 9);
                               // Returning false from the content provider stops httplib's write,
                               // so the response ends before the promised length.
                               return false;
                             });
  });
  try {
    client()->info();
    FAIL() << "no error";
  } catch (const ClusterTransportError& e) {
    // The transfer itself failed, on every try; the few bytes that came were never parsed.
    ASSERT_EQ(e.errors().size(), 1u + settings().max_retries);
    // No entry may come from the parser, since the partial bytes must never reach it.
    EXPECT_EQ(e.errors().front().find("answer could not be parsed"), std::string::npos);
    // The message names the operation that failed, here info.
    EXPECT_NE(std::string(e.what()).find("info"), std::string::npos) << e.what();
  }
}

// HEAD operations return a bool: 200 gives true and 404 gives false, while any other status, such
// as 500, still throws.
TEST_F(HttpClientTest, HeadOperationsAnswerTrueOrFalse) {
  auto c = client();
  server.answer(200, "");
  EXPECT_TRUE(c->indices().exists(args(R"({"index": "a"})")));
  EXPECT_EQ(server.last().method, "HEAD");
  server.answer(404, "");
  EXPECT_FALSE(c->indices().exists_alias(args(R"({"name": "x"})")));
  // exists_alias with only a name uses /_alias/x, with no index segment in front.
  EXPECT_EQ(server.last().target, "/_alias/x");
  server.answer(500, "");
  EXPECT_THROW(c->indices().exists(args(R"({"index": "a"})")), ClusterApiError);
  // The handle works on after a HEAD: the next answer has its body.
  server.answer(200, R"({"name": "node-1"})");
  EXPECT_EQ(c->info(), json::parse(R"({"name": "node-1"})"));
}

// The handler sleeps 1500 ms while request_timeout is 0.2, so the call must end early. The 1200 ms
// bound fails if the client waits for the handler to finish.
TEST_F(HttpClientTest, SlowAnswerEndsInATimeOut) {
  server.answer([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("{}", "application/json");
  });
  auto s = settings();
  s.request_timeout = 0.2;
  auto c = make_http_client(s);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(c->cluster().health(), ClusterTransportError);
  // steady_clock is used because changes to the wall clock cannot affect it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1200));
}

// With http_compress set, the request body is sent gzip-compressed and Accept-Encoding offers
// gzip, and a gzip answer is inflated before it is parsed.
TEST_F(HttpClientTest, GzipBothWays) {
  server.answer([](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    // The answer is compressed here and labelled octet-stream, so the client must decode by
    // Content-Encoding and still parse the result as JSON.
    res.set_content(gzip_compress(R"({"acknowledged": true})"), "application/octet-stream");
  });
  auto s = settings();
  s.http_compress = true;
  const Value answer = make_http_client(s)->cluster().put_settings(
      args(R"({"persistent": {"cluster.routing.allocation.enable": "all"}})"));
  EXPECT_EQ(answer, json::parse(R"({"acknowledged": true})"));
  const auto seen = server.last();
  EXPECT_EQ(seen.header("Content-Encoding"), "gzip");
  EXPECT_NE(seen.header("Accept-Encoding").find("gzip"), std::string::npos);
  // The server undid the gzip: what it read is the JSON body.
  EXPECT_EQ(json::parse(seen.body),
            json::parse(R"({"persistent": {"cluster.routing.allocation.enable": "all"}})"));
}

// Each way of giving credentials yields one Authorization header: none at all, Basic from username
// and password, ApiKey from an id and key, a ready api_token sent after 'ApiKey ' as given, or
// Bearer. The id-and-key row and the token row expect the same header. X-Opaque-Id is sent in
// every case.
TEST_F(HttpClientTest, CredentialsAndTagTravelAsHeaders) {
  struct Row {
    std::function<void(ClientSettings&)> set;
    const char* authorization;
  };
  const Row rows[] = {
      {[](ClientSettings&) {}, ""},
      {[](ClientSettings& s) {
         s.username = "user";
         s.password = "pass";
       },
       "Basic dXNlcjpwYXNz"},
      {[](ClientSettings& s) {
         s.api_key_id = "id";
         s.api_key = "key";
       },
       "ApiKey aWQ6a2V5"},
      {[](ClientSettings& s) { s.api_token = "aWQ6a2V5"; }, "ApiKey aWQ6a2V5"},
      {[](ClientSettings& s) { s.bearer_auth = "tok-1"; }, "Bearer tok-1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.authorization);
    auto s = settings();
    s.opaque_id = "sorvak-run-17";
    row.set(s);
    make_http_client(s)->info();
    const auto seen = server.last();
    EXPECT_EQ(seen.header("Authorization"), row.authorization);
    EXPECT_EQ(seen.header("X-Opaque-Id"), "sorvak-run-17");
  }
  // An opaque id that holds CR LF would let text become a header line of its own, so building the
  // client must already fail.
  auto s = settings();
  s.opaque_id = "a\r\nX-Injected: 1";
  EXPECT_THROW(make_http_client(s), ClientException);
}

// A request goes out on a fresh connection exactly when own_connection is set. This shows as a
// change in the client port that the server records.
TEST_F(HttpClientTest, ConnectionIsKeptUnlessARepeatWouldDoHarm) {
  // A kept connection that dies under a request is sent again unseen by the transfer library:
  // fine for reads and for changes that end in the same state and answer alike when repeated,
  // never for the rest (a resent delete answers 404).
  struct Row {
    const char* operation;
    const char* args;
    bool own_connection;
  };
  const Row rows[] = {
      {"cluster.health", "{}", false},
      {"indices.close", R"({"index": "a"})", false},
      {"indices.open", R"({"index": "a"})", false},
      {"indices.forcemerge", R"({"index": "a"})", false},
      {"indices.put_settings", R"({"index": "a", "body": {}})", false},
      {"indices.delete", R"({"index": "a"})", true},
      {"indices.create", R"({"index": "a"})", true},
      {"indices.update_aliases", R"({"actions": []})", true},
      {"indices.rollover", R"({"alias": "logs", "conditions": {}})", true},
      {"snapshot.create", R"({"repository": "r", "snapshot": "s", "body": {}})", true},
      {"reindex", R"({"source": {}, "dest": {}})", true},
  };
  auto c = client();
  // A first request opens the kept connection, so the first row has a port to compare with.
  c->info();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    // The port of the previous request; the same port means the kept connection was reused.
    const int before = server.last().remote_port;
    c->perform(row.operation, args(row.args));
    // Comparing against the port of the previous request judges each row on its own, even after a
    // row that opened a new connection.
    EXPECT_EQ(server.last().remote_port != before, row.own_connection);
  }
}

// A host whose connection is refused is skipped, and the next host serves the request. Because a
// refused request never reached anyone, even a delete, which the previous test keeps off reused
// connections, moves on to the next host.
TEST_F(HttpClientTest, RefusedHostIsPassedOverForEveryRequest) {
  auto s = settings();
  // No one listens on closed_port(), so connecting to it is refused.
  s.hosts = {"http://127.0.0.1:" + std::to_string(testing::closed_port()), server.url()};
  auto c = make_http_client(s);
  c->info();
  c->indices().delete_(args(R"({"index": "a"})"));  // refused: it never reached anyone
  // Both requests reached the server: the refused host took neither of them.
  EXPECT_EQ(server.seen().size(), 2u);

  s.hosts = {"http://127.0.0.1:" + std::to_string(testing::closed_port()),
             "http://127.0.0.1:" + std::to_string(testing::closed_port())};
  try {
    make_http_client(s)->info();
    FAIL() << "no error";
  } catch (const ClusterTransportError& e) {
    // Each host once, then the retries.
    EXPECT_EQ(e.errors().size(), 2u + s.max_retries);
    EXPECT_FALSE(e.too_large());
  }
}

// errors() keeps every try, but what() names the refused host only once and sums the count up as
// '(N tries)', where N = 1 + max_retries.
TEST_F(HttpClientTest, RefusedConnectionIsNamedOnceWithItsTries) {
  auto s = settings();
  const std::string host = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  s.hosts = {host};
  try {
    make_http_client(s)->info();
    FAIL() << "no error";
  } catch (const ClusterTransportError& e) {
    const std::string message = e.what();
    EXPECT_EQ(e.errors().size(), 1u + s.max_retries);  // callers still see every try
    size_t mentions = 0;
    // Counts how often the host occurs in the message by searching again after each hit.
    for (size_t at = message.find(host); at != std::string::npos; at = message.find(host, at + 1))
      ++mentions;
    EXPECT_EQ(mentions, 1u) << message;
    EXPECT_NE(message.find(fmt::format("({} tries)", 1 + s.max_retries)), std::string::npos)
        << message;
  }
}

// A delete that timed out may already have run on the first host, so it is not sent to the second;
// the second server must see nothing.
TEST_F(HttpClientTest, TimedOutChangeIsNotRepeatedOnAnotherHost) {
  server.answer([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    res.set_content("{}", "application/json");
  });
  // A second server, which would only get a request if the client moved on after the timeout.
  TestServer second;
  auto s = settings();
  s.hosts = {server.url(), second.url()};
  s.request_timeout = 0.2;
  auto c = make_http_client(s);
  EXPECT_THROW(c->indices().delete_(args(R"({"index": "a"})")), ClusterTransportError);
  EXPECT_TRUE(second.seen().empty());
}

// Neither the log records nor the error text may carry the password, its base64 form of
// username:password, or an Authorization header. This holds even when the password sits inside a
// host URL.
TEST_F(HttpClientTest, CredentialsNeverReachTheLog) {
  LogCapture capture;
  const std::string password = "s3cr3t-pa55";
  auto s = settings();
  s.username = "admin";
  s.password = password;
  // The first host carries the credentials as URL user info and refuses, so the failed connection
  // to it is logged as well.
  s.hosts = {"http://admin:" + password + "@127.0.0.1:" + std::to_string(testing::closed_port()),
             server.url()};
  auto c = make_http_client(s);
  c->cat().indices(args(R"({"index": "a"})"));
  server.answer(404, R"({"error": "alias [x] missing", "status": 404})");
  std::string what;
  try {
    c->indices().get_alias(args(R"({"name": "x"})"));
  } catch (const ClusterApiError& e) {
    what = e.what();
  }
  // The request log line holds the method, the URL without user info, the path with its query, and
  // then the status.
  EXPECT_TRUE(capture.contains("GET http://127.0.0.1:" + std::to_string(server.port()) +
                               "/_cat/indices/a?format=json [status:200"));
  // The same encoding a Basic header carries, searched for in every record below.
  const std::string encoded = base64_encode("admin:" + password);
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(password), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find(encoded), std::string::npos) << record.message;
    EXPECT_EQ(record.message.find("Authorization"), std::string::npos) << record.message;
  }
  EXPECT_EQ(what.find(password), std::string::npos);
}

// A Warning header from the cluster is logged at warn level under ClusterWarning, with the inner
// quotes unescaped. Once the warning is silenced, the same text is logged at debug instead.
TEST_F(HttpClientTest, WarningHeadersAreLoggedUntilSilenced) {
  server.answer([](const httplib::Request&, httplib::Response& res) {
    res.set_header("Warning",
                   R"(299 Ivantrel-8.13.4 "[transient settings removal] Updating \"transient\" settings is deprecated")");
    res.set_content(R"({"acknowledged": true})", "application/json");
  });
  const std::string text =
      R"(ClusterWarning: [transient settings removal] Updating "transient" settings is deprecated)";
  auto c = client();
  LogCapture capture;
  // The warn half only runs if the warning is still enabled, since warning state is not tied to
  // the client and may already have been silenced.
  if (warning_enabled(ClientWarning::ClusterWarning)) {
    c->cluster().put_settings(args(R"({"transient": {"a": "b"}})"));
    EXPECT_TRUE(capture.has(spdlog::level::warn, text));
    // Clears the records so the checks below see only the call made after silencing.
    capture.clear();
  }
  silence_warning(ClientWarning::ClusterWarning);
  c->cluster().put_settings(args(R"({"transient": {"a": "b"}})"));
  EXPECT_FALSE(capture.has(spdlog::level::warn, text));
  EXPECT_TRUE(capture.has(spdlog::level::debug, text));
}

// The preview warning for tasks.get appears once across two calls, or not at all if it was already
// silenced.
TEST_F(HttpClientTest, PreviewOperationWarnsOnce) {
  server.answer(200, R"({"completed": true})");
  const bool enabled = warning_enabled(ClientWarning::ClusterPreviewWarning);
  LogCapture capture;
  auto c = client();
  c->tasks().get(args(R"({"task_id": "n:1"})"));
  c->tasks().get(args(R"({"task_id": "n:2"})"));
  size_t warnings = 0;
  for (const auto& r : capture.records())
    if (r.level == spdlog::level::warn && r.message.find("ClusterPreviewWarning") == 0) ++warnings;
  EXPECT_EQ(warnings, enabled ? 1u : 0u);
}

// Settings that could never work are rejected when the client is built, before any request: no
// host, a cloud id without a colon, a missing CA file, an unsupported TLS version, and a malformed
// fingerprint.
TEST_F(HttpClientTest, SettingsThatCannotWorkAreRefused) {
  struct Row {
    const char* what;
    std::function<void(ClientSettings&)> set;
  };
  const Row rows[] = {
      {"no host", [](ClientSettings& s) { s.hosts.clear(); }},
      {"cloud id", [](ClientSettings& s) { s.cloud_id = "label-without-colon"; }},
      {"ca file", [](ClientSettings& s) { s.ca_certs = "/nonexistent/ca.pem"; }},
      {"tls version", [](ClientSettings& s) { s.ssl_version = "SSLv2"; }},
      {"fingerprint", [](ClientSettings& s) { s.ssl_assert_fingerprint = "abc"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto s = settings();
    row.set(s);
    EXPECT_THROW(make_http_client(s), ClientException);
  }
}

// A listing of 100000 entries, some megabytes of JSON, must be received and parsed whole.
TEST_F(HttpClientTest, LargeListingIsReadWhole) {
  std::string listing = "[";
  for (int i = 0; i < 100000; ++i) {
    if (i) listing += ',';
    // Index 0 and every seventh index get 'close' and the rest 'open'. {:06} zero-pads, so i =
    // 99999 prints as 099999.
    listing += fmt::format(R"({{"index":"logs-app-{:06}-2024.06.01","status":"{}"}})", i,
                           i % 7 ? "open" : "close");
  }
  listing += "]";
  server.answer(200, listing);
  auto c = client();
  const Value answer = c->cat().indices(args(R"({"index": "*", "h": "index,status"})"));
  ASSERT_TRUE(answer.is_array());
  EXPECT_EQ(answer.as_array().size(), 100000u);
  // The last entry shows that nothing was cut off at the end of the listing.
  EXPECT_EQ(answer.as_array()[99999].at("index"), "logs-app-099999-2024.06.01");
}

}  // namespace
}  // namespace sorvak
