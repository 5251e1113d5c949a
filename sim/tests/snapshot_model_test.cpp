// The snapshot model: how snapshots run and end, what runs beside them, restore renames and
// recovery, and listing pages.
#include "sim_fixture.hpp"

#include <fmt/format.h>

#include <set>

namespace sim::testing {
namespace {

// Adds verb shorthands over send; each test still starts on the base scenario from
// SimFixture::SetUp.
class SnapshotModel : public SimFixture {
 protected:
  Answer put(const std::string& path, const std::string& body = "") { return send("PUT", path, body); }
  Answer post(const std::string& path, const std::string& body = "") { return send("POST", path, body); }
  Answer del(const std::string& path) { return send("DELETE", path); }
};

// The most specific rule wins: broken-1 matches backups/broken-* and ends FAILED although the
// backups rule also matches, nightly-1 only matches the repository rule and ends PARTIAL, and
// neither falls back to the global SUCCESS.
TEST_F(SnapshotModel, FinalStateBySnapshotNameThenRepositoryThenGlobal) {
  // With snapshot_polls 0 the test can read each snapshot's end state on the very next GET.
  ASSERT_EQ(send("PUT", "/_sim/config",
                 R"({"snapshot_polls": 0, "snapshot_final_state": "SUCCESS",
                     "snapshot_final_states": {"backups/broken-*": "FAILED", "backups": "PARTIAL"}})")
                .status,
            200);
  struct Row {
    const char* name;
    const char* state;
  };
  const Row rows[] = {{"broken-1", "FAILED"}, {"nightly-1", "PARTIAL"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row snapshots the same two indices, so only the snapshot name decides the state.
    ASSERT_EQ(put(std::string("/_snapshot/backups/") + row.name, R"({"indices":"logs-000001,metrics-1"})").status, 200);
    check_answer(get(std::string("/_snapshot/backups/") + row.name), 200,
                 {{"/snapshots/0/state", (std::string("\"") + row.state + "\"").c_str()}}, row.name);
  }
}

// metrics-1 has two shards and logs-000001 one, so total is 3: PARTIAL fails 2 and keeps 1, FAILED
// fails all 3.
TEST_F(SnapshotModel, PartialAndFailedAnswersAgreeWithTheirShardCounts) {
  ASSERT_EQ(send("PUT", "/_sim/config",
                 R"({"snapshot_polls": 0, "snapshot_final_states": {"backups/p": "PARTIAL", "backups/f": "FAILED"}})")
                .status,
            200);
  // metrics-1 has two shards, logs-000001 one.
  ASSERT_EQ(put("/_snapshot/backups/p", R"({"indices":"metrics-1,logs-000001"})").status, 200);
  // Failures 0 and 1 exist and 2 does not, one per failed shard; a PARTIAL snapshot carries no
  // reason, a FAILED one does.
  check_answer(get("/_snapshot/backups/p"), 200,
               {{"/snapshots/0/state", R"("PARTIAL")"},
                {"/snapshots/0/shards", R"({"total":3,"failed":2,"successful":1})"},
                {"/snapshots/0/failures/1/shard_id", "1"},
                {"/snapshots/0/failures/2", "<absent>"},
                {"/snapshots/0/reason", "<absent>"}},
               "partial");
  // p is removed before f is taken.
  del("/_snapshot/backups/p");
  ASSERT_EQ(put("/_snapshot/backups/f", R"({"indices":"metrics-1,logs-000001"})").status, 200);
  // With all three shards failed the list holds three entries, the third for logs-000001.
  check_answer(get("/_snapshot/backups/f"), 200,
               {{"/snapshots/0/state", R"("FAILED")"},
                {"/snapshots/0/shards", R"({"total":3,"failed":3,"successful":0})"},
                {"/snapshots/0/failures/2/index", R"("logs-000001")"},
                {"/snapshots/0/reason", "<present>"}},
               "failed");
}

// With snapshot_polls 2 the first snapshot stays running through exactly two further requests.
TEST_F(SnapshotModel, ASecondSnapshotOrADeleteIsRefusedWhileOneRuns) {
  ASSERT_EQ(send("PUT", "/_sim/config", R"({"snapshot_polls": 2})").status, 200);
  ASSERT_EQ(put("/_snapshot/backups/first", R"({"indices":"logs-000001"})").status, 200);
  // Each refused request is a poll of the running snapshot: two refusals, then it is done.
  check_answer(put("/_snapshot/backups/second"), 503,
               {{"/error/type", R"("concurrent_snapshot_execution_exception")"}}, "second snapshot");
  // The refusal also covers deleting a snapshot other than the running one, and this second
  // refusal is the second poll.
  check_answer(del("/_snapshot/backups/snap-2024.01.01"), 503,
               {{"/error/type", R"("concurrent_snapshot_execution_exception")"}}, "delete another");
  // Two polls have passed, so the first snapshot is done and the same delete now succeeds.
  check_answer(del("/_snapshot/backups/snap-2024.01.01"), 200, {}, "delete once finished");
  check_answer(put("/_snapshot/backups/second"), 200, {}, "second snapshot once finished");
}

// snapshot_polls 5 keeps the snapshot running when the delete arrives; afterwards _status lists no
// running snapshot.
TEST_F(SnapshotModel, DeletingTheRunningSnapshotAbortsIt) {
  ASSERT_EQ(send("PUT", "/_sim/config", R"({"snapshot_polls": 5})").status, 200);
  ASSERT_EQ(put("/_snapshot/backups/running").status, 200);
  check_answer(del("/_snapshot/backups/running"), 200, {}, "abort");
  check_answer(get("/_snapshot/_status"), 200, {{"/snapshots", "[]"}}, "nothing runs");
}

// The fault holds an already finished snapshot at IN_PROGRESS for two reads, after which its
// scenario state, PARTIAL, shows again.
TEST_F(SnapshotModel, AHeldSnapshotRunsForItsPollsThenEndsAsBefore) {
  ASSERT_EQ(post("/_sim/faults", R"({"kind":"snapshot_running","repository":"backups","snapshot":"snap-partial","polls":2})").status,
            200);
  for (const char* expected : {"IN_PROGRESS", "IN_PROGRESS", "PARTIAL"})
    check_answer(get("/_snapshot/backups/snap-partial"), 200,
                 {{"/snapshots/0/state", (std::string("\"") + expected + "\"").c_str()}}, expected);
}

// Each row restores logs-2024.01.01 from snap-2024.01.01 under one rename; only the matched part
// of the name is replaced, so (logs) with \$1-x on logs-2024.01.01 gives the literal
// $1-x-2024.01.01.
TEST_F(SnapshotModel, RestoreRenamesTheWayTheClusterDoes) {
  struct Row {
    const char* pattern;
    const char* replacement;
    int status;
    const char* index;  // the restored name, or the error type
  };
  // Backslashes are doubled twice: the C++ literal \\\\d becomes \\d in the JSON body, which
  // decodes to the regex \d; $2 with only one group is refused with 400.
  const Row rows[] = {
      {"(.+)", "restored-$1", 200, "restored-logs-2024.01.01"},
      {"logs-(\\\\d+)\\\\.(\\\\d+)\\\\.(\\\\d+)", "old-$3-$2-$1", 200, "old-01-01-2024"},
      // $10 with fewer than ten groups is group 1 followed by a zero.
      {"(logs)-(.*)", "$10-$2", 200, "logs0-2024.01.01"},
      {"(?<kind>logs)-(.*)", "${kind}-copy", 200, "logs-copy"},
      {"(logs)", "\\\\$1-x", 200, "$1-x-2024.01.01"},
      {"(logs)", "$2", 400, "illegal_argument_exception"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.replacement);
    // A fresh server per row, so each restore runs against a cluster without the indices earlier
    // rows created.
    start(kBaseScenario);
    std::string body = std::string(R"({"indices":"logs-2024.01.01","rename_pattern":")") + row.pattern +
                       R"(","rename_replacement":")" + row.replacement + R"("})";
    // wait_for_completion=true makes the answer carry snapshot.indices with the restored names.
    Answer answer = post("/_snapshot/backups/snap-2024.01.01/_restore?wait_for_completion=true", body);
    if (row.status != 200) {
      check_answer(answer, row.status, {{"/error/type", (std::string("\"") + row.index + "\"").c_str()}}, body);
      continue;
    }
    check_answer(answer, 200, {{"/snapshot/indices/0", (std::string("\"") + row.index + "\"").c_str()}}, body);
  }
}

TEST_F(SnapshotModel, RecoveryIsFirstMissingThenAdvancesToDone) {
  // recovery_empty_polls 1 makes the first poll answer an empty object; the stages then read INIT,
  // VERIFY_INDEX and DONE on the next three polls.
  ASSERT_EQ(send("PUT", "/_sim/config", R"({"recovery_polls": 2, "recovery_empty_polls": 1})").status, 200);
  // The j delimiter is needed because the body contains (.+)" which would close a plain raw
  // string.
  ASSERT_EQ(post("/_snapshot/backups/snap-2024.01.01/_restore",
                 R"j({"indices":"logs-2024.01.01","rename_pattern":"(.+)","rename_replacement":"r-$1"})j")
                .status,
            200);
  // The empty pointer compares the whole body with {}.
  check_answer(get("/r-logs-2024.01.01/_recovery?human=true"), 200, {{"", "{}"}}, "empty first");
  check_answer(get("/r-logs-2024.01.01/_recovery?human=true"), 200,
               {{"/r-logs-2024.01.01/shards/0/stage", R"("INIT")"}}, "first stage");
  check_answer(get("/r-logs-2024.01.01/_recovery?human=true"), 200,
               {{"/r-logs-2024.01.01/shards/0/stage", R"("VERIFY_INDEX")"}}, "later stage");
  check_answer(get("/r-logs-2024.01.01/_recovery?human=true"), 200,
               {{"/r-logs-2024.01.01/shards/0/stage", R"("DONE")"}}, "done");
}

// .internal-1 is hidden in the scenario; the snapshot lists it and the restored copy keeps
// index.hidden, reported as the string "true".
TEST_F(SnapshotModel, HiddenIndicesAreSnapshottedAndRestoredHidden) {
  ASSERT_EQ(send("PUT", "/_sim/config", R"({"snapshot_polls": -1})").status, 200);
  ASSERT_EQ(put("/_snapshot/backups/with-hidden", R"({"indices":".internal-1,metrics-1"})").status, 200);
  check_answer(get("/_snapshot/backups/with-hidden"), 200,
               {{"/snapshots/0/indices", R"([".internal-1","metrics-1"])"}}, "listed");
  ASSERT_EQ(post("/_snapshot/backups/with-hidden/_restore?wait_for_completion=true",
                 R"j({"indices":".internal-1","rename_pattern":"\\.(.+)","rename_replacement":".copy-$1"})j")
                .status,
            200);
  check_answer(get("/.copy-internal-1/_settings"), 200,
               {{"/.copy-internal-1/settings/index/hidden", R"("true")"}}, "hidden after restore");
}

// Seven snapshots are read three per page with an after cursor; page-2, the last of the first
// page, is deleted before page two is asked for, and every name must still be seen exactly once.
TEST_F(SnapshotModel, PagesCoverEverySnapshotOnceEvenWhenOneGoesMissing) {
  ASSERT_EQ(send("PUT", "/_sim/config", R"({"snapshot_polls": -1})").status, 200);
  for (int i = 0; i < 7; ++i) {
    // now moves 1000 ms per snapshot so each gets its own start time; {{ and }} are fmt's escaped
    // braces.
    ASSERT_EQ(send("PUT", "/_sim/config", fmt::format(R"({{"now": {}}})", 1706700000000 + i * 1000)).status, 200);
    ASSERT_EQ(put(fmt::format("/_snapshot/backups/page-{}", i), R"({"indices":"metrics-1"})").status, 200);
  }
  std::multiset<std::string> seen;
  std::string after;
  // Ten pages only bounds the loop; seven snapshots at three per page need three.
  for (int page = 0; page < 10; ++page) {
    Answer answer = get("/_snapshot/backups/page-*?size=3" + (after.empty() ? "" : "&after=" + after));
    ASSERT_EQ(answer.status, 200) << answer.body;
    for (const auto& record : answer.json.at("snapshots").as_array())
      seen.insert(std::string(record.at("snapshot").as_string()));
    // The last snapshot of the first page goes away before the next page is asked for.
    if (page == 0) {
      ASSERT_EQ(del("/_snapshot/backups/page-2").status, 200);
    }
    // A page without next is the last one.
    const Value* next = answer.json.as_object().if_contains("next");
    if (!next) break;
    after = std::string(next->as_string());
  }
  // A multiset, so a snapshot returned twice fails the comparison just as a missing one does.
  EXPECT_EQ(seen, (std::multiset<std::string>{"page-0", "page-1", "page-2", "page-3", "page-4", "page-5", "page-6"}));
}

}  // namespace
}  // namespace sim::testing
