// /_sim/diff: the change since the scenario was loaded, grouped, which a rehearsal prints its
// plan from. Each case applies requests to the base cluster and checks the groups they land in.
#include "sim_fixture.hpp"

namespace sim::testing {
namespace {

// One request sent to the simulator; an empty body sends nothing.
struct Step {
  const char* method;
  const char* path;
  const char* body;
};

struct Case {
  const char* label;
  std::vector<Step> steps;
  // Each Expect pairs a JSON pointer into the diff answer with the JSON text expected there. For
  // example, "/indices/reindexed/0/index" is the index name of the first reindexed entry.
  std::vector<Expect> expects;  // on the /_sim/diff answer
};

// Adds nothing to SimFixture; it only names the test group.
class SimDiff : public SimFixture {};

// Several cases also check that an action is reported only in its own group, not additionally as a
// created or deleted index.
TEST_F(SimDiff, GroupsEveryKindOfChange) {
  // In the snapshot case, logs-2024.01.01 is deleted and then restored, so it is listed under
  // /indices/restored and /indices/deleted stays empty. In the last case, the shrink target and
  // the reindex destination are new indices, yet /indices/created stays empty because they are
  // reported as shrunk and reindexed.
  const std::vector<Case> cases = {
      {"an untouched cluster has no change",
       {},
       {{"/indices/deleted", "[]"}, {"/indices/created", "[]"}, {"/aliases/added", "[]"},
        {"/settings", "[]"}, {"/snapshots/taken", "[]"}, {"/cluster_settings", "[]"}}},
      {"deletes, closes and opens, with the aliases that went with a deleted index",
       {{"DELETE", "/logs-000001", ""},
        {"POST", "/logs-2024.01.01/_close", ""},
        {"POST", "/logs-2024.01.02/_open", ""}},
       {{"/indices/deleted", R"(["logs-000001"])"},
        {"/indices/closed", R"(["logs-2024.01.01"])"},
        {"/indices/opened", R"(["logs-2024.01.02"])"},
        {"/aliases/removed", R"([{"alias":"logs","index":"logs-000001"}])"}}},
      {"a moved alias is one removal and one addition; a rollover creates and flips the write index",
       {{"POST", "/_aliases",
         R"({"actions":[{"remove":{"index":"metrics-1","alias":"metrics"}},{"add":{"index":"logs-2024.01.01","alias":"metrics"}}]})"},
        {"POST", "/logs/_rollover", ""}},
       {{"/aliases/removed", R"([{"alias":"metrics","index":"metrics-1"}])"},
        {"/aliases/added", R"([{"alias":"logs","index":"logs-000002"},{"alias":"metrics","index":"logs-2024.01.01"}])"},
        {"/aliases/changed", R"([{"alias":"logs","index":"logs-000001"}])"},
        {"/indices/created", R"(["logs-000002"])"}}},
      {"index settings, replicas and cluster settings, before and after",
       {{"PUT", "/metrics-1/_settings", R"({"index.number_of_replicas":1,"index.routing.allocation.require.box_type":"warm"})"},
        {"PUT", "/_cluster/settings", R"({"persistent":{"cluster.routing.allocation.enable":"primaries"}})"}},
       {{"/settings",
         R"([{"index":"metrics-1","setting":"index.number_of_replicas","before":"0","after":"1"},)"
         R"({"index":"metrics-1","setting":"index.routing.allocation.require.box_type","before":null,"after":"warm"}])"},
        {"/cluster_settings",
         R"([{"scope":"persistent","setting":"cluster.routing.allocation.enable","before":null,"after":"primaries"}])"}}},
      {"snapshots taken, deleted and restored",
       {{"PUT", "/_snapshot/backups/snap-new?wait_for_completion=true", R"({"indices":"metrics-1"})"},
        {"DELETE", "/_snapshot/backups/snap-2024.01.01", ""},
        {"DELETE", "/logs-2024.01.01", ""},
        {"POST", "/_snapshot/backups/snap-partial/_restore?wait_for_completion=true", R"({"indices":"logs-2024.01.01"})"}},
       {{"/snapshots/taken", R"([{"repository":"backups","snapshot":"snap-new","state":"SUCCESS","indices":["metrics-1"]}])"},
        {"/snapshots/deleted", R"([{"repository":"backups","snapshot":"snap-2024.01.01"}])"},
        {"/snapshots/restored", R"([{"repository":"backups","snapshot":"snap-partial","indices":["logs-2024.01.01"]}])"},
        {"/indices/restored", R"([{"index":"logs-2024.01.01","repository":"backups","snapshot":"snap-partial"}])"},
        {"/indices/deleted", "[]"}}},
      {"shrink, reindex and forcemerge",
       {{"PUT", "/logs-2024.01.01/_settings", R"({"index.blocks.write":true})"},
        {"POST", "/logs-2024.01.01/_shrink/logs-shrunk", R"({"settings":{"index.number_of_shards":1}})"},
        {"POST", "/_reindex?wait_for_completion=true", R"({"source":{"index":"logs-000001"},"dest":{"index":"copy-1"}})"},
        {"POST", "/logs-2024.01.01/_forcemerge?max_num_segments=1", ""}},
       {{"/indices/shrunk", R"([{"source":"logs-2024.01.01","target":"logs-shrunk"}])"},
        {"/indices/reindexed/0/index", R"("copy-1")"},
        {"/indices/forcemerged", R"(["logs-2024.01.01"])"},
        {"/indices/created", "[]"}}},
  };
  for (const auto& c : cases) {
    // Resetting before every case makes each diff start from the scenario as loaded, so an earlier
    // case's changes never show up in a later case's groups.
    send("POST", "/_sim/reset");
    for (const auto& step : c.steps) {
      // A failed step would leave the cluster without the change the case expects. The loop
      // therefore stops there, and the message names the step and the body that was returned.
      Answer answer = send(step.method, step.path, step.body);
      ASSERT_EQ(answer.status, 200) << c.label << ": " << step.method << " " << step.path << " " << answer.body;
    }
    // The diff is read once, after all steps, so it shows their combined effect. For example, the
    // rollover's logs-000002 is both listed as created and given the logs alias.
    check_answer(get("/_sim/diff"), 200, c.expects, c.label);
  }
}

// The reset takes the current state, with metrics-1 already deleted, as the new baseline, so that
// deletion no longer appears afterwards.
TEST_F(SimDiff, ResetStartsAFreshBaseline) {
  ASSERT_EQ(send("DELETE", "/metrics-1").status, 200);
  check_answer(get("/_sim/diff"), 200, {{"/indices/deleted", R"(["metrics-1"])"}}, "before reset");
  send("POST", "/_sim/reset");
  check_answer(get("/_sim/diff"), 200, {{"/indices/deleted", "[]"}}, "after reset");
}

}  // namespace
}  // namespace sim::testing
