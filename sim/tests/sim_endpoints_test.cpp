// The /_sim/ endpoints: state, request log, reset, configuration and injected faults.
#include "sim_fixture.hpp"

#include <chrono>
#include <cstdio>
#include <fstream>

namespace sim::testing {
namespace {

// Adds nothing to SimFixture; it only names the suite.
class SimEndpoints : public SimFixture {};

// Repeats one existing index name, comma-separated, until the path reaches the given size, then
// appends /_settings. The result is therefore slightly longer than bytes.
std::string names_path(size_t bytes) {
  std::string path = "/";
  for (int n = 0; path.size() < bytes; ++n) path += (n ? "," : "") + std::string("logs-2024.01.01");
  return path + "/_settings";
}

// A fault with count 2 answers only the next two matching calls. The third call reaches the
// cluster, and the used-up fault leaves the fault list.
TEST_F(SimEndpoints, StatusFaultsAnswerTheNextCallsThenPassThrough) {
  send("POST", "/_sim/faults", R"({"op":"indices.delete","count":2,"status":503,"type":"master_not_discovered_exception"})");
  for (int attempt = 0; attempt < 2; ++attempt) {
    Answer refused = send("DELETE", "/logs-000001");
    check_answer(refused, 503, {{"/error/type", R"("master_not_discovered_exception")"}, {"/status", "503"}}, "refused");
  }
  check_answer(send("DELETE", "/logs-000001"), 200, {{"/acknowledged", "true"}}, "third call");
  check_answer(get("/_sim/faults"), 200, {{"/faults", "[]"}}, "fault used up");
}

// A text fault returns the raw body as given. Because that body is not JSON, the parsed json stays
// null.
TEST_F(SimEndpoints, ProxyFaultsAnswerWithoutJson) {
  send("POST", "/_sim/faults", R"({"op":"cat.indices","status":502,"text":"<html>Bad Gateway</html>"})");
  Answer answer = get("/_cat/indices?format=json");
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "<html>Bad Gateway</html>");
  EXPECT_TRUE(answer.json.is_null());
}

// A drop fault closes the connection once; the next call succeeds. The log records the dropped
// request first, with status 0.
TEST_F(SimEndpoints, DroppedConnectionGivesNoAnswer) {
  send("POST", "/_sim/faults", R"({"op":"cluster.health","drop":true})");
  EXPECT_EQ(get("/_cluster/health").status, 0);
  EXPECT_EQ(get("/_cluster/health").status, 200);
  check_answer(get("/_sim/requests"), 200, {{"/requests/0/dropped", "true"}, {"/requests/0/status", "0"}}, "log");
}

// Requires at least 140 ms of the configured 150 ms delay.
TEST_F(SimEndpoints, LatencyDelaysTheAnswer) {
  send("POST", "/_sim/faults", R"({"op":"info","latency_ms":150})");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(get("/").status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(140));
}

// The line limit is 4096 bytes. A 3000-byte path passes, and longer ones fail in the style the
// mode selects: a JSON 400 from cluster modes, or a bare 413 or 414 from proxy modes.
TEST_F(SimEndpoints, RequestLineLimitAnswersAsClusterOrProxy) {
  struct Row {
    const char* mode;
    size_t path_bytes;
    int status;
    const char* type;  // error type for JSON answers, nullptr for a bare proxy answer
  };
  const Row rows[] = {
      {"cluster", 3000, 200, nullptr},
      {"cluster", 4200, 400, "too_long_http_line_exception"},
      {"cluster", 12000, 400, "too_long_http_line_exception"},  // beyond any HTTP library limit
      {"cluster_frame", 4200, 400, "too_long_frame_exception"},
      {"proxy", 4200, 413, nullptr},
      {"proxy414", 4200, 414, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.mode) + " " + std::to_string(row.path_bytes));
    // The configuration is sent again on every row, so each row uses its own mode.
    send("PUT", "/_sim/config", std::string(R"({"line_limit":4096,"line_limit_mode":")") + row.mode + "\"}");
    Answer answer = get(names_path(row.path_bytes));
    EXPECT_EQ(answer.status, row.status);
    if (row.type) {
      EXPECT_EQ(answer.json.at("error").at("type"), row.type);
      EXPECT_EQ(answer.json.at("error").at("reason"), "An HTTP line is larger than 4096 bytes.");
    } else if (row.status != 200) {
      EXPECT_TRUE(answer.json.is_null());
    }
  }
}

// The fault fires after the next listing. The listing still shows the index, but the request after
// it gets a 404.
TEST_F(SimEndpoints, IndexVanishesRightAfterTheNextListing) {
  send("POST", "/_sim/faults", R"({"kind":"vanish_after_listing","index":"logs-2024.01.01"})");
  check_answer(get("/_cat/indices?format=json&h=index"), 200, {{"/0/index", R"("logs-2024.01.01")"}}, "listing");
  check_answer(get("/logs-2024.01.01/_settings"), 404, {{"/error/index", R"("logs-2024.01.01")"}}, "vanished");
}

// After the listing, the index name resolves as an alias of metrics-1, so the settings answer is
// keyed by metrics-1.
TEST_F(SimEndpoints, AliasTakesTheIndexNameRightAfterTheNextListing) {
  send("POST", "/_sim/faults", R"({"kind":"alias_after_listing","index":"logs-2024.01.01","target":"metrics-1"})");
  get("/_cat/indices?format=json&h=index");
  check_answer(get("/logs-2024.01.01/_settings"), 200,
               {{"/metrics-1/settings/index/uuid", "<present>"}, {"/logs-2024.01.01", "<absent>"}}, "alias answers");
}

// Entries follow request order, and the path and query are stored separately. Reading the log is
// not recorded, so a third entry never appears.
TEST_F(SimEndpoints, RequestLogRecordsOperationsButNotItself) {
  get("/_cat/indices/logs-*?format=json");
  send("DELETE", "/logs-000001?master_timeout=30s");
  Answer log = get("/_sim/requests");
  check_answer(log, 200,
               {{"/requests/0/op", R"("cat.indices")"}, {"/requests/0/path", R"("/_cat/indices/logs-*")"},
                {"/requests/0/query", R"("format=json")"}, {"/requests/0/status", "200"},
                {"/requests/1/method", R"("DELETE")"}, {"/requests/1/op", R"("indices.delete")"},
                {"/requests/2", "<absent>"}},
               "log");
  // since=1 returns only entries after sequence 1, leaving only the DELETE with sequence 2.
  check_answer(get("/_sim/requests?since=1"), 200, {{"/requests/0/seq", "2"}, {"/requests/1", "<absent>"}}, "since");
  send("DELETE", "/_sim/requests");
  check_answer(get("/_sim/requests"), 200, {{"/requests", "[]"}}, "cleared");
}

TEST_F(SimEndpoints, RequestLogFileHasOneJsonLinePerRequest) {
  // The old file is removed first, so the line count reflects only this server's requests.
  std::string path = ::testing::TempDir() + "sim-request-log.jsonl";
  std::remove(path.c_str());
  SimOptions options;
  options.request_log_path = path;
  start(kBaseScenario, options);
  get("/");
  get("/_cluster/health");
  std::ifstream in(path);
  std::string line;
  std::vector<Value> lines;
  while (std::getline(in, line)) lines.push_back(boost::json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].at("op"), "cluster.health");
  EXPECT_EQ(lines[1].at("status"), 200);
}

// Reset brings back the deleted index and clears the fault that would otherwise make the info call
// answer 500.
TEST_F(SimEndpoints, ResetRestoresTheScenario) {
  send("DELETE", "/logs-000001");
  send("POST", "/_sim/faults", R"({"op":"info","status":500})");
  send("POST", "/_sim/reset");
  EXPECT_EQ(send("HEAD", "/logs-000001").status, 200);
  EXPECT_EQ(get("/").status, 200);
}

TEST_F(SimEndpoints, StateDumpShowsIndicesAliasesAndSnapshots) {
  check_answer(get("/_sim/state?routing=true"), 200,
               {{"/index_count", "5"}, {"/indices/logs-2024.01.02/state", R"("close")"},
                {"/indices/logs-2024.01.01/settings/index.lifecycle.name", R"("logs-policy")"},
                {"/indices/logs-2024.01.01/routing/0/0/node", "<present>"}, {"/aliases/logs", R"(["logs-000001"])"},
                {"/repositories/backups/snapshots/0/name", R"("snap-2024.01.01")"}, {"/cluster/now", R"("2024-01-31T00:00:00.000Z")"}},
               "state");
}

// Zero snapshot polls with a PARTIAL final state lets a new snapshot report PARTIAL on its first
// read. An unknown configuration key is refused with 400.
TEST_F(SimEndpoints, ConfigurationChangesVersionAndPolls) {
  check_answer(send("PUT", "/_sim/config", R"({"version":"7.17.21","snapshot_polls":0,"snapshot_final_state":"PARTIAL"})"), 200,
               {{"/version", R"("7.17.21")"}}, "config");
  check_answer(get("/"), 200, {{"/version/number", R"("7.17.21")"}}, "banner");
  send("PUT", "/_snapshot/backups/s1", R"({"indices":"logs-2024.01.01"})");
  check_answer(get("/_snapshot/backups/s1"), 200, {{"/snapshots/0/state", R"("PARTIAL")"}}, "final state");
  check_answer(send("PUT", "/_sim/config", R"({"bogus":1})"), 400, {{"/error", "<present>"}}, "unknown key");
}

// logs-000001 holds 500 documents, which is 1700 minus the 1200 of logs-2024.01.01 in the search
// row. With 2 configured failures, 498 are created.
TEST_F(SimEndpoints, ReindexReportsConfiguredFailures) {
  send("PUT", "/_sim/config", R"({"reindex_failures":2})");
  check_answer(send("POST", "/_reindex", R"({"source":{"index":"logs-000001"},"dest":{"index":"copy"}})"), 200,
               {{"/failures/1/cause/type", R"("mapper_parsing_exception")"}, {"/created", "498"}}, "failures");
}

// A second server runs from its own scenario on its own port. A remote reindex copies its 42
// documents into a new index on this server.
TEST_F(SimEndpoints, ReindexFromAnotherSimulatedCluster) {
  SimServer remote(parse_yaml(R"(
indices:
  - {name: old-logs, docs: 42}
)"), {});
  int remote_port = remote.start();
  std::string body = R"({"source":{"index":"old-logs","remote":{"host":"http://127.0.0.1:)" + std::to_string(remote_port) +
                     R"("}},"dest":{"index":"imported"}})";
  check_answer(send("POST", "/_reindex", body), 200, {{"/created", "42"}}, "remote");
  check_answer(get("/imported/_stats/docs"), 200, {{"/indices/imported/primaries/docs/count", "42"}}, "dest");
  std::string missing = R"({"source":{"index":"nope","remote":{"host":"http://127.0.0.1:)" + std::to_string(remote_port) +
                        R"("}},"dest":{"index":"imported2"}})";
  // A missing remote source does not fail the call when it runs in the background. The answer
  // carries only a task id, and the error surfaces on the task.
  Answer started = send("POST", "/_reindex?wait_for_completion=false", missing);
  ASSERT_EQ(started.status, 200);
  std::string task(started.json.at("task").as_string());
  get("/_tasks/" + task);
  // Only the second poll is checked: it must show the completed task with the error and no
  // response.
  check_answer(get("/_tasks/" + task), 200,
               {{"/completed", "true"}, {"/error/type", R"("index_not_found_exception")"}, {"/response", "<absent>"}}, "task error");
  remote.stop();
}

}  // namespace
}  // namespace sim::testing
