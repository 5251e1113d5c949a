// snapshot, delete_snapshots and restore against the simulated cluster: the requests each
// sends, how it waits (on a fake clock) and how it judges the outcome.
#include "support/sim_client.hpp"

#include "sorvak/actions/delete_snapshots.hpp"
#include "sorvak/actions/restore.hpp"
#include "sorvak/actions/snapshot.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <functional>
#include <utility>
#include <deque>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;
using testing::split_csv;
using Names = std::vector<std::string>;


Options opts(Object values) { return Options(std::move(values)); }

// A cluster with the fs repository "backups" and the snapshots a test gives it. A new snapshot
// runs for two polls, then ends SUCCESS, unless the test configures otherwise.
class SnapshotCluster : public SimCluster {
 public:
  SnapshotCluster() {
    with("path_repo", Array{"/mnt/backups"});
    with("behaviour", Object{{"snapshot_polls", 2}});
    store();
  }

  SnapshotCluster& snapshot(const std::string& name, const std::string& state,
                            const Names& indices, int64_t start_ms = 1706000000000) {
    Array listed;
    for (const auto& i : indices)
      listed.push_back(Object{{"name", i}, {"hidden", !i.empty() && i[0] == '.'}});
    Object entry{{"name", name}, {"state", state}, {"start", start_ms}, {"indices", listed}};
    if (state == "PARTIAL") entry["failed_indices"] = Array{listed.front().at("name")};
    snapshots_.push_back(std::move(entry));
    store();
    return *this;
  }

  // The snapshots the repository holds, in its order.
  Names left() {
    Names out;
    const Value state = client->sim("GET", "/_sim/state");
    for (const auto& snap : state.at("repositories").at("backups").at("snapshots").as_array())
      out.emplace_back(snap.at("name").as_string());
    return out;
  }

  // The snapshot names of each delete request sent, in order.
  std::vector<Names> deletes() const {
    std::vector<Names> out;
    for (const auto& call : client->calls)
      if (call.operation == "snapshot.delete")
        out.push_back(split_csv(std::string(call.args.at("snapshot").as_string())));
    return out;
  }

  const Object& last(const std::string& operation) const {
    for (auto it = client->calls.rbegin(); it != client->calls.rend(); ++it)
      if (it->operation == operation) return it->args;
    throw std::runtime_error("no call of " + operation);
  }

 private:
  void store() {
    with("repositories",
         Array{Object{{"name", "backups"},
                      {"type", "fs"},
                      {"settings", Object{{"location", "/mnt/backups"}}},
                      {"snapshots", snapshots_}}});
  }
  Array snapshots_;
};

// A clock that never sleeps; it remembers the sleeps asked for.
struct FakeTime {
  double now = 0;
  std::vector<int64_t> sleeps;
  WaitClock clock() {
    return WaitClock([this] { return now; }, [this](int64_t s) {
      sleeps.push_back(s);
      now += static_cast<double>(s);
    });
  }
};

TEST(SnapshotAction, SendsSortedIndicesWaitsAndJudgesTheFinalState) {
  struct Row {
    const char* final_state;
    bool succeeds;
  };
  for (const Row& row : {Row{"SUCCESS", true}, Row{"PARTIAL", false}, Row{"FAILED", false}}) {
    SCOPED_TRACE(row.final_state);
    SnapshotCluster cluster;
    cluster.add("logs-b").add("logs-a");
    cluster.with("behaviour", Object{{"snapshot_polls", 2}, {"snapshot_final_state", row.final_state}});
    IndexList list(cluster.client);
    FakeTime time;
    Snapshot action(list, opts({{"repository", "backups"}, {"name", "nightly"},
                                {"wait_interval", 2}, {"partial", true}}),
                    time.clock());
    LogCapture lines;
    if (row.succeeds)
      EXPECT_NO_THROW(action.do_action());
    else
      EXPECT_THROW(action.do_action(), FailedExecution);
    // The wait and the verdict do not both announce the success.
    const auto said = std::count_if(lines.records().begin(), lines.records().end(), [](const LogRecord& r) {
      return r.message == "Snapshot nightly successfully completed.";
    });
    EXPECT_EQ(said, row.succeeds ? 1 : 0);
    const Object& create = cluster.last("snapshot.create");
    EXPECT_EQ(create.at("indices"), Value("logs-a,logs-b"));
    EXPECT_EQ(create.at("wait_for_completion"), Value(false));
    EXPECT_EQ(create.at("snapshot"), Value("nightly"));
    // Two unfinished checks, each followed by one sleep of the interval.
    EXPECT_EQ(time.sleeps, (std::vector<int64_t>{2, 2}));
    // The verdict is the wait's last read: three reads of the state, none after the wait.
    EXPECT_EQ(cluster.client->count("snapshot.get"), 3u);
  }
}

TEST(SnapshotAction, RefusesWhileAnotherRunsAndSkipsTheWaitWhenAsked) {
  SnapshotCluster busy;
  busy.add("logs-a");
  IndexList busy_list(busy.client);
  busy.fault(R"({"kind": "snapshot_running", "repository": "backups", "snapshot": "other",
                 "polls": 5})");
  Snapshot refused(busy_list, opts({{"repository", "backups"}, {"name", "s"}}));
  EXPECT_THROW(refused.do_action(), SnapshotInProgress);
  EXPECT_EQ(busy.client->count("snapshot.create"), 0u);

  SnapshotCluster cluster;
  cluster.add("logs-a");
  IndexList list(cluster.client);
  Snapshot no_wait(list, opts({{"repository", "backups"}, {"name", "s"},
                               {"wait_for_completion", false}}));
  no_wait.do_action();
  EXPECT_EQ(cluster.client->count("snapshot.create"), 1u);
  // Only the listing of the repository check; the state is never read.
  for (const auto& call : cluster.client->calls)
    if (call.operation == "snapshot.get") ADD_FAILURE() << "read the state";
}

TEST(SnapshotAction, DryRunListsAtMostAHundredIndicesAndAllAtDebug) {
  SnapshotCluster cluster;
  for (int i = 0; i < 150; ++i) cluster.add(fmt::format("logs-{:03}", i));
  IndexList list(cluster.client);
  Snapshot action(list, opts({{"repository", "backups"}, {"name", "nightly"}}));
  LogCapture lines;
  action.do_dry_run();
  EXPECT_TRUE(lines.contains("DRY-RUN: snapshot: nightly in repository backups with arguments: "
                             "{'indices': ['logs-000', 'logs-001', "));
  EXPECT_TRUE(lines.contains("'logs-099'] ... and 50 more, 'ignore_unavailable': False, "));
  EXPECT_FALSE(lines.contains("'logs-100'"));
  EXPECT_TRUE(lines.has(spdlog::level::debug, "All 150 indices: " + to_csv(list.indices()).value()));
  EXPECT_EQ(cluster.client->count("snapshot.create"), 0u);
}

TEST(SnapshotAction, ConstructionChecks) {
  SnapshotCluster cluster;
  cluster.add("logs-a");
  IndexList list(cluster.client);
  EXPECT_THROW(Snapshot(list, opts({{"repository", "nope"}, {"name", "s"}})), ActionError);
  EXPECT_THROW(Snapshot(list, opts({{"repository", "backups"}, {"name", ""}})), MissingArgument);
  EXPECT_THROW(Snapshot(list, opts({{"name", "s"}})), MissingArgument);
  list.filter_by_regex(PatternKind::prefix, Value("none-"));
  EXPECT_THROW(Snapshot(list, opts({{"repository", "backups"}, {"name", "s"}})), NoIndices);
}

TEST(DeleteSnapshotsAction, RetriesOnlyWhileAnotherOperationRuns) {
  struct Row {
    const char* what;
    int refusals;
    int retry_count;
    int status;
    const char* type;
    bool succeeds;
    std::vector<int64_t> sleeps;
  };
  const Row rows[] = {
      {"no refusal", 0, 3, 503, "concurrent_snapshot_execution_exception", true, {}},
      {"two refusals, then deleted", 2, 3, 503, "concurrent_snapshot_execution_exception", true,
       {7, 7}},
      {"refused with another status", 1, 3, 400, "concurrent_snapshot_execution_exception", true,
       {7}},
      {"more refusals than retries", 3, 2, 503, "concurrent_snapshot_execution_exception", false,
       {7, 7}},
      {"no retries at all", 1, 0, 503, "concurrent_snapshot_execution_exception", false, {}},
      // Refused for the chunk, then for the first snapshot on its own: no wait, no retry.
      {"another failure is final", 2, 3, 500, "repository_exception", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("b-first", "SUCCESS", {"x"}, 1706000000000)
        .snapshot("a-second", "SUCCESS", {"y"}, 1706000060000);
    SnapshotList list(cluster.client, "backups");
    if (row.refusals)
      cluster.fault(json::serialize(Object{{"op", "snapshot.delete"},
                                           {"count", row.refusals},
                                           {"status", row.status},
                                           {"type", row.type}}));
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", row.retry_count}}),
                           time.clock());
    if (row.succeeds) {
      EXPECT_NO_THROW(action.do_action());
      EXPECT_TRUE(cluster.left().empty());
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
      EXPECT_EQ(cluster.left(), (Names{"b-first", "a-second"}));
    }
    EXPECT_EQ(time.sleeps, row.sleeps);
  }
}

// A delete counts only when the repository no longer holds the snapshot: an acknowledgement,
// a 404 saying it is missing, or an unclear answer after which the repository no longer
// lists it. The two snapshots travel in one request; when that request fails, the repository
// says which are left and those go one at a time.
TEST(DeleteSnapshotsAction, CountsADeleteOnlyWhenTheSnapshotIsGone) {
  enum class Answer { acknowledged, snapshot_missing, repository_missing, dropped, bad_gateway };
  struct Row {
    const char* what;
    Answer answer;     // to the first delete
    bool carried_out;  // whether the cluster deleted the snapshots all the same
    bool lasting;      // whether the next delete gets the same answer
    bool succeeds;
    Names left;        // in the repository afterwards
  };
  const Row rows[] = {
      {"acknowledged", Answer::acknowledged, true, false, true, {}},
      {"missing already", Answer::snapshot_missing, true, false, true, {}},
      {"repository missing", Answer::repository_missing, false, true, false,
       {"b-first", "a-second"}},
      {"answer dropped, deleted", Answer::dropped, true, false, true, {}},
      {"answer dropped, not deleted", Answer::dropped, false, true, false,
       {"b-first", "a-second"}},
      {"502, deleted", Answer::bad_gateway, true, false, true, {}},
      {"502, not deleted", Answer::bad_gateway, false, true, false, {"b-first", "a-second"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("b-first", "SUCCESS", {"x"}, 1706000000000)
        .snapshot("a-second", "SUCCESS", {"y"}, 1706000060000);
    Object fault{{"op", "snapshot.delete"},
                 {"count", row.lasting ? 2 : 1},
                 {"applied", row.carried_out}};
    switch (row.answer) {
      case Answer::acknowledged: break;
      case Answer::snapshot_missing:
        fault["status"] = 404;
        fault["type"] = "snapshot_missing_exception";
        break;
      case Answer::repository_missing:
        fault["status"] = 404;
        fault["type"] = "repository_missing_exception";
        break;
      case Answer::dropped: fault["drop"] = true; break;
      case Answer::bad_gateway:
        fault["status"] = 502;
        fault["text"] = "<html>Bad Gateway</html>";
        break;
    }
    SnapshotList list(cluster.client, "backups");
    if (row.answer != Answer::acknowledged) cluster.fault(json::serialize(fault));
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", 3}}), time.clock());
    if (row.succeeds) {
      EXPECT_NO_THROW(action.do_action());
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
    }
    EXPECT_EQ(cluster.left(), row.left);
    // At most the chunk and then its first snapshot alone; nothing once the first is refused.
    EXPECT_LE(cluster.client->count("snapshot.delete"), 2u);
    EXPECT_TRUE(time.sleeps.empty());
  }
}

// A snapshot someone else deleted is passed over; an answer that leaves the outcome open is
// settled by asking the repository; a missing repository fails the action at once.
TEST(DeleteSnapshotsAction, GoneOrUnclearIsSettledByTheRepository) {
  struct Row {
    const char* what;
    const char* fault;  // met by the first delete: a /_sim/faults entry, or nullptr
    bool lasting;       // met by the second delete too (the first snapshot's own)
    bool someone_else;  // another client deletes "b-first" before the action's delete
    bool succeeds;
    std::vector<Names> deletes;  // the requests sent
  };
  const char* no_repository = R"({"op": "snapshot.delete", "status": 404,
                                   "type": "repository_missing_exception"})";
  const char* lost_after_delete = R"({"op": "snapshot.delete", "status": 504, "applied": true})";
  const char* lost = R"({"op": "snapshot.delete", "status": 504})";
  const Names both{"b-first", "a-second"};
  const Row rows[] = {
      {"deleted by someone else", nullptr, false, true, true, {both, {"a-second"}}},
      {"the repository is missing", no_repository, true, false, false, {both}},
      {"answer lost, delete carried out", lost_after_delete, false, false, true, {both}},
      {"answer lost, delete not carried out", lost, true, false, false, {both, {"b-first"}}},
      {"answer lost once, then deleted one at a time", lost, false, false, true,
       {both, {"b-first"}, {"a-second"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("b-first", "SUCCESS", {"x"}, 1706000000000)
        .snapshot("a-second", "SUCCESS", {"y"}, 1706000060000);
    SnapshotList list(cluster.client, "backups");
    if (row.someone_else)
      cluster.client->other_client("snapshot.delete",
                                   Object{{"repository", "backups"}, {"snapshot", "b-first"}});
    if (row.fault) {
      Value fault = json::parse(row.fault);
      fault.as_object()["count"] = row.lasting ? 2 : 1;
      cluster.fault(json::serialize(fault));
    }
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", 3}}), time.clock());
    if (row.succeeds) {
      EXPECT_NO_THROW(action.do_action());
      EXPECT_TRUE(cluster.left().empty());
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
      EXPECT_EQ(cluster.left(), both);
    }
    EXPECT_EQ(cluster.deletes(), row.deletes);
  }
}

// Snapshot names of `length` characters, numbered from 1, in the order a repository lists them.
Names numbered_snapshots(size_t count, size_t length = 20) {
  Names out;
  for (size_t i = 1; i <= count; ++i) {
    std::string name = fmt::format("snap-{:04}-", i);
    name.resize(length, 'x');
    out.push_back(name);
  }
  return out;
}

// One request per chunk of about 3 KB of names, in list order, each chunk's "Deleting
// snapshot" lines written before its request. A chunk that fails is finished one snapshot at a
// time up to the first that cannot be deleted, which ends the action: those before it stay
// deleted, later chunks are never sent.
TEST(DeleteSnapshotsAction, DeletesChunkByChunkAndStopsAtTheFirstFailure) {
  struct Row {
    const char* what;
    size_t snapshots;
    std::optional<size_t> refused;  // the snapshot (from 1) every delete naming it is refused
    std::vector<size_t> chunk_ends;  // the last snapshot (from 1) of each chunk request
    size_t singles;                  // deletes of one snapshot after the failed chunk
    size_t deleted;
  };
  // 20-character names: a chunk ends at the 147th (147 x 21 - 1 = 3086 characters).
  const Row rows[] = {
      {"a list that fits one chunk", 40, std::nullopt, {40}, 0, 40},
      {"a list of three chunks", 300, std::nullopt, {147, 294, 300}, 0, 300},
      {"the first of a chunk refused", 300, 148, {147, 294}, 1, 147},
      {"a snapshot inside the second chunk refused", 300, 200, {147, 294}, 53, 199},
      {"the last snapshot refused", 300, 300, {147, 294, 300}, 6, 299},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    const Names names = numbered_snapshots(row.snapshots);
    for (const auto& n : names) cluster.snapshot(n, "SUCCESS", {"x"});
    LogCapture logs;
    std::vector<size_t> announced;  // "Deleting snapshot" lines written before each delete
    cluster.client->before_each = [&](const testing::SimClient::Call& call) {
      if (call.operation != "snapshot.delete") return;
      announced.push_back(static_cast<size_t>(
          std::count_if(logs.records().begin(), logs.records().end(), [](const LogRecord& r) {
            return r.message.starts_with("Deleting snapshot ");
          })));
    };
    SnapshotList list(cluster.client, "backups");
    // Every delete naming the refused snapshot is refused.
    if (row.refused)
      cluster.fault(json::serialize(Object{{"op", "snapshot.delete"},
                                           {"path", names[*row.refused - 1]},
                                           {"count", -1},
                                           {"status", 500},
                                           {"type", "repository_exception"}}));
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", 3}}), time.clock());
    if (row.refused) {
      try {
        action.do_action();
        ADD_FAILURE() << "no failure";
      } catch (const FailedExecution& err) {
        EXPECT_NE(std::string(err.what()).find(fmt::format(
                      "{} of {} selected snapshots deleted", row.deleted, row.snapshots)),
                  std::string::npos)
            << err.what();
      }
    } else {
      EXPECT_NO_THROW(action.do_action());
    }
    // The chunk requests, then the snapshots of the failed chunk one by one, in list order.
    const std::vector<Names> deletes = cluster.deletes();
    ASSERT_EQ(deletes.size(), row.chunk_ends.size() + row.singles);
    size_t begin = 0;
    for (size_t k = 0; k < row.chunk_ends.size(); ++k) {
      EXPECT_EQ(deletes[k], Names(names.begin() + static_cast<std::ptrdiff_t>(begin),
                                  names.begin() + static_cast<std::ptrdiff_t>(row.chunk_ends[k])));
      EXPECT_EQ(announced[k], row.chunk_ends[k]);
      begin = row.chunk_ends[k];
    }
    const size_t failed_chunk_begin =
        row.chunk_ends.size() > 1 ? row.chunk_ends[row.chunk_ends.size() - 2] : 0;
    for (size_t k = 0; k < row.singles; ++k)
      EXPECT_EQ(deletes[row.chunk_ends.size() + k], Names{names[failed_chunk_begin + k]});
    // What is left is exactly what was not deleted: the refused snapshot and all after it.
    EXPECT_EQ(cluster.left().size(), row.snapshots - row.deleted);
    EXPECT_EQ(cluster.client->count("snapshot.get"), (row.refused ? 2u : 1u));
    // One announcement per snapshot, however the deletes went.
    EXPECT_EQ(announced.empty() ? 0 : announced.back(), begin);
  }
}

TEST(RestoreAction, ExpectedNamesFromIndicesAndRenames) {
  struct Row {
    const char* what;
    Object options;
    Names expected;
  };
  const Row rows[] = {
      {"every index of the latest snapshot", {}, {"logs-2", "logs-1", "metrics-1"}},
      {"a pattern, sorted", {{"indices", Array{"logs-*"}}}, {"logs-1", "logs-2"}},
      {"a single name", {{"indices", "metrics-1"}}, {"metrics-1"}},
      {"renamed",
       {{"indices", Array{"logs-*", "-logs-2"}},
        {"rename_pattern", "(.+)"},
        {"rename_replacement", "restored-$1"}},
       {"restored-logs-1"}},
      {"groups reordered",
       {{"indices", "logs-1"}, {"rename_pattern", "(logs)-(\\d)"}, {"rename_replacement", "$2-$1"}},
       {"1-logs"}},
      // The names expected are the names the cluster makes from its own replacement rules.
      {"ten is one and a zero with two groups",
       {{"indices", "logs-1"}, {"rename_pattern", "(logs)-(\\d)"}, {"rename_replacement", "$10-$2"}},
       {"logs0-1"}},
      {"escaped dollar", {{"indices", "logs-1"}, {"rename_pattern", "(logs)"}, {"rename_replacement", "\\$1"}},
       {"$1-1"}},
      {"named group",
       {{"indices", "logs-1"}, {"rename_pattern", "(?<kind>logs)"}, {"rename_replacement", "${kind}-copy"}},
       {"logs-copy-1"}},
      {"a pattern without replacement renames nothing",
       {{"indices", "logs-1"}, {"rename_pattern", "(.+)"}}, {"logs-1"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("old", "SUCCESS", {"logs-0"}, 1705000000000)
        .snapshot("latest", "SUCCESS", {"logs-2", "logs-1", "metrics-1"}, 1706000000000);
    SnapshotList list(cluster.client, "backups");
    Restore action(list, opts(row.options));
    EXPECT_EQ(action.expected_output(), row.expected);
  }
}

// A restore is measured by the indices it restores against those its snapshot holds, not by
// the one snapshot it restores from.
TEST(RestoreAction, SelectionLimitsJudgeTheIndicesRestored) {
  struct Row {
    Object options;
    const char* failure;  // nullptr: the restore is sent
  };
  const Row rows[] = {
      {{{"indices", "logs-*"}, {"max_selected_percent", 67}}, nullptr},
      {{{"indices", "logs-*"}, {"max_selected_percent", 66}},
       "Action 2 (restore) selected 2 of 3 indices, more than max_selected_percent 66; nothing "
       "was changed. First: logs-1, logs-2"},
      {{{"max_selected", 2}},
       "Action 2 (restore) selected 3 of 3 indices, more than max_selected 2; nothing was "
       "changed. First: logs-2, logs-1, metrics-1"},
  };
  for (const bool dry_run : {false, true})
    for (const auto& row : rows) {
      SCOPED_TRACE(literal(Value(row.options)));
      SnapshotCluster cluster;
      cluster.snapshot("old", "SUCCESS", {"logs-0"}, 1705000000000)
          .snapshot("latest", "SUCCESS", {"logs-2", "logs-1", "metrics-1"}, 1706000000000);
      SnapshotList list(cluster.client, "backups");
      Object options = row.options;
      options["wait_for_completion"] = false;
      Restore action(list, opts(options));
      const Options limits(row.options);
      action.limit_selection({"2", "restore", limits.opt_int("max_selected"),
                              limits.opt_int("max_selected_percent")});
      const auto run = [&] { dry_run ? action.do_dry_run() : action.do_action(); };
      if (!row.failure) {
        EXPECT_NO_THROW(run());
        continue;
      }
      try {
        run();
        ADD_FAILURE() << "the restore was not refused";
      } catch (const ActionError& err) {
        EXPECT_EQ(std::string(err.what()), row.failure);
      }
      for (const auto& call : cluster.client->calls)
        EXPECT_NE(call.operation, "snapshot.restore");
    }
}

TEST(RestoreAction, ConstructionRefusals) {
  SnapshotCluster cluster;
  cluster.snapshot("good", "SUCCESS", {"a"}).snapshot("partial", "PARTIAL", {"b"});
  SnapshotList list(cluster.client, "backups");
  EXPECT_THROW(Restore(list, opts({{"name", "nope"}})), MissingKeyError);
  EXPECT_THROW(Restore(list, opts({{"name", "partial"}})), SorvakException);
  EXPECT_NO_THROW(Restore(list, opts({{"name", "partial"}, {"partial", true}})));
  EXPECT_THROW(Restore(list, opts({{"name", "good"}, {"rename_replacement", "x-$1"}})),
               InvalidTypeError);
  // A named restore still needs the filters to have left a snapshot.
  list.filter_by_regex(PatternKind::prefix, Value("none-"));
  EXPECT_THROW(Restore(list, opts({{"name", "good"}})), NoSnapshots);
}

TEST(RestoreAction, CountsHiddenIndicesAndReportsTheMissing) {
  struct Row {
    const char* what;
    bool hidden_restored;
    bool other_restored;
    bool succeeds;
  };
  const Row rows[] = {
      {"hidden and plain restored", true, true, true},
      {"plain one missing", true, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("s", "SUCCESS", {".audit", "logs"});
    SnapshotList list(cluster.client, "backups");
    // Another client deletes what the restore made, after its recovery, before the action
    // looks for it.
    Array gone;
    if (!row.hidden_restored) gone.emplace_back("r.audit");
    if (!row.other_restored) gone.emplace_back("rlogs");
    if (!gone.empty())
      cluster.fault(json::serialize(Object{{"op", "indices.get_settings"}, {"vanish", gone}}));
    FakeTime time;
    // ".audit" becomes the hidden "r.audit", "logs" becomes "rlogs".
    Restore action(list,
                   opts({{"rename_pattern", "^(\\.?)(.+)$"}, {"rename_replacement", "r$1$2"}}),
                   time.clock());
    EXPECT_EQ(action.expected_output(), (Names{"r.audit", "rlogs"}));
    if (row.succeeds) {
      try {
        action.do_action();
      } catch (const std::exception& err) {
        ADD_FAILURE() << err.what();
      }
    } else {
      try {
        action.do_action();
        ADD_FAILURE() << "restore reported success";
      } catch (const FailedExecution& err) {
        EXPECT_NE(std::string(err.what()).find("Missing: ['rlogs']"), std::string::npos)
            << err.what();
      }
    }
    const Object& restore = cluster.last("snapshot.restore");
    EXPECT_EQ(restore.at("wait_for_completion"), Value(false));
    EXPECT_EQ(restore.at("rename_replacement"), Value("r$1$2"));
  }
}

}  // namespace
}  // namespace sorvak
