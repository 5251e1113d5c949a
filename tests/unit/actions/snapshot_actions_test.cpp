// snapshot, delete_snapshots and restore against a small scripted cluster: the requests each
// sends, how it waits (on a fake clock) and how it judges the outcome.
#include "indexlist/fixture_cluster.hpp"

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
#include <functional>
#include <utility>
#include <deque>

namespace sorvak {
namespace {

using testing::FixtureCluster;
using testing::FixtureIndex;
using Names = std::vector<std::string>;

Names split_names(const std::string& csv) {
  Names out;
  size_t start = 0;
  while (start <= csv.size()) {
    size_t comma = csv.find(',', start);
    if (comma == std::string::npos) comma = csv.size();
    out.push_back(csv.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

Options opts(Object values) { return Options(std::move(values)); }

void drop_record(Array& records, const std::string& name) {
  const auto named = [&](const Value& r) { return r.at("snapshot").as_string() == name; };
  records.erase(std::remove_if(records.begin(), records.end(), named), records.end());
}

// A cluster with the repository "backups": its snapshots, the states a new snapshot passes
// through, the snapshots running elsewhere, and refusals of deletes.
class SnapshotCluster : public FixtureCluster {
 public:
  SnapshotCluster() {
    client->on("snapshot.get_repository", Value(Object{{"backups", Object{{"type", "fs"}}}}));
    client->on("snapshot.get", [this](const Object& args) -> Value {
      const std::string name(args.at("snapshot").as_string());
      if (name == "*") return Object{{"snapshots", records}};
      if (states.empty()) return Object{{"snapshots", Array{}}};
      const std::string state = states.front();
      if (states.size() > 1) states.pop_front();
      return Object{{"snapshots", Array{Object{{"snapshot", name}, {"state", state}}}}};
    });
    client->on("snapshot.status", [this](const Object&) -> Value {
      Array running;
      if (running_elsewhere) running.push_back(Object{{"snapshot", "other"}, {"state", "STARTED"}});
      return Object{{"snapshots", running}};
    });
    client->on("snapshot.create", Value(Object{{"accepted", true}}));
    client->on("snapshot.delete", [this](const Object& args) -> Value {
      if (delete_refusals > 0) {
        --delete_refusals;
        throw ClusterApiError("cannot delete while a snapshot runs", refusal_status, refusal_type,
                              Object{});
      }
      const std::string name(args.at("snapshot").as_string());
      deleted.push_back(name);
      drop_record(records, name);
      return Object{{"acknowledged", true}};
    });
    client->on("snapshot.restore", Value(Object{{"accepted", true}}));
    client->on("indices.recovery", [this](const Object& args) -> Value {
      Object out;
      // The index names come comma-joined or as a sequence, as the client accepts both.
      const Value& index = args.at("index");
      Names names;
      if (index.is_string()) names = split_names(std::string(index.as_string()));
      for (const auto& n : index.is_array() ? index.as_array() : Array{})
        names.emplace_back(n.as_string());
      for (const auto& n : names) out[n] = Object{{"shards", Array{Object{{"stage", "DONE"}}}}};
      return out;
    });
  }

  SnapshotCluster& snapshot(const std::string& name, const std::string& state,
                            const Names& indices, int64_t start_ms = 1706000000000) {
    Array listed;
    for (const auto& i : indices) listed.emplace_back(i);
    records.push_back(Object{{"snapshot", name}, {"state", state}, {"indices", listed},
                             {"start_time_in_millis", start_ms}});
    return *this;
  }

  const Object& last(const std::string& operation) const {
    for (auto it = client->calls.rbegin(); it != client->calls.rend(); ++it)
      if (it->operation == operation) return it->args;
    throw std::runtime_error("no call of " + operation);
  }

  Array records;
  std::deque<std::string> states{"IN_PROGRESS", "SUCCESS"};
  bool running_elsewhere = false;
  int delete_refusals = 0;
  int refusal_status = 503;
  std::string refusal_type = "concurrent_snapshot_execution_exception";
  Names deleted;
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
    cluster.states = {"IN_PROGRESS", "IN_PROGRESS", row.final_state};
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
  busy.running_elsewhere = true;
  IndexList busy_list(busy.client);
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
  EXPECT_THROW(Snapshot(list, opts({{"repository", "backups"}})), MissingArgument);
  EXPECT_THROW(Snapshot(list, opts({{"name", "s"}})), MissingArgument);
  list.filter_by_regex("prefix", Value("none-"));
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
      {"another failure is final", 1, 3, 500, "repository_exception", false, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("b-first", "SUCCESS", {"x"}).snapshot("a-second", "SUCCESS", {"y"});
    cluster.delete_refusals = row.refusals;
    cluster.refusal_status = row.status;
    cluster.refusal_type = row.type;
    SnapshotList list(cluster.client, "backups");
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", row.retry_count}}),
                           time.clock());
    if (row.succeeds) {
      EXPECT_NO_THROW(action.do_action());
      EXPECT_EQ(cluster.deleted, (Names{"b-first", "a-second"}));
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
      EXPECT_TRUE(cluster.deleted.empty());
    }
    EXPECT_EQ(time.sleeps, row.sleeps);
  }
}

// A delete counts only when the repository no longer holds the snapshot: an acknowledgement,
// a 404 saying it is missing, or an unclear answer after which the repository no longer
// lists it.
TEST(DeleteSnapshotsAction, CountsADeleteOnlyWhenTheSnapshotIsGone) {
  enum class Answer { acknowledged, snapshot_missing, repository_missing, dropped, bad_gateway };
  struct Row {
    const char* what;
    Answer answer;     // to the first delete
    bool carried_out;  // whether the cluster deleted the snapshot all the same
    bool succeeds;
    Names left;        // in the repository afterwards
  };
  const Row rows[] = {
      {"acknowledged", Answer::acknowledged, true, true, {}},
      {"missing already", Answer::snapshot_missing, true, true, {}},
      {"repository missing", Answer::repository_missing, false, false, {"b-first", "a-second"}},
      {"answer dropped, deleted", Answer::dropped, true, true, {}},
      {"answer dropped, not deleted", Answer::dropped, false, false, {"b-first", "a-second"}},
      {"502, deleted", Answer::bad_gateway, true, true, {}},
      {"502, not deleted", Answer::bad_gateway, false, false, {"b-first", "a-second"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("b-first", "SUCCESS", {"x"}).snapshot("a-second", "SUCCESS", {"y"});
    auto missing = [](const std::string& what, const char* type) {
      return ClusterNotFoundError(what + " missing", 404, type, Object{});
    };
    cluster.client->on("snapshot.get", [&](const Object& args) -> Value {
      const std::string name(args.at("snapshot").as_string());
      if (name == "*") return Object{{"snapshots", cluster.records}};
      for (const auto& r : cluster.records)
        if (r.at("snapshot").as_string() == name) return Object{{"snapshots", Array{r}}};
      throw missing("[backups:" + name + "]", "snapshot_missing_exception");
    });
    bool first = true;
    cluster.client->on("snapshot.delete", [&](const Object& args) -> Value {
      const std::string name(args.at("snapshot").as_string());
      const Answer answer = first ? row.answer : Answer::acknowledged;
      if (!first || row.carried_out)
        drop_record(cluster.records, name);
      first = false;
      switch (answer) {
        case Answer::acknowledged: return Object{{"acknowledged", true}};
        case Answer::snapshot_missing:
          throw missing("[backups:" + name + "]", "snapshot_missing_exception");
        case Answer::repository_missing: throw missing("[backups]", "repository_missing_exception");
        case Answer::dropped:
          throw ClusterTransportError("Unable to complete snapshot.delete", {"Empty reply"});
        case Answer::bad_gateway:
          throw ClusterApiError("ClusterApiError(502, 'Bad Gateway')", 502, "Bad Gateway", Value());
      }
      return Value();
    });
    SnapshotList list(cluster.client, "backups");
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", 3}}), time.clock());
    if (row.succeeds) {
      EXPECT_NO_THROW(action.do_action());
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
    }
    Names left;
    for (const auto& r : cluster.records) left.emplace_back(r.at("snapshot").as_string());
    EXPECT_EQ(left, row.left);
    // Never a second delete of the same snapshot.
    EXPECT_LE(cluster.client->count("snapshot.delete"), 2u);
    EXPECT_TRUE(time.sleeps.empty());
  }
}

// A snapshot someone else deleted is passed over; an answer that leaves the outcome open is
// settled by asking the repository; any other not-found answer fails the action.
TEST(DeleteSnapshotsAction, GoneOrUnclearIsSettledByTheRepository) {
  struct Row {
    const char* what;
    std::function<void(SnapshotCluster&)> first_answer;  // to the first delete
    bool listed_after;                                   // the repository still lists it
    bool succeeds;
  };
  const Row rows[] = {
      {"deleted by someone else",
       [](SnapshotCluster&) {
         throw ClusterNotFoundError("missing", 404, "snapshot_missing_exception", Object{});
       },
       false, true},
      {"the repository is missing", [](SnapshotCluster&) {
         throw ClusterNotFoundError("missing", 404, "repository_missing_exception", Object{});
       },
       true, false},
      {"answer lost, delete carried out",
       [](SnapshotCluster&) { throw ClusterApiError("gateway", 504, "", Object{}); }, false, true},
      {"answer lost, delete not carried out",
       [](SnapshotCluster&) { throw ClusterApiError("gateway", 504, "", Object{}); }, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("b-first", "SUCCESS", {"x"}).snapshot("a-second", "SUCCESS", {"y"});
    bool first = true;
    cluster.client->on("snapshot.delete", [&](const Object& args) -> Value {
      if (std::exchange(first, false)) row.first_answer(cluster);
      cluster.deleted.emplace_back(args.at("snapshot").as_string());
      return Object{{"acknowledged", true}};
    });
    cluster.client->on("snapshot.get", [&](const Object& args) -> Value {
      const std::string name(args.at("snapshot").as_string());
      if (name == "*") return Object{{"snapshots", cluster.records}};
      Array listed;
      if (row.listed_after) listed.push_back(Object{{"snapshot", name}, {"state", "SUCCESS"}});
      return Object{{"snapshots", listed}};
    });
    SnapshotList list(cluster.client, "backups");
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", 3}}), time.clock());
    if (row.succeeds) {
      EXPECT_NO_THROW(action.do_action());
      EXPECT_EQ(cluster.deleted, Names{"a-second"});
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
      EXPECT_TRUE(cluster.deleted.empty());
    }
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
  list.filter_by_regex("prefix", Value("none-"));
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
    FixtureIndex hidden;
    hidden.name = "r.audit";
    hidden.hidden = true;
    if (row.hidden_restored) cluster.add(hidden);
    if (row.other_restored) cluster.add("rlogs");
    SnapshotList list(cluster.client, "backups");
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
