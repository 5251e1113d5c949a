// Transient answers and failed connections are sent again, with a growing pause; everything
// else is the cluster's answer and is taken as it is.
#include "sorvak/connection/http_client.hpp"
#include "sorvak/connection/http_retry.hpp"
#include "sorvak/connection/operations.hpp"
#include "sorvak/connection/request_options.hpp"
#include "sorvak/connection/unclear_outcome.hpp"
#include "sorvak/core/errors.hpp"

#include "connection/http_test_server.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <memory>
#include <optional>

namespace sorvak {
namespace {

using testing::TestServer;

const char* const kIndexMissing =
    R"({"error": {"type": "index_not_found_exception", "reason": "no such index [a]", "index": "a"}, "status": 404})";

// Loses the connection halfway through the answer: the request may well have been carried out.
void drop_answer(httplib::Response& res) {
  res.set_content_provider(1000, "application/json", [](size_t, size_t, httplib::DataSink& sink) {
    sink.write(R"({"ack)", 5);
    return false;
  });
}

class HttpRetryTest : public ::testing::Test {
 protected:
  ClientPtr client(int max_retries = 3) {
    ClientSettings s;
    s.hosts = {server.url()};
    s.request_timeout = 10;
    s.max_retries = max_retries;
    s.pause = [pauses = pauses](double seconds) { pauses->push_back(seconds); };
    return make_http_client(s);
  }
  // The first `failures` requests get `status` (with `retry_after` when given), the rest 200.
  void fail_first(int failures, int status, std::string body = "{}",
                  std::string retry_after = {}) {
    auto seen = std::make_shared<std::atomic<int>>(0);
    server.answer([=](const httplib::Request&, httplib::Response& res) {
      if (seen->fetch_add(1) < failures) {
        res.status = status;
        if (!retry_after.empty()) res.set_header("Retry-After", retry_after);
        res.set_content(body, "application/json");
        return;
      }
      res.set_content(R"({"acknowledged": true})", "application/json");
    });
  }

  TestServer server;
  std::shared_ptr<std::vector<double>> pauses = std::make_shared<std::vector<double>>();
};

TEST_F(HttpRetryTest, OnlyTransientAnswersAreSentAgain) {
  struct Row {
    int status;
    int failures;           // answers with `status` before a 200
    size_t requests;        // what reached the server
    const char* outcome;    // "ok" or the error kind seen
  };
  const Row rows[] = {
      {429, 1, 2, "ok"},
      {502, 2, 3, "ok"},
      {503, 3, 4, "ok"},
      {504, 1, 2, "ok"},
      {503, 9, 4, "ClusterApiError"},  // gives up after three retries, with the last answer
      {500, 1, 1, "ClusterApiError"},
      {400, 1, 1, "ClusterRequestError"},
      {401, 1, 1, "ClusterApiError"},
      {404, 1, 1, "ClusterNotFoundError"},
      {408, 1, 1, "ClusterApiError"},
      {413, 1, 1, "ClusterTransportError"},
  };
  auto c = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.status) + " x" + std::to_string(row.failures));
    fail_first(row.failures, row.status, kIndexMissing);
    const size_t before = server.seen().size();
    std::string outcome = "ok";
    try {
      c->indices().get_settings(Object{{"index", "a"}});
    } catch (const Error& e) {
      outcome = e.kind();
      if (const auto* api = dynamic_cast<const ClusterApiError*>(&e)) {
        EXPECT_EQ(api->status(), row.status);
      }
    }
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(server.seen().size() - before, row.requests);
  }
}

TEST_F(HttpRetryTest, PausesGrowWithJitterAndHonourRetryAfter) {
  fail_first(3, 503);
  client()->cluster().health();
  ASSERT_EQ(pauses->size(), 3u);
  for (size_t n = 0; n < 3; ++n) {
    const double full = 0.5 * (1 << n);
    EXPECT_GE((*pauses)[n], full / 2) << n;
    EXPECT_LE((*pauses)[n], full) << n;
  }

  pauses->clear();
  fail_first(2, 429, "{}", "7");
  client()->cluster().health();
  EXPECT_EQ(*pauses, (std::vector<double>{7, 7}));

  // Asked to come back much later: no use knocking early.
  pauses->clear();
  fail_first(1, 503, "{}", "3600");
  const size_t before = server.seen().size();
  EXPECT_THROW(client()->cluster().health(), ClusterApiError);
  EXPECT_EQ(server.seen().size() - before, 1u);
  EXPECT_TRUE(pauses->empty());
}

TEST_F(HttpRetryTest, RetryCountComesFromTheSettings) {
  for (int max_retries : {0, 1, 5}) {
    SCOPED_TRACE(max_retries);
    fail_first(100, 502);
    const size_t before = server.seen().size();
    EXPECT_THROW(client(max_retries)->info(), ClusterApiError);
    EXPECT_EQ(server.seen().size() - before, static_cast<size_t>(max_retries) + 1);
  }
}

// An answer the caller retries by its own policy is handed back at once, for that request
// only: every other answer, and every other request, keeps the transport's resends.
TEST_F(HttpRetryTest, AnswersTheCallerRetriesAreNotSentAgain) {
  const char* const kConcurrent =
      R"({"error": {"type": "concurrent_snapshot_execution_exception", "reason": "busy"}, "status": 503})";
  const char* const kNoMaster =
      R"({"error": {"type": "master_not_discovered_exception", "reason": "no master"}, "status": 503})";
  struct Row {
    const char* what;
    const char* body;
    bool owned;        // the request names concurrent_snapshot_execution_exception as its own
    size_t requests;   // what reached the server for 100 answers of 503
  };
  const Row rows[] = {
      {"the caller's answer", kConcurrent, true, 1},
      {"another answer of the same status", kNoMaster, true, 4},
      {"the same answer on a request that does not own it", kConcurrent, false, 4},
  };
  auto c = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    fail_first(100, 503, row.body);
    const size_t before = server.seen().size();
    const Object args{{"repository", "backups"}, {"snapshot", "nightly"}};
    try {
      c->snapshot().delete_(
          row.owned ? with_caller_retries(args, {"concurrent_snapshot_execution_exception"})
                    : args);
      FAIL() << "no error";
    } catch (const ClusterApiError& err) {
      EXPECT_EQ(err.status(), 503);
    }
    EXPECT_EQ(server.seen().size() - before, row.requests);
  }
}

// Which operations may be sent again when their answer was lost: every read, and the changes
// whose second sending leaves the cluster as one would have.
TEST(ResendRule, OnlyChangesThatCanBeRepeatedMayBeResent) {
  struct Row {
    const char* operation;
    bool may_resend;
  };
  const Row rows[] = {
      {"cat.indices", true},
      {"indices.get_settings", true},
      {"indices.exists", true},
      {"snapshot.status", true},
      {"tasks.list", true},
      {"search", true},  // a POST that reads
      {"snapshot.verify_repository", true},
      {"indices.delete", true},
      {"indices.close", true},
      {"indices.open", true},
      {"indices.put_settings", true},
      {"cluster.put_settings", true},
      {"indices.flush", true},
      {"indices.forcemerge", true},
      {"snapshot.delete", true},
      {"indices.create", false},
      {"indices.rollover", false},
      {"indices.update_aliases", false},
      {"indices.shrink", false},
      {"snapshot.create", false},
      {"snapshot.restore", false},
      {"reindex", false},
      {"searchable_snapshots.mount", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.operation);
    EXPECT_EQ(may_resend(row.operation), row.may_resend);
  }
  EXPECT_THROW(may_resend("indices.frobnicate"), InvalidValueError);
}

// A lost answer is sent again only for an operation that may be resent; any other ends at once
// in ClusterUnclearOutcome, which the caller tells from a refusal. 429 and 503 are the
// cluster turning the request away, so they are tried again for every operation.
TEST_F(HttpRetryTest, LostAnswerIsResentOnlyWhereRepeatingDoesNoHarm) {
  struct Row {
    const char* operation;
    const char* args;
    const char* first;    // what the first try meets: "drop", or a status
    size_t requests;      // what reached the server
    const char* outcome;  // "ok" or the error kind seen
  };
  const char* const snapshot = R"({"repository": "r", "snapshot": "s", "body": {}})";
  const char* const rollover = R"({"alias": "logs", "conditions": {}})";
  const Row rows[] = {
      {"cat.indices", R"({"index": "a"})", "drop", 2, "ok"},
      {"indices.delete", R"({"index": "a"})", "drop", 2, "ok"},
      {"indices.close", R"({"index": "a"})", "504", 2, "ok"},
      {"indices.put_settings", R"({"index": "a", "body": {}})", "502", 2, "ok"},
      {"snapshot.create", snapshot, "drop", 1, "ClusterUnclearOutcome"},
      {"snapshot.create", snapshot, "502", 1, "ClusterUnclearOutcome"},
      {"snapshot.create", snapshot, "503", 2, "ok"},
      {"indices.rollover", rollover, "504", 1, "ClusterUnclearOutcome"},
      {"indices.rollover", rollover, "429", 2, "ok"},
      {"indices.create", R"({"index": "a"})", "drop", 1, "ClusterUnclearOutcome"},
      {"indices.update_aliases", R"({"actions": []})", "502", 1, "ClusterUnclearOutcome"},
      {"reindex", R"({"source": {}, "dest": {}})", "drop", 1, "ClusterUnclearOutcome"},
      {"searchable_snapshots.mount", R"({"repository": "r", "snapshot": "s", "index": "a"})",
       "drop", 1, "ClusterUnclearOutcome"},
      // A refusal stays what it was.
      {"indices.create", R"({"index": "a"})", "400", 1, "ClusterRequestError"},
  };
  auto c = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.operation) + " after " + row.first);
    const std::string first = row.first;
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.answer([=](const httplib::Request&, httplib::Response& res) {
      if (calls->fetch_add(1) == 0) {
        if (first == "drop") return drop_answer(res);
        res.status = std::stoi(first);
        res.set_content("{}", "application/json");
        return;
      }
      res.set_content(R"({"acknowledged": true})", "application/json");
    });
    const size_t before = server.seen().size();
    std::string outcome = "ok";
    try {
      c->perform(row.operation, json::parse(row.args).as_object());
    } catch (const Error& e) {
      outcome = e.kind();
    }
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(server.seen().size() - before, row.requests);
  }
}

TEST_F(HttpRetryTest, TimeOutIsNotRetried) {
  server.answer([](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    res.set_content("{}", "application/json");
  });
  ClientSettings s;
  s.hosts = {server.url()};
  s.request_timeout = 0.2;
  s.pause = [](double) {};
  auto c = make_http_client(s);
  EXPECT_THROW(c->indices().delete_(Object{{"index", "a"}}), ClusterTransportError);
  EXPECT_EQ(server.seen().size(), 1u);
  // For a change that must not be repeated, a time-out is an unclear outcome like a lost answer.
  EXPECT_THROW(c->indices().create(Object{{"index", "a"}}), ClusterUnclearOutcome);
  EXPECT_EQ(server.seen().size(), 2u);
}

// A delete whose answer was lost may have been carried out: the 404 of its second try means
// the names are gone, not that the delete failed. Only then.
TEST_F(HttpRetryTest, RetriedDeleteFindingNothingCountsAsDeleted) {
  struct Row {
    const char* first;  // "drop", "503", "429" or "404"
    const char* outcome;
    const char* second = kIndexMissing;  // the 404 of the second try
  };
  const Row rows[] = {
      {"drop", "ok"},
      {"503", "ok"},                      // a gateway may have passed the first try on
      {"429", "ClusterNotFoundError"},    // turned away: the 404 is the cluster's own answer
      {"404", "ClusterNotFoundError"},    // no retry at all
      // A 404 that names something else than what was deleted leaves it where it was.
      {"drop", "ClusterNotFoundError",
       R"({"error": {"type": "repository_missing_exception", "reason": "[backups] missing"}, "status": 404})"},
      {"drop", "ClusterNotFoundError", "<html>Not Found</html>"},
  };
  auto c = client();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.first);
    const std::string first = row.first;
    const std::string second = row.second;
    auto calls = std::make_shared<std::atomic<int>>(0);
    server.answer([=](const httplib::Request&, httplib::Response& res) {
      if (calls->fetch_add(1) == 0 && first != "404") {
        if (first == "drop") return drop_answer(res);
        res.status = std::stoi(first);
        res.set_content("{}", "application/json");
        return;
      }
      res.status = 404;
      res.set_content(second, "application/json");
    });
    std::string outcome = "ok";
    try {
      EXPECT_EQ(c->indices().delete_(Object{{"index", "a,b"}}),
                json::parse(R"({"acknowledged": true})"));
    } catch (const Error& e) {
      outcome = e.kind();
    }
    EXPECT_EQ(outcome, row.outcome);
  }
  // A read that meets a 404 after a retry still reports it.
  auto calls = std::make_shared<std::atomic<int>>(0);
  server.answer([calls](const httplib::Request&, httplib::Response& res) {
    res.status = calls->fetch_add(1) == 0 ? 503 : 404;
    res.set_content(kIndexMissing, "application/json");
  });
  EXPECT_THROW(c->indices().get_settings(Object{{"index", "a"}}), ClusterNotFoundError);
}

TEST(RetryAfter, ReadsSecondsAndDates) {
  const std::time_t now = 1717200000;  // Sat, 01 Jun 2024 00:00:00 GMT
  struct Row {
    const char* value;
    std::optional<double> seconds;
  };
  const Row rows[] = {
      {"0", 0.0},
      {"  12 ", 12.0},
      {"Sat, 01 Jun 2024 00:00:30 GMT", 30.0},
      {"Fri, 31 May 2024 23:00:00 GMT", 0.0},  // already past
      {"99999999999999999999999", 1e18},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(parse_retry_after(row.value, now), row.seconds);
  }
}

TEST(RetryBackoff, StaysWithinItsBoundsAndSpreads) {
  Backoff first(0.5, 10, 1);
  Backoff second(0.5, 10, 2);
  bool differ = false;
  for (int retry = 0; retry < 70; ++retry) {
    const double full = std::min(10.0, 0.5 * std::ldexp(1.0, std::min(retry, 62)));
    const double a = first.pause(retry);
    const double b = second.pause(retry);
    EXPECT_GE(a, full / 2);
    EXPECT_LE(a, full);
    differ = differ || a != b;
  }
  EXPECT_TRUE(differ);
}

}  // namespace
}  // namespace sorvak
