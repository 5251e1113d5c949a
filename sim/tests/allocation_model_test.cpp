// Shard copies over time as the cluster shows them: new indices and replicas initialise,
// moved copies relocate, restores recover, waiting health requests time out, allocation
// settings hold copies back, and faults aimed at one index, one path or the k-th call.
#include "sim_fixture.hpp"

namespace sim::testing {
namespace {

// One request in a story: method, path and body to send, the status it must get, and pairs of a
// JSON pointer and the literal JSON (or "<absent>") expected there.
struct Step {
  const char* method;
  const char* path;
  const char* body;
  int status;
  std::vector<Expect> expects;
};

// A labelled run of steps whose later steps rely on the cluster state the earlier ones left
// behind.
struct Story {
  const char* label;
  std::vector<Step> steps;
};

class AllocationModel : public SimFixture {
 protected:
  // Sends each step and checks its answer under a label such as "label / step 3", numbering steps
  // from 1 within each story.
  void run(const std::vector<Story>& stories) {
    for (const auto& story : stories) {
      // Each story starts from a fresh simulator, so indices, settings and faults left by an
      // earlier story cannot change what a later one sees; steps within one story do share state
      // and run in order.
      send("POST", "/_sim/reset");
      int n = 0;
      for (const auto& step : story.steps) {
        Answer answer = send(step.method, step.path, step.body);
        check_answer(answer, step.status, step.expects,
                     std::string(story.label) + " / step " + std::to_string(++n));
        // Returns from the whole run, not just this story, once any fatal failure is recorded,
        // because the following steps assume the failed step's effect.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
};

// Cluster-wide health, read as a plain poll with no wait conditions.
const char* kHealth = "/_cluster/health";

// The base cluster: node-1 and node-2 hold the content tier, node-3 is warm, node-4 frozen;
// relocation_polls 2.
TEST_F(AllocationModel, CopiesSettleAfterTheConfiguredPolls) {
  // A new index with its default one replica has two copies, primary and replica, so both show as
  // initialising until they settle. The three copies of new-2 fit on only two content nodes,
  // leaving the index yellow with one unassigned copy.
  run({
      {"a new index initialises for relocation_polls polls, then is green",
       {{"PUT", "/new-1", "", 200, {{"/shards_acknowledged", "true"}}},
        {"GET", "/_cluster/health/new-1", "", 200,
         {{"/status", R"("red")"}, {"/initializing_shards", "2"}, {"/active_shards", "0"}}},
        {"GET", "/_cluster/state/routing_table/new-1", "", 200,
         {{"/routing_table/indices/new-1/shards/0/0/state", R"("INITIALIZING")"},
          {"/routing_table/indices/new-1/shards/0/1/state", R"("INITIALIZING")"}}},
        {"GET", "/_cluster/health/new-1", "", 200, {{"/status", R"("green")"}, {"/initializing_shards", "0"}}}}},
      {"health polls alone: N polls show the moving copies",
       {{"PUT", "/logs-2024.01.01/_settings", R"({"index.routing.allocation.require._name":"node-3","index.number_of_replicas":0})", 200, {}},
        {"GET", kHealth, "", 200, {{"/relocating_shards", "1"}}},
        {"GET", kHealth, "", 200, {{"/relocating_shards", "1"}}},
        {"GET", kHealth, "", 200, {{"/relocating_shards", "0"}, {"/status", R"("green")"}}},
        {"GET", "/_cluster/state/routing_table/logs-2024.01.01", "", 200,
         {{"/routing_table/indices/logs-2024.01.01/shards/0/0/node", R"("node3ccccccccccccccccc")"}}}}},
      {"a rollover's new index initialises too",
       {{"POST", "/logs/_rollover", "", 200, {{"/new_index", R"("logs-000002")"}, {"/shards_acknowledged", "true"}}},
        {"GET", "/_cluster/health/logs-000002", "", 200, {{"/status", R"("red")"}}},
        {"GET", "/_cluster/health/logs-000002", "", 200, {{"/status", R"("red")"}}},
        {"GET", "/_cluster/health/logs-000002", "", 200, {{"/status", R"("green")"}}}}},
      {"new replicas initialise; one that fits nowhere stays unassigned",
       // Three copies of a content index fit only on the two content nodes.
       {{"PUT", "/new-2", R"({"settings":{"number_of_replicas":2}})", 200, {{"/shards_acknowledged", "true"}}},
        {"GET", "/_cluster/health/new-2", "", 200, {{"/status", R"("red")"}, {"/unassigned_shards", "1"}}},
        {"GET", "/_cluster/health/new-2", "", 200, {}},
        {"GET", "/_cluster/health/new-2", "", 200,
         {{"/status", R"("yellow")"}, {"/active_shards", "2"}, {"/unassigned_shards", "1"}}}}},
      {"a restore stays below green until its recovery is done",
       {{"POST", "/_snapshot/backups/snap-2024.01.01/_restore?wait_for_completion=false",
         R"j({"indices":"logs-2024.01.01","rename_pattern":"(.+)","rename_replacement":"r-$1"})j", 200, {}},
        {"GET", "/_cluster/health/r-logs-2024.01.01", "", 200, {{"/status", R"("red")"}}},
        {"GET", "/_cluster/health/r-logs-2024.01.01", "", 200, {{"/status", R"("red")"}}},
        {"GET", "/_cluster/health/r-logs-2024.01.01", "", 200, {{"/status", R"("red")"}}},
        {"GET", "/_cluster/state/routing_table/r-logs-2024.01.01", "", 200,
         {{"/routing_table/indices/r-logs-2024.01.01/shards/0/0/state", R"("INITIALIZING")"}}},
        {"GET", "/r-logs-2024.01.01/_recovery", "", 200, {}},
        {"GET", "/_cluster/health/r-logs-2024.01.01", "", 200, {{"/status", R"("green")"}}}}},
  });
}

// A timed-out wait still answers 200 and reports timed_out true with the current status. With
// new-2, wait_for_active_shards=all times out because one of its three copies can never be placed,
// while =1 is met. For nodes, the URL-encoded ">=5" times out against four nodes, "lt(5)" is met,
// and a value the parser cannot read is refused with 400.
TEST_F(AllocationModel, WaitingHealthRequestsJudgeTheirConditions) {
  run({
      {"each waiting request is one poll and says when it timed out",
       {{"PUT", "/new-1", "", 200, {}},
        {"GET", "/_cluster/health?wait_for_status=green&timeout=1s", "", 200,
         {{"/timed_out", "true"}, {"/status", R"("red")"}}},
        {"GET", "/_cluster/health?wait_for_no_initializing_shards=true", "", 200,
         {{"/timed_out", "false"}, {"/status", R"("green")"}}}}},
      {"relocations",
       {{"PUT", "/logs-2024.01.01/_settings", R"({"index.routing.allocation.require._name":"node-3","index.number_of_replicas":0})", 200, {}},
        {"GET", "/_cluster/health?wait_for_no_relocating_shards=true", "", 200,
         {{"/timed_out", "true"}, {"/relocating_shards", "1"}}},
        {"GET", "/_cluster/health?wait_for_no_relocating_shards=true", "", 200,
         {{"/timed_out", "false"}, {"/relocating_shards", "0"}}}}},
      {"active shards and nodes",
       {{"PUT", "/new-2", R"({"settings":{"number_of_replicas":2}})", 200, {}},
        {"GET", "/_cluster/health?wait_for_active_shards=all", "", 200, {{"/timed_out", "true"}}},
        {"GET", "/_cluster/health?wait_for_active_shards=all", "", 200, {{"/timed_out", "true"}}},
        {"GET", "/_cluster/health?wait_for_active_shards=1", "", 200, {{"/timed_out", "false"}}},
        {"GET", "/_cluster/health?wait_for_nodes=4", "", 200, {{"/timed_out", "false"}}},
        {"GET", "/_cluster/health?wait_for_nodes=%3E%3D5", "", 200, {{"/timed_out", "true"}}},
        {"GET", "/_cluster/health?wait_for_nodes=lt(5)", "", 200, {{"/timed_out", "false"}}},
        {"GET", "/_cluster/health?wait_for_nodes=many", "", 400, {{"/error/type", R"("illegal_argument_exception")"}}}}},
  });
}

// The version change must come before the index is created. On a 7.x cluster a wait that times out
// answers 408 but still carries timed_out and status in its body; the next wait finds the copies
// settled and answers 200.
TEST_F(AllocationModel, AWaitThatTimesOutOnA7ClusterAnswers408) {
  send("PUT", "/_sim/config", R"({"version":"7.17.9"})");
  // Creating new-1 without a body leaves its copies initialising, so the first green wait cannot
  // be met.
  send("PUT", "/new-1");
  Answer answer = get("/_cluster/health?wait_for_status=green");
  check_answer(answer, 408, {{"/timed_out", "true"}, {"/status", R"("red")"}}, "7.x timeout");
  check_answer(get("/_cluster/health?wait_for_status=green"), 200, {{"/timed_out", "false"}}, "7.x settled");
}

// Setting three replicas gives four copies. Under the default data_content preference only node-1
// and node-2 qualify, leaving 2 active and 2 unassigned. With an empty preference the warm node
// also qualifies: 3 active, 1 unassigned. With enable=none the index is acknowledged but no shard
// is, and its two copies wait unassigned until enable=all lets them start on the next read. With
// wait_for_active_shards=3 on an index of two copies, the request is refused outright and the HEAD
// shows that no index was made. A null under a wildcard key removes every include.* setting but
// leaves the awareness setting in place.
TEST_F(AllocationModel, AllocationSettingsAndTiersHoldCopiesBack) {
  run({
      {"a new index prefers the content tier",
       {{"PUT", "/new-1", R"({"settings":{"number_of_replicas":3}})", 200, {}},
        {"GET", "/new-1/_settings?flat_settings=true", "", 200,
         {{"/new-1/settings/index.routing.allocation.include._tier_preference", R"("data_content")"}}},
        {"GET", "/_cluster/health?wait_for_no_initializing_shards=true", "", 200, {}},
        {"GET", "/_cluster/health?wait_for_no_initializing_shards=true", "", 200, {}},
        {"GET", "/_cluster/health/new-1", "", 200, {{"/active_shards", "2"}, {"/unassigned_shards", "2"}}}}},
      {"frozen nodes take only partially mounted indices",
       {{"PUT", "/new-1", R"({"settings":{"number_of_replicas":3,"index.routing.allocation.include._tier_preference":""}})", 200, {}},
        {"GET", "/_cluster/health?wait_for_no_initializing_shards=true", "", 200, {}},
        {"GET", "/_cluster/health?wait_for_no_initializing_shards=true", "", 200, {}},
        // node-1, node-2 and the warm node-3; never the frozen node-4.
        {"GET", "/_cluster/health/new-1", "", 200, {{"/active_shards", "3"}, {"/unassigned_shards", "1"}}}}},
      {"allocation none: a new index cannot start",
       {{"PUT", "/_cluster/settings", R"({"persistent":{"cluster.routing.allocation.enable":"none"}})", 200, {}},
        {"PUT", "/new-1", "", 200, {{"/acknowledged", "true"}, {"/shards_acknowledged", "false"}}},
        {"GET", "/_cluster/health/new-1", "", 200, {{"/status", R"("red")"}, {"/unassigned_shards", "2"}}},
        {"PUT", "/_cluster/settings", R"({"persistent":{"cluster.routing.allocation.enable":"all"}})", 200, {}},
        {"GET", "/_cluster/health/new-1", "", 200, {{"/initializing_shards", "2"}}}}},
      {"allocation primaries: replicas wait",
       {{"PUT", "/_cluster/settings", R"({"transient":{"cluster.routing.allocation.enable":"primaries"}})", 200, {}},
        {"PUT", "/new-1", "", 200, {{"/shards_acknowledged", "true"}}},
        {"GET", "/_cluster/health?wait_for_no_initializing_shards=true", "", 200, {}},
        {"GET", "/_cluster/health?wait_for_no_initializing_shards=true", "", 200, {}},
        {"GET", "/_cluster/health/new-1", "", 200, {{"/status", R"("yellow")"}, {"/unassigned_shards", "1"}}},
        {"PUT", "/metrics-1/_settings", R"({"index.number_of_replicas":1})", 200, {}},
        {"GET", "/_cluster/health/metrics-1", "", 200, {{"/unassigned_shards", "2"}}}}},
      {"shards_acknowledged follows wait_for_active_shards",
       {{"PUT", "/new-1?wait_for_active_shards=all", R"({"settings":{"number_of_replicas":2}})", 200,
         {{"/acknowledged", "true"}, {"/shards_acknowledged", "false"}}},
        {"PUT", "/new-2?wait_for_active_shards=2", R"({"settings":{"number_of_replicas":1}})", 200,
         {{"/shards_acknowledged", "true"}}},
        {"PUT", "/new-3", R"({"settings":{"index.routing.allocation.require._name":"nowhere"}})", 200,
         {{"/shards_acknowledged", "false"}}},
        {"PUT", "/new-4?wait_for_active_shards=3", "", 400, {{"/error/type", R"("illegal_argument_exception")"}}},
        {"HEAD", "/new-4", "", 404, {}}}},
      {"unknown routing settings are refused; known groups are not",
       {{"PUT", "/_cluster/settings", R"({"persistent":{"cluster.routing.bogus":"x"}})", 400,
         {{"/error/type", R"("illegal_argument_exception")"},
          {"/error/reason", R"("persistent setting [cluster.routing.bogus], not recognized")"}}},
        {"PUT", "/_cluster/settings", R"({"transient":{"cluster.routing.allocation.bogus":"x"}})", 400,
         {{"/error/reason", R"("transient setting [cluster.routing.allocation.bogus], not recognized")"}}},
        {"PUT", "/_cluster/settings", R"({"persistent":{"cluster.routing.allocation.awareness.attributes":"zone","cluster.routing.allocation.include.box_type":"hot"}})", 200, {}},
        {"PUT", "/_cluster/settings", R"({"persistent":{"cluster.routing.allocation.include.*":null}})", 200, {}},
        {"GET", "/_cluster/settings?flat_settings=true", "", 200,
         {{"/persistent/cluster.routing.allocation.awareness.attributes", R"("zone")"},
          {"/persistent/cluster.routing.allocation.include.box_type", "<absent>"}}}}},
  });
}

// A one-node scenario with relocation_polls 1. The preloaded index's replica cannot share a node
// with its primary, so the cluster starts yellow. The new index is red on the first read and
// settles to yellow, never green, on the second.
TEST_F(AllocationModel, AClusterOfOneDataNodeCannotPlaceReplicas) {
  start(R"(
now: 2024-01-31T00:00:00Z
behaviour: {relocation_polls: 1}
nodes: [{name: only, roles: [master, data_content, data_hot]}]
indices: [{name: one, replicas: 1}]
)");
  check_answer(get(kHealth), 200, {{"/status", R"("yellow")"}, {"/unassigned_shards", "1"}}, "scenario");
  check_answer(send("PUT", "/two?wait_for_active_shards=all"), 200, {{"/shards_acknowledged", "false"}}, "create");
  check_answer(get("/_cluster/health/two"), 200, {{"/status", R"("red")"}}, "initialising");
  check_answer(get("/_cluster/health/two"), 200, {{"/status", R"("yellow")"}}, "settled");
}

// Each fault is aimed at one operation and is narrowed by index, path, how many matching calls to
// skip, and how many to fail. Each row starts from a reset and then checks the statuses in order.
// A multi-index request fails when it names the targeted index. A skip fault fails only the call
// after the skipped ones, and later calls pass again. A count of 2 fails the next two matching
// calls.
TEST_F(AllocationModel, FaultsAimAtAnIndexAPathOrTheKthCall) {
  struct Row {
    const char* label;
    const char* fault;
    // Each call string is "METHOD path" with exactly one space.
    std::vector<std::pair<std::string, int>> calls;  // "METHOD path" and the status it gets
  };
  const Row rows[] = {
      {"only the forcemerge of one index",
       R"({"op":"indices.forcemerge","index":"logs-2024.01.01","count":-1,"status":500})",
       {{"POST /metrics-1/_forcemerge", 200}, {"POST /logs-2024.01.01/_forcemerge", 500},
        {"POST /metrics-1,logs-2024.01.01/_forcemerge", 500}, {"POST /metrics-1/_forcemerge", 200}}},
      {"the third health poll",
       R"({"op":"cluster.health","skip":2,"status":503})",
       {{"GET /_cluster/health", 200}, {"GET /_cluster/health", 200}, {"GET /_cluster/health", 503},
        {"GET /_cluster/health", 200}}},
      {"the second chunk's close",
       R"({"op":"indices.close","skip":1,"status":500,"type":"process_cluster_event_timeout_exception"})",
       {{"POST /logs-2024.01.01/_close", 200}, {"POST /metrics-1/_close", 500}, {"POST /logs-000001/_close", 200}}},
      {"a wildcard index target",
       R"({"op":"indices.close","index":"metrics-*","status":500})",
       {{"POST /logs-2024.01.01/_close", 200}, {"POST /metrics-1/_close", 500}}},
      {"by path",
       R"({"op":"*","path":"/_settings","count":2,"status":503})",
       {{"GET /_cat/indices", 200}, {"GET /metrics-1/_settings", 503}, {"GET /logs-000001/_settings", 503},
        {"GET /logs-000001/_settings", 200}}},
  };
  for (const auto& row : rows) {
    send("POST", "/_sim/reset");
    ASSERT_EQ(send("POST", "/_sim/faults", row.fault).status, 200) << row.label;
    for (const auto& [call, status] : row.calls) {
      // The call splits at its first space into method and path.
      auto space = call.find(' ');
      EXPECT_EQ(send(call.substr(0, space), call.substr(space + 1)).status, status)
          << row.label << ": " << call;
    }
  }
  send("POST", "/_sim/reset");
  // The comma operator sends the fault first and discards its answer. Only the listing is kept; it
  // shows that index, path and skip are stored as given.
  Answer listed = (send("POST", "/_sim/faults", R"({"op":"cluster.health","index":"x","path":"/y","skip":3,"status":503})"),
                   get("/_sim/faults"));
  check_answer(listed, 200, {{"/faults/0/index", R"("x")"}, {"/faults/0/path", R"("/y")"}, {"/faults/0/skip", "3"}},
               "listing");
  // A negative skip is refused with 400, unlike the negative count accepted above.
  EXPECT_EQ(send("POST", "/_sim/faults", R"({"op":"cluster.health","skip":-1,"status":503})").status, 400);
}

// The relocation_never_settles fault holds only copies of indices matching new-*. So new-1 is
// never shard-acknowledged and stays initialising, while the logs relocation, which the fault does
// not match, still finishes after two polls. Once the fault is cleared, new-1 needs the full two
// further polls and turns green on the third read.
TEST_F(AllocationModel, ARelocationThatNeverSettles) {
  run({
      {"held copies stay moving until the fault is cleared",
       {{"POST", "/_sim/faults", R"({"kind":"relocation_never_settles","index":"new-*"})", 200, {}},
        {"PUT", "/new-1", "", 200, {{"/shards_acknowledged", "false"}}},
        {"PUT", "/logs-2024.01.01/_settings", R"({"index.routing.allocation.require._name":"node-3","index.number_of_replicas":0})", 200, {}},
        {"GET", kHealth, "", 200, {{"/initializing_shards", "2"}, {"/relocating_shards", "1"}}},
        {"GET", kHealth, "", 200, {}},
        {"GET", kHealth, "", 200, {{"/initializing_shards", "2"}, {"/relocating_shards", "0"}}},
        {"GET", "/_cluster/health?wait_for_status=green", "", 200, {{"/timed_out", "true"}}},
        {"GET", "/_sim/faults", "", 200, {{"/relocation_never_settles", R"(["new-*"])"}}},
        {"DELETE", "/_sim/faults", "", 200, {}},
        {"GET", kHealth, "", 200, {{"/initializing_shards", "2"}}},
        {"GET", kHealth, "", 200, {{"/initializing_shards", "2"}}},
        {"GET", kHealth, "", 200, {{"/initializing_shards", "0"}, {"/status", R"("green")"}}}}},
  });
}

// A close that names a held index and a free one answers 200 with acknowledged false, and reports
// per index: only the free index closes. A forcemerge reports a shard failure only for the held
// index. After DELETE clears both faults, the same close and merge succeed.
TEST_F(AllocationModel, ClosesAndMergesThatFail) {
  run({
      {"the held indices stay open and their copies unmerged until the faults are cleared",
       {{"POST", "/_sim/faults", R"({"kind":"close_fails","index":"metrics-*"})", 200, {}},
        {"POST", "/_sim/faults", R"({"kind":"merge_fails","index":"logs-2024.01.01"})", 200, {}},
        {"POST", "/metrics-1,logs-000001/_close", "", 200,
         {{"/acknowledged", "false"}, {"/indices/metrics-1/closed", "false"},
          {"/indices/logs-000001/closed", "true"}}},
        {"GET", "/_cat/indices/metrics-1?format=json&h=status", "", 200, {{"/0/status", R"("open")"}}},
        {"POST", "/logs-2024.01.01,metrics-1/_forcemerge?max_num_segments=1", "", 200,
         {{"/_shards/failures/0/index", R"("logs-2024.01.01")"}}},
        {"GET", "/_sim/faults", "", 200,
         {{"/close_fails", R"(["metrics-*"])"}, {"/merge_fails", R"(["logs-2024.01.01"])"}}},
        {"DELETE", "/_sim/faults", "", 200, {}},
        {"POST", "/metrics-1/_close", "", 200, {{"/acknowledged", "true"}, {"/indices/metrics-1/closed", "true"}}},
        {"POST", "/logs-2024.01.01/_forcemerge", "", 200, {{"/_shards/failed", "0"}}}}},
  });
}

}  // namespace
}  // namespace sim::testing
