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
#include <optional>
#include <functional>
#include <utility>
#include <deque>

namespace sorvak {
namespace {

using testing::FixtureCluster;
using testing::FixtureIndex;
using testing::split_csv;
using Names = std::vector<std::string>;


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
      // The read-back of a delete: which of the named snapshots are still there.
      if (args.contains("ignore_unavailable")) return Object{{"snapshots", listed(name)}};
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
      for (const auto& name : split_csv(std::string(args.at("snapshot").as_string()))) {
        deleted.push_back(name);
        drop_record(records, name);
      }
      return Object{{"acknowledged", true}};
    });
    client->on("snapshot.restore", Value(Object{{"accepted", true}}));
    client->on("indices.recovery", [this](const Object& args) -> Value {
      Object out;
      // The index names come comma-joined or as a sequence, as the client accepts both.
      const Value& index = args.at("index");
      Names names;
      if (index.is_string()) names = split_csv(std::string(index.as_string()));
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

  // The records of the comma-joined `names` the repository holds.
  Array listed(const std::string& names) const {
    const Names wanted = split_csv(names);
    Array out;
    for (const auto& r : records)
      if (std::find(wanted.begin(), wanted.end(), r.at("snapshot").as_string()) != wanted.end())
        out.push_back(r);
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
    cluster.snapshot("b-first", "SUCCESS", {"x"}).snapshot("a-second", "SUCCESS", {"y"});
    auto missing = [](const std::string& what, const char* type) {
      return ClusterNotFoundError(what + " missing", 404, type, Object{});
    };
    cluster.client->on("snapshot.get", [&](const Object& args) -> Value {
      const std::string name(args.at("snapshot").as_string());
      if (name == "*") return Object{{"snapshots", cluster.records}};
      Array found = cluster.listed(name);
      // Some versions answer a lone missing snapshot with a 404 rather than leave it out.
      if (found.empty() && split_csv(name).size() == 1)
        throw missing("[backups:" + name + "]", "snapshot_missing_exception");
      return Object{{"snapshots", found}};
    });
    int faulty = row.lasting ? 2 : 1;
    cluster.client->on("snapshot.delete", [&](const Object& args) -> Value {
      const std::string name(args.at("snapshot").as_string());
      const bool fault = faulty-- > 0;
      const Answer answer = fault ? row.answer : Answer::acknowledged;
      if (!fault || row.carried_out)
        for (const auto& n : split_csv(name)) drop_record(cluster.records, n);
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
    std::function<void(SnapshotCluster&)> fault;  // met by the first delete
    bool lasting;  // met by the second delete too (the first snapshot's own)
    bool succeeds;
    std::vector<Names> deletes;  // the requests sent
  };
  const auto gone = [](SnapshotCluster& c) {
    drop_record(c.records, "b-first");
    throw ClusterNotFoundError("missing", 404, "snapshot_missing_exception", Object{});
  };
  const auto no_repository = [](SnapshotCluster&) {
    throw ClusterNotFoundError("missing", 404, "repository_missing_exception", Object{});
  };
  const auto lost_after_delete = [](SnapshotCluster& c) {
    c.records.clear();
    throw ClusterApiError("gateway", 504, "", Object{});
  };
  const auto lost = [](SnapshotCluster&) { throw ClusterApiError("gateway", 504, "", Object{}); };
  const Names both{"b-first", "a-second"};
  const Row rows[] = {
      {"deleted by someone else", gone, false, true, {both, {"a-second"}}},
      {"the repository is missing", no_repository, true, false, {both}},
      {"answer lost, delete carried out", lost_after_delete, false, true, {both}},
      {"answer lost, delete not carried out", lost, true, false, {both, {"b-first"}}},
      {"answer lost once, then deleted one at a time", lost, false, true,
       {both, {"b-first"}, {"a-second"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SnapshotCluster cluster;
    cluster.snapshot("b-first", "SUCCESS", {"x"}).snapshot("a-second", "SUCCESS", {"y"});
    int faulty = row.lasting ? 2 : 1;
    cluster.client->on("snapshot.delete", [&](const Object& args) -> Value {
      if (faulty-- > 0) row.fault(cluster);
      for (const auto& n : split_csv(std::string(args.at("snapshot").as_string()))) {
        cluster.deleted.push_back(n);
        drop_record(cluster.records, n);
      }
      return Object{{"acknowledged", true}};
    });
    SnapshotList list(cluster.client, "backups");
    FakeTime time;
    DeleteSnapshots action(list, opts({{"retry_interval", 7}, {"retry_count", 3}}), time.clock());
    if (row.succeeds) {
      EXPECT_NO_THROW(action.do_action());
      EXPECT_TRUE(cluster.records.empty());
    } else {
      EXPECT_THROW(action.do_action(), FailedExecution);
      EXPECT_EQ(cluster.records.size(), 2u);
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
    const std::string refused =
        row.refused ? names[*row.refused - 1] : std::string("no such snapshot");
    LogCapture logs;
    std::vector<size_t> announced;  // "Deleting snapshot" lines written before each delete
    cluster.client->on("snapshot.delete", [&](const Object& args) -> Value {
      announced.push_back(static_cast<size_t>(
          std::count_if(logs.records().begin(), logs.records().end(), [](const LogRecord& r) {
            return r.message.starts_with("Deleting snapshot ");
          })));
      const Names asked = split_csv(std::string(args.at("snapshot").as_string()));
      if (std::find(asked.begin(), asked.end(), refused) != asked.end())
        throw ClusterApiError("refused", 500, "repository_exception", Object{});
      for (const auto& n : asked) drop_record(cluster.records, n);
      return Object{{"acknowledged", true}};
    });
    SnapshotList list(cluster.client, "backups");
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
    EXPECT_EQ(cluster.records.size(), row.snapshots - row.deleted);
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
