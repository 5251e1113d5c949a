// Every reading operation of the contract: status, answer shape and error bodies.
#include "sim_fixture.hpp"

namespace sim::testing {
namespace {

// One request of the contract with its expected answer. Each row is sent once, and its status and
// every expectation are checked.
struct ReadRow {
  // Printed with every failure of the row so it can be found in the table. Labels are not checked
  // for uniqueness.
  const char* label;
  // Sent as given. HEAD rows must additionally come back with an empty body.
  const char* method;
  // Target including the query string, already percent-encoded where needed. For example,
  // %3Clogs-%7Bnow%2Fd%7D%3E is the date-math name <logs-{now/d}>.
  const char* path;
  // Empty for rows without a body. The search row on GET shows that a body is also read for GET.
  const char* body;
  // Expected HTTP status. Success and error rows are checked the same way.
  int status;
  // Each entry pairs a JSON pointer with expected JSON text, and an empty pointer addresses the
  // whole body. Rows use "<present>" and "<absent>" to ask only whether a member exists, without
  // fixing its value.
  std::vector<Expect> expects;
};

// Returns a function-local static, so the table is built once on first call. A reference is
// returned, so the rows and their expect vectors are not copied per test.
const std::vector<ReadRow>& read_rows() {
  // The rows rely on the fixture's scenario. In it, logs-2024.01.01 is open with 1200 documents
  // and logs-2024.01.02 is closed. logs-000001 sits behind the write alias logs, metrics-1 carries
  // the metrics and errors aliases, and .internal-1 is hidden. Conventions checked here: cat
  // values are strings, and a closed index gives null counts. A missing concrete name is 404 even
  // when other parts match, while a wildcard matching nothing is 200. Unknown query parameters
  // give 400 naming the request path. Metrics passed as ?metric= instead of in the path are
  // refused.
  static const std::vector<ReadRow> rows = {
      // info
      {"info banner", "GET", "/", "", 200,
       {{"/version/number", R"("8.13.4")"}, {"/cluster_name", R"("sim-test")"}, {"/name", R"("node-1")"},
        {"/cluster_uuid", "<present>"}, {"/tagline", "<present>"}}},
      // cat.indices
      {"cat lists name and state", "GET", "/_cat/indices?format=json&h=index,status&expand_wildcards=open,closed", "", 200,
       {{"/0", R"({"index":"logs-2024.01.01","status":"open"})"}, {"/1/status", R"("close")"}, {"/4", "<absent>"}}},
      {"cat default expand includes hidden", "GET", "/_cat/indices?format=json&h=index", "", 200,
       {{"/4/index", R"(".internal-1")"}}},
      {"cat exclusion after wildcard", "GET", "/_cat/indices/*,-logs-*?format=json&h=index&expand_wildcards=open,closed", "", 200,
       {{"/0/index", R"("metrics-1")"}, {"/1", "<absent>"}}},
      {"cat leading exclusion is a plain name", "GET", "/_cat/indices/-logs-*?format=json", "", 200, {{"/0", "<absent>"}}},
      {"cat missing concrete name is 404 even with matches", "GET", "/_cat/indices/logs-*,nope?format=json", "", 404,
       {{"/error/type", R"("index_not_found_exception")"}, {"/error/index", R"("nope")"},
        {"/error/resource.id", R"("nope")"}, {"/error/index_uuid", R"("_na_")"},
        {"/error/root_cause/0/type", R"("index_not_found_exception")"}, {"/status", "404"}}},
      {"cat wildcard matching nothing", "GET", "/_cat/indices/zzz*?format=json", "", 200, {{"", "[]"}}},
      {"cat date math name", "GET", "/_cat/indices/%3Clogs-%7Bnow%2FM%7Byyyy.MM.dd%7D%7D%3E?format=json&h=index", "", 200,
       {{"/0/index", R"("logs-2024.01.01")"}}},
      {"cat alias resolves to its index", "GET", "/_cat/indices/logs?format=json&h=index", "", 200,
       {{"/0/index", R"("logs-000001")"}}},
      {"cat closed index has null counts", "GET", "/_cat/indices/logs-2024.01.02?format=json&h=index,docs.count", "", 200,
       {{"/0/docs.count", "null"}}},
      {"cat values are strings", "GET", "/_cat/indices/logs-2024.01.01?format=json&h=docs.count,pri.store.size&bytes=b", "", 200,
       {{"/0/docs.count", R"("1200")"}, {"/0/pri.store.size", R"("204800")"}}},
      {"cat sorted descending", "GET", "/_cat/indices/logs-*?format=json&h=index&s=index:desc", "", 200,
       {{"/0/index", R"("logs-2024.01.02")"}}},
      {"cat unknown parameter", "GET", "/_cat/indices?foo=bar", "", 400,
       {{"/error/type", R"("illegal_argument_exception")"},
        {"/error/reason", R"("request [/_cat/indices] contains unrecognized parameter: [foo]")"}}},
      // cluster.health
      {"health", "GET", "/_cluster/health", "", 200,
       {{"/status", R"("green")"}, {"/number_of_nodes", "4"}, {"/relocating_shards", "0"}, {"/timed_out", "false"}}},
      {"health per index", "GET", "/_cluster/health/metrics-1?level=indices", "", 200,
       {{"/indices/metrics-1/number_of_shards", "2"}, {"/indices/logs-000001", "<absent>"}}},
      // cluster.state
      {"state routing table of one index", "GET", "/_cluster/state/routing_table/logs-2024.01.01", "", 200,
       {{"/routing_table/indices/logs-2024.01.01/shards/0/0/state", R"("STARTED")"},
        {"/routing_table/indices/logs-2024.01.01/shards/0/0/primary", "true"},
        {"/routing_table/indices/logs-2024.01.01/shards/0/1/primary", "false"},
        {"/routing_table/indices/metrics-1", "<absent>"}, {"/cluster_uuid", "<present>"}}},
      {"state missing index", "GET", "/_cluster/state/routing_table/nope", "", 404,
       {{"/error/type", R"("index_not_found_exception")"}}},
      {"state missing index ignored", "GET", "/_cluster/state/routing_table/nope?ignore_unavailable=true", "", 200,
       {{"/routing_table/indices", "{}"}}},
      {"state unknown metric", "GET", "/_cluster/state/bogus/logs-2024.01.01", "", 400,
       {{"/error/type", R"("illegal_argument_exception")"}}},
      // nodes
      {"nodes info", "GET", "/_nodes", "", 200,
       {{"/nodes/node1aaaaaaaaaaaaaaaaa/name", R"("node-1")"},
        {"/nodes/node3ccccccccccccccccc/roles", R"(["data_warm"])"},
        {"/nodes/node1aaaaaaaaaaaaaaaaa/attributes/box_type", R"("hot")"}, {"/_nodes/total", "4"}}},
      {"nodes info by attribute", "GET", "/_nodes/box_type:warm", "", 200,
       {{"/nodes/node3ccccccccccccccccc/name", R"("node-3")"}, {"/nodes/node1aaaaaaaaaaaaaaaaa", "<absent>"}}},
      {"nodes info metric only", "GET", "/_nodes/settings", "", 200,
       {{"/nodes/node2bbbbbbbbbbbbbbbbb/settings/node/name", R"("node-2")"}}},
      {"nodes info unknown id", "GET", "/_nodes/nobody", "", 200, {{"/nodes", "{}"}}},
      {"nodes info filter matching nothing", "GET", "/_nodes/nobody?filter_path=nodes.*.name", "", 200, {{"", "{}"}}},
      {"nodes stats fs", "GET", "/_nodes/stats/fs", "", 200,
       {{"/nodes/node1aaaaaaaaaaaaaaaaa/fs/total/available_in_bytes", "42949672960"},
        {"/nodes/node1aaaaaaaaaaaaaaaaa/name", R"("node-1")"}}},
      {"nodes stats metric as parameter", "GET", "/_nodes/stats?metric=fs", "", 400,
       {{"/error/type", R"("illegal_argument_exception")"}}},
      // exists
      {"exists index", "HEAD", "/logs-2024.01.01", "", 200, {}},
      {"exists alias name", "HEAD", "/logs", "", 200, {}},
      {"exists missing", "HEAD", "/nope", "", 404, {}},
      {"exists wildcard matching nothing", "HEAD", "/zzz*", "", 404, {}},
      {"exists alias", "HEAD", "/_alias/logs", "", 200, {}},
      {"exists alias missing", "HEAD", "/_alias/nope", "", 404, {}},
      {"exists alias on missing index", "HEAD", "/nope/_alias/logs", "", 404, {}},
      // indices.get
      {"get index", "GET", "/logs-000001", "", 200,
       {{"/logs-000001/aliases/logs/is_write_index", "true"}, {"/logs-000001/settings/index/number_of_shards", R"("1")"},
        {"/logs-000001/mappings", "{}"}}},
      {"get through alias is keyed by index", "GET", "/metrics", "", 200, {{"/metrics-1/settings/index/uuid", "<present>"}}},
      {"get missing date math reports rendered name", "GET", "/%3Clogs-%7Bnow%2Fd%7D%3E", "", 404,
       {{"/error/index", R"("logs-2024.01.31")"}, {"/error/reason", R"("no such index [logs-2024.01.31]")"}}},
      // get_alias
      {"get alias", "GET", "/_alias/logs", "", 200,
       {{"/logs-000001/aliases/logs", R"({"is_write_index":true})"}, {"/metrics-1", "<absent>"}}},
      {"get alias properties", "GET", "/metrics-1/_alias", "", 200,
       {{"/metrics-1/aliases/metrics", "{}"}, {"/metrics-1/aliases/errors/index_routing", R"("1")"},
        {"/metrics-1/aliases/errors/filter/term/level", R"("error")"}}},
      {"get alias of index without aliases", "GET", "/logs-2024.01.01/_alias", "", 200,
       {{"/logs-2024.01.01/aliases", "{}"}}},
      {"get alias missing name is a string error with found entries", "GET", "/_alias/logs,nope", "", 404,
       {{"/error", R"("alias [nope] missing")"}, {"/status", "404"}, {"/logs-000001/aliases/logs", "<present>"}}},
      {"get alias missing index is an object error", "GET", "/nope/_alias", "", 404,
       {{"/error/type", R"("index_not_found_exception")"}}},
      // get_settings
      {"get settings", "GET", "/logs-2024.01.01/_settings", "", 200,
       {{"/logs-2024.01.01/settings/index/creation_date", R"("1704067200000")"},
        {"/logs-2024.01.01/settings/index/lifecycle/name", R"("logs-policy")"},
        {"/logs-2024.01.01/settings/index/number_of_replicas", R"("1")"}}},
      {"get settings of a closed index", "GET", "/logs-2024.01.02/_settings", "", 200,
       {{"/logs-2024.01.02/settings/index/uuid", "<present>"}}},
      {"get selected settings flat", "GET", "/logs-*/_settings/index.creation_date?flat_settings=true", "", 200,
       {{"/logs-000001/settings", R"({"index.creation_date":"1705708800000"})"}}},
      {"get settings missing", "GET", "/logs-2024.01.01,nope/_settings", "", 404, {{"/error/index", R"("nope")"}}},
      {"get settings missing ignored", "GET", "/logs-2024.01.01,nope/_settings?ignore_unavailable=true", "", 200,
       {{"/logs-2024.01.01", "<present>"}, {"/nope", "<absent>"}}},
      {"filter_path with escaped dots", "GET",
       "/_all/_settings?filter_path=logs-2024%5C.01%5C.01.settings.index.creation_date", "", 200,
       {{"", R"({"logs-2024.01.01":{"settings":{"index":{"creation_date":"1704067200000"}}}})"}}},
      // recovery, segments, stats, search
      {"recovery", "GET", "/logs-2024.01.01/_recovery?human=true", "", 200,
       {{"/logs-2024.01.01/shards/0/stage", R"("DONE")"}, {"/logs-2024.01.01/shards/0/start_time", "<present>"}}},
      {"segments per copy", "GET", "/logs-2024.01.01/_segments", "", 200,
       {{"/indices/logs-2024.01.01/shards/0/0/num_search_segments", "3"},
        {"/indices/logs-2024.01.01/shards/0/1/routing/primary", "false"}, {"/_shards/total", "2"}}},
      {"segments of a closed index", "GET", "/logs-2024.01.02/_segments", "", 400,
       {{"/error/type", R"("index_closed_exception")"}, {"/error/index", R"("logs-2024.01.02")"}}},
      {"stats docs and store", "GET", "/logs-2024.01.01/_stats/store,docs", "", 200,
       {{"/indices/logs-2024.01.01/primaries/docs/count", "1200"},
        {"/indices/logs-2024.01.01/primaries/store/size_in_bytes", "204800"},
        {"/indices/logs-2024.01.01/total/store/size_in_bytes", "409600"},
        {"/indices/logs-2024.01.01/primaries/indexing", "<absent>"}, {"/_all/primaries/docs/count", "1200"}}},
      {"stats metric as parameter", "GET", "/logs-2024.01.01/_stats?metric=store", "", 400,
       {{"/error/reason", R"("request [/logs-2024.01.01/_stats] contains unrecognized parameter: [metric]")"}}},
      {"stats of a closed index", "GET", "/logs-2024.01.02/_stats/docs", "", 400,
       {{"/error/type", R"("index_closed_exception")"}}},
      {"stats wildcard skips closed", "GET", "/logs-2024*/_stats/docs", "", 200,
       {{"/indices/logs-2024.01.01", "<present>"}, {"/indices/logs-2024.01.02", "<absent>"}}},
      {"search min and max of a date field", "POST", "/logs-*/_search",
       R"({"size":0,"aggs":{"min":{"min":{"field":"@timestamp"}},"max":{"max":{"field":"@timestamp"}}}})", 200,
       {{"/aggregations/min/value", "1.7040672E12"}, {"/aggregations/min/value_as_string", R"("2024-01-01T00:00:00.000Z")"},
        {"/aggregations/max/value_as_string", R"("2024-01-01T23:59:59.000Z")"}, {"/hits/total/value", "1700"}}},
      {"search with a body on GET", "GET", "/logs-2024.01.01/_search",
       R"({"size":0,"aggs":{"min":{"min":{"field":"@timestamp"}}}})", 200,
       {{"/aggregations/min/value_as_string", R"("2024-01-01T00:00:00.000Z")"}}},
      {"search unmapped field is null", "POST", "/metrics-1/_search",
       R"({"size":0,"aggs":{"min":{"min":{"field":"@timestamp"}}}})", 200,
       {{"/aggregations/min/value", "null"}, {"/aggregations/min/value_as_string", "<absent>"}}},
      {"search typed keys", "POST", "/logs-2024.01.01/_search?typed_keys=true",
       R"({"size":0,"aggs":{"min":{"min":{"field":"@timestamp"}}}})", 200, {{"/aggregations/min#min", "<present>"}}},
      {"search closed index", "POST", "/logs-2024.01.02/_search", R"({"size":0})", 400,
       {{"/error/type", R"("index_closed_exception")"}}},
      // repositories and snapshots
      {"repositories", "GET", "/_snapshot", "", 200,
       {{"/backups/type", R"("fs")"}, {"/backups/settings/compress", R"("true")"}, {"/readonly/type", R"("url")"}}},
      {"repositories by wildcard", "GET", "/_snapshot/back*", "", 200, {{"/readonly", "<absent>"}}},
      {"repository missing", "GET", "/_snapshot/nope", "", 404,
       {{"/error/type", R"("repository_missing_exception")"}, {"/error/reason", R"("[nope] missing")"}}},
      {"snapshots of a repository", "GET", "/_snapshot/backups/_all", "", 200,
       {{"/snapshots/0/snapshot", R"("snap-2024.01.01")"}, {"/snapshots/0/state", R"("SUCCESS")"},
        {"/snapshots/0/indices", R"(["logs-2024.01.01"])"}, {"/snapshots/0/start_time_in_millis", "1704153600000"},
        {"/snapshots/1/failures/0/index", R"("metrics-1")"}, {"/total", "2"}, {"/remaining", "0"}}},
      {"snapshots paged", "GET", "/_snapshot/backups/*?size=1&sort=name&order=desc", "", 200,
       {{"/snapshots/0/snapshot", R"("snap-partial")"}, {"/remaining", "1"}, {"/next", "<present>"}}},
      {"snapshots brief", "GET", "/_snapshot/backups/snap-2024.01.01?verbose=false", "", 200,
       {{"/snapshots/0/state", R"("SUCCESS")"}, {"/snapshots/0/start_time_in_millis", "<absent>"}}},
      {"snapshot missing", "GET", "/_snapshot/backups/nope", "", 404,
       {{"/error/type", R"("snapshot_missing_exception")"}, {"/error/reason", R"("[backups:nope] is missing")"}}},
      {"snapshot missing ignored", "GET", "/_snapshot/backups/nope?ignore_unavailable=true", "", 200,
       {{"/snapshots", "[]"}}},
      {"snapshots in a missing repository", "GET", "/_snapshot/nope/_all", "", 404,
       {{"/error/type", R"("repository_missing_exception")"}}},
      {"snapshot status with nothing running", "GET", "/_snapshot/_status", "", 200, {{"", R"({"snapshots":[]})"}}},
      {"verify repository", "POST", "/_snapshot/backups/_verify", "", 200,
       {{"/nodes/node1aaaaaaaaaaaaaaaaa/name", R"("node-1")"}}},
      {"verify failing repository", "POST", "/_snapshot/readonly/_verify", "", 500,
       {{"/error/type", R"("repository_verification_exception")"}}},
      {"verify missing repository", "POST", "/_snapshot/nope/_verify", "", 404,
       {{"/error/type", R"("repository_missing_exception")"}}},
      // tasks
      {"task id malformed", "GET", "/_tasks/nonsense", "", 400, {{"/error/type", R"("illegal_argument_exception")"}}},
      {"task unknown", "GET", "/_tasks/node1aaaaaaaaaaaaaaaaa:99", "", 404,
       {{"/error/type", R"("resource_not_found_exception")"},
        {"/error/reason", R"("task [node1aaaaaaaaaaaaaaaaa:99] isn't running and hasn't stored its results")"}}},
      // general conventions
      {"unknown endpoint", "GET", "/_nothing/here", "", 400,
       {{"/error", R"("no handler found for uri [/_nothing/here] and method [GET]")"}}},
      {"wrong method", "DELETE", "/_cluster/health", "", 405, {{"/error", "<present>"}}},
      {"time value without unit", "DELETE", "/logs-2024.01.01?master_timeout=30", "", 400,
       {{"/error/type", R"("parse_exception")"}}},
      {"bad boolean", "GET", "/logs-2024.01.01/_settings?flat_settings=maybe", "", 400,
       {{"/error/type", R"("illegal_argument_exception")"}}},
  };
  // The same static vector is returned on every call.
  return rows;
}

// Adds nothing to SimFixture; it only gives these tests their own suite name.
class ReadOps : public SimFixture {};

// Every row runs in table order against one server, so a row that changed state would affect the
// rows after it. The only DELETE row is expected to be refused with 400.
TEST_F(ReadOps, AnswersMatchTheContract) {
  for (const auto& row : read_rows()) {
    // The body is sent as given; an empty string means no body.
    Answer answer = send(row.method, row.path, row.body);
    // The label tags every failing expectation, so one loop can report many rows.
    check_answer(answer, row.status, row.expects, row.label);
    // HEAD answers must carry no body, whatever their status, including the 404 rows.
    if (std::string(row.method) == "HEAD") { EXPECT_TRUE(answer.body.empty()) << row.label; }
  }
}

// Covers a missing index, an existing index, a missing alias and a non-index endpoint. A status of
// 0 means no answer arrived, so the first check only demands that one came back.
TEST_F(ReadOps, HeadAnswersCarryNoBodyEvenOnErrors) {
  for (const char* path : {"/nope", "/logs-2024.01.01", "/_alias/nope", "/_cluster/health"}) {
    Answer answer = send("HEAD", path);
    EXPECT_NE(answer.status, 0) << path;
    EXPECT_TRUE(answer.body.empty()) << path;
  }
}

// Without format=json, cat answers with a plain-text table. v adds the header row, and s=index
// sorts ascending, so logs-000001 comes first because 0 sorts before 2. Columns are padded to the
// widest value plus one space: logs-2024.01.01 has 15 characters, so the index column is 16 wide.
TEST_F(ReadOps, CatWithoutJsonIsATextTable) {
  Answer answer = get("/_cat/indices/logs-*?v&h=index,status&s=index&expand_wildcards=open,closed");
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.content_type.find("text/plain"), std::string::npos);
  EXPECT_EQ(answer.body,
            "index           status\n"
            "logs-000001     open\n"
            "logs-2024.01.01 open\n"
            "logs-2024.01.02 close\n");
  // A raw client is used to set the Accept header. An Accept of application/json yields JSON even
  // without format=json, and h=index limits the answer to one column.
  httplib::Client client("127.0.0.1", port_);
  auto as_json = client.Get("/_cat/indices/logs-000001?h=index", {{"Accept", "application/json"}});
  ASSERT_TRUE(as_json);
  EXPECT_EQ(as_json->body, R"([{"index":"logs-000001"}])");
}

// A JSON body declared as text/plain is refused with 406 before any search runs. The error here is
// a plain string, not an object.
TEST_F(ReadOps, BodyWithoutJsonContentTypeIsRefused) {
  Answer answer = send("POST", "/logs-2024.01.01/_search", R"({"size":0})", "text/plain");
  EXPECT_EQ(answer.status, 406);
  EXPECT_EQ(answer.json.at("error"), "Content-Type header [text/plain] is not supported");
}

// A raw client reads the answer headers directly. X-Opaque-Id must come back unchanged, and the
// content type must include the UTF-8 charset.
TEST_F(ReadOps, AnswersCarryTheProductHeaderAndEchoTheOpaqueId) {
  httplib::Client client("127.0.0.1", port_);
  auto answer = client.Get("/", {{"X-Opaque-Id", "run-17"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->get_header_value("X-Ivantrel-Product"), "Ivantrel");
  EXPECT_EQ(answer->get_header_value("X-Opaque-Id"), "run-17");
  EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json; charset=UTF-8");
}

}  // namespace
}  // namespace sim::testing
