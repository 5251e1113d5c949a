// The long operations as the cluster carries them out: a shrink target that recovers before it
// is green, and reindex tasks whose outcome is set per source index.
#include "sim_fixture.hpp"

namespace sim::testing {
namespace {

// Two data nodes leave room for each src replica on the node that does not hold its primary.
// task_polls: 1 is why the first reindex task is still running on its first status call.
const char* kLongOpsScenario = R"(
now: 2024-01-31T00:00:00Z
behaviour: {task_polls: 1, recovery_polls: 2, relocation_polls: 1}
nodes:
  - {name: node-1, roles: [data_hot, data_content]}
  - {name: node-2, roles: [data_hot, data_content]}
indices:
  - {name: src, shards: 4, replicas: 1, docs: 400, size: 4mb}
  - {name: app-1, replicas: 0, docs: 100}
  - {name: app-2, replicas: 0, docs: 50}
)";

// Loads kLongOpsScenario before each test; a test that needs other nodes or indices calls start
// again with its own scenario.
class LongOps : public SimFixture {
 protected:
  void SetUp() override { start(kLongOpsScenario); }

  struct Step {
    const char* method;
    const char* path;
    const char* body;
    int status;
    std::vector<Expect> expects;
  };
  // Sends the steps in order and checks each answer's status and expectations. The label carries
  // the step's position and request, so a failure names the step.
  void run(const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
      const auto& s = steps[i];
      check_answer(send(s.method, s.path, s.body), s.status, s.expects,
                   std::to_string(i) + ": " + s.method + " " + s.path);
    }
  }
};

// The shrink preconditions are checked in order: a pinned but writable source is refused with 500,
// 3 target shards are refused because 4 is not a multiple of 3, and 2 succeeds. Settings given as
// null in the shrink body are absent on src-small, and all 400 documents arrive. The target's
// health starts red with shards initializing and is green by the fourth call; the two calls
// between check only the status code.
TEST_F(LongOps, PinnedReplicasStayApartAndTheShrinkTargetRecoversBeforeItIsGreen) {
  run({
      {"PUT", "/src/_settings", R"({"index.routing.allocation.require._name":"node-1"})", 200, {}},
      // Two copies of a shard never share a node: one copy of each is on node-1, the other stays.
      {"GET", "/_cluster/health?wait_for_no_relocating_shards=true", "", 200, {{"/status", R"("green")"}}},
      {"POST", "/src/_shrink/src-small", R"({"settings":{"index.number_of_shards":1}})", 500,
       {{"/error/reason", R"("index src must be read-only to resize index. use \"index.blocks.write=true\"")"}}},
      {"PUT", "/src/_settings", R"({"index.blocks.write":true})", 200, {}},
      {"POST", "/src/_shrink/src-small", R"({"settings":{"index.number_of_shards":3}})", 400,
       {{"/error/reason", R"("the number of source shards [4] must be a multiple of [3]")"}}},
      {"POST", "/src/_shrink/src-small",
       R"({"settings":{"index.number_of_shards":2,"index.number_of_replicas":1,"index.codec":"best_compression",
           "index.routing.allocation.require._name":null,"index.blocks.write":null}})",
       200, {{"/acknowledged", "true"}}},
      {"GET", "/_cluster/health/src-small", "", 200, {{"/status", R"("red")"}, {"/initializing_shards", "<present>"}}},
      {"GET", "/_cluster/health/src-small", "", 200, {}},
      {"GET", "/_cluster/health/src-small", "", 200, {}},
      {"GET", "/_cluster/health/src-small", "", 200, {{"/status", R"("green")"}}},
      {"GET", "/src-small/_settings?flat_settings=true", "", 200,
       {{"/src-small/settings/index.number_of_shards", R"("2")"},
        {"/src-small/settings/index.number_of_replicas", R"("1")"},
        {"/src-small/settings/index.codec", R"("best_compression")"},
        {"/src-small/settings/index.blocks.write", "<absent>"},
        {"/src-small/settings/index.routing.allocation.require._name", "<absent>"}}},
      {"GET", "/src-small/_stats", "", 200, {{"/indices/src-small/primaries/docs/count", "400"}}},
  });
}

// The pin names a node with 1mb free for a 100mb index, so neither shard moves: health is green
// with no relocating shards. The shrink then fails because the two shards stay on big-1 and big-2.
TEST_F(LongOps, APinToANodeWithoutRoomLeavesTheCopiesWhereTheyAre) {
  start(R"(
nodes:
  - {name: small, roles: [data_hot], disk: {total: 10gb, free: 1mb, available: 1mb}}
  - {name: big-1, roles: [data_hot]}
  - {name: big-2, roles: [data_hot]}
indices:
  - {name: src, shards: 2, replicas: 0, docs: 10, size: 100mb, allocation: {"0": [big-1], "1": [big-2]}}
)");
  run({
      {"PUT", "/src/_settings", R"({"index.blocks.write":true,"index.routing.allocation.require._name":"small"})", 200, {}},
      {"GET", "/_cluster/health?wait_for_no_relocating_shards=true", "", 200,
       {{"/status", R"("green")"}, {"/relocating_shards", "0"}}},
      {"POST", "/src/_shrink/src-small", R"({"settings":{"index.number_of_shards":1}})", 500,
       {{"/error/reason", R"("index src must have all shards allocated on the same node to shrink index")"}}},
  });
}

// managed-1 was created one day before now, which gives an age of 86400s in the hot phase. cold-1
// is a mounted snapshot under the same policy and reports the cold phase. An index without a
// policy reports only its name and managed false; only_managed drops it, and an unknown name gives
// 404.
TEST_F(LongOps, LifecycleExplainTellsManagedFromUnmanaged) {
  start(R"(
now: 2024-01-31T00:00:00Z
indices:
  - {name: managed-1, created: 2024-01-30, settings: {index.lifecycle.name: logs-policy}}
  - name: cold-1
    settings: {index.lifecycle.name: logs-policy, index.store.type: snapshot,
               index.store.snapshot.snapshot_name: snap-1, index.store.snapshot.partial: "false"}
  - {name: plain-1}
)");
  run({
      {"GET", "/managed-1,cold-1,plain-1/_ilm/explain", "", 200,
       {{"/indices/managed-1/managed", "true"}, {"/indices/managed-1/policy", R"("logs-policy")"},
        {"/indices/managed-1/phase", R"("hot")"}, {"/indices/managed-1/age", R"("86400s")"},
        {"/indices/cold-1/phase", R"("cold")"},
        {"/indices/plain-1", R"({"index":"plain-1","managed":false})"}}},
      {"GET", "/*/_ilm/explain?only_managed=true", "", 200, {{"/indices/plain-1", "<absent>"}}},
      {"GET", "/nope/_ilm/explain", "", 404, {{"/error/type", R"("index_not_found_exception")"}}},
  });
}

// The same mount runs three times: with no extra node, with a frozen node, and with a warm node
// that has a shared cache. Only the run without an extra node leaves the index red.
TEST_F(LongOps, APartialMountNeedsANodeWithASharedCache) {
  for (const char* cache_node : {"", "  - {name: frozen-1, roles: [data_frozen]}\n",
                                 "  - {name: warm-cache, roles: [data_warm], shared_cache: 10gb}\n"}) {
    SCOPED_TRACE(cache_node);
    start(std::string(R"(
path_repo: [/mnt/backups]
behaviour: {recovery_polls: 1, relocation_polls: 1}
nodes:
  - {name: warm-1, roles: [master, data_warm, data_content]}
)") + cache_node + R"(
indices:
  - {name: logs-1, replicas: 0, docs: 10}
repositories:
  - name: repo
    settings: {location: /mnt/backups}
    snapshots:
      - {name: snap-1, indices: [logs-1]}
)");
    // An empty cache_node adds no node, so only warm-1 is left for the mount and red is expected.
    const bool cached = std::string(cache_node).size() > 0;
    run({
        // The warm node with a cache is only reached through the tier preference.
        {"POST", "/_snapshot/repo/snap-1/_mount?storage=shared_cache&wait_for_completion=true",
         R"({"index":"logs-1","renamed_index":"partial-logs-1",
             "index_settings":{"index.routing.allocation.include._tier_preference":"data_frozen,data_warm"}})",
         200, {}},
        {"GET", "/_cluster/health/partial-logs-1", "", 200, {}},
        {"GET", "/_cluster/health/partial-logs-1", "", 200, {}},
        {"GET", "/_cluster/health/partial-logs-1", "", 200,
         {{"/status", cached ? R"("green")" : R"("red")"}}},
        // Only the cache is on the nodes; the data set stays in the repository.
        {"GET", "/partial-logs-1/_stats/store", "", 200,
         {{"/indices/partial-logs-1/primaries/store/size_in_bytes", "0"},
          {"/indices/partial-logs-1/primaries/store/total_data_set_size_in_bytes", "<present>"}}},
    });
  }
}

// Outcomes are keyed by source index. app-1 copies its 100 documents with 2 failures, which gives
// created 98. app-2 stays unfinished for three status calls, then ends with the configured error
// and no copy-2 index. A non-numeric failures value is rejected with 400.
TEST_F(LongOps, ReindexOutcomesFollowTheSourceIndex) {
  run({
      {"PUT", "/_sim/config",
       R"({"reindex_outcomes":{"app-1":{"failures":2},"app-2":{"error":"shard failure","no_destination":true,"polls":3}}})",
       200, {}},
      {"POST", "/_reindex?wait_for_completion=false", R"({"source":{"index":"app-1"},"dest":{"index":"copy-1"}})",
       200, {{"/task", "<present>"}}},
      {"POST", "/_reindex?wait_for_completion=false", R"({"source":{"index":"app-2"},"dest":{"index":"copy-2"}})",
       200, {{"/task", "<present>"}}},
  });
  // The node id for the task paths is taken as the first key of the /_nodes/_local answer.
  const std::string node = [&] {
    const Answer a = get("/_nodes/_local");
    return std::string(a.json.as_object().at("nodes").as_object().begin()->key());
  }();
  // The two tasks are expected to be numbered 1000 and 1001, in the order they were started.
  const std::string t1 = "/_tasks/" + node + ":1000", t2 = "/_tasks/" + node + ":1001";
  run({
      {"GET", t1.c_str(), "", 200, {{"/completed", "false"}}},
      {"GET", t1.c_str(), "", 200,
       {{"/completed", "true"}, {"/response/total", "100"}, {"/response/created", "98"},
        {"/response/failures/1/cause/type", R"("mapper_parsing_exception")"}}},
      {"HEAD", "/copy-1", "", 200, {}},
      // Runs for three polls, then ends in an error and never creates its destination.
      {"GET", t2.c_str(), "", 200, {{"/completed", "false"}}},
      {"GET", t2.c_str(), "", 200, {{"/completed", "false"}}},
      {"GET", t2.c_str(), "", 200, {{"/completed", "false"}}},
      {"GET", t2.c_str(), "", 200,
       {{"/completed", "true"}, {"/error/reason", R"("shard failure")"}, {"/response", "<absent>"}}},
      {"HEAD", "/copy-2", "", 404, {}},
      {"PUT", "/_sim/config", R"({"reindex_outcomes":{"app-1":{"failures":"two"}}})", 400, {}},
  });
}

}  // namespace
}  // namespace sim::testing
