/*
 * Checks `wait_for_it` and the individual checks it polls. `wait_for_it` first validates the
 * arguments for the action kind, then runs that kind's check and sleeps `wait_interval` between
 * checks until the check completes or the time since the start reaches `max_wait`. When the limit
 * is reached it throws `ActionTimeout`. A `FakeClock` supplies the time, records each sleep and is
 * advanced by the fake cluster handlers, so elapsed time is fully controlled. Later cases cover
 * the one-line progress display that a `WaitClock` can feed, and its fitting to the terminal
 * width.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/waiters.hpp"

#include "support/fake_client.hpp"
#include "support/fake_clock.hpp"

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace sorvak {
namespace {

using testing::FakeClient;
using testing::FakeClock;

Value json_of(const char* text) { return json::parse(text); }

// A health answer with fixed cluster name and node count (3). Only the status and the relocating
// shard count vary.
Value health(const char* status, int relocating = 0) {
  return Object{{"cluster_name", "c"}, {"status", status}, {"relocating_shards", relocating},
                {"number_of_nodes", 3}};
}

// A cluster whose health turns green at the `green_at`-th poll (never when 0); each poll
// costs `cost` seconds of the fake clock.
void green_at(FakeClient& client, FakeClock& fake, int green_at, double cost) {
  // The clock is advanced before the count is read, so a check's cost is part of the elapsed time.
  // The count already includes the current call: with `green_at` 1, the first poll is green.
  client.on("cluster.health", [&fake, &client, green_at, cost](const Object&) {
    fake.advance(cost);
    const auto polls = static_cast<int>(client.count("cluster.health"));
    return health(green_at != 0 && polls >= green_at ? "green" : "yellow");
  });
}

TEST(WaitForIt, PollsAtOnceThenEveryIntervalUntilTheLimit) {
  struct Row {
    const char* name;
    int64_t wait_interval;
    int64_t max_wait;
    double check_cost;
    int green_at;  // 0: never
    size_t checks;
    bool times_out;
  };
  // Elapsed time is read as each check starts. A check that fails at or past the limit ends the
  // wait, and otherwise the wait sleeps one interval. With interval 9 and limit 20, checks start
  // at 0, 9, 18 and 27, so there are 4 of them. With interval 5, limit 5 and cost 5, checks start
  // at 0 and 10, so there are 2.
  const Row rows[] = {
      {"already complete", 9, 20, 0, 1, 1, false},
      {"limit 0 makes one check", 9, 0, 0, 0, 1, true},
      {"gives up after a check at or past the limit", 9, 20, 0, 0, 4, true},
      {"a check on the limit is the last", 10, 20, 0, 0, 3, true},
      {"check time counts at the next poll", 5, 5, 5, 0, 2, true},
      {"check time pushes polls past the limit", 9, 20, 2, 0, 3, true},
      {"completes before the limit", 3, 20, 0, 4, 4, false},
      {"no limit keeps polling", 9, -1, 0, 60, 60, false},
  };
  for (const auto& row : rows) {
    FakeClient client;
    FakeClock fake;
    green_at(client, fake, row.green_at, row.check_cost);
    LogCapture capture;
    WaitArgs args{.action = "replicas", .wait_interval = row.wait_interval,
                  .max_wait = row.max_wait};
    bool timed_out = false;
    try {
      // On a time-out the message names the action and the `max_wait` it had.
      wait_for_it(client, args, fake.clock());
    } catch (const ActionTimeout& err) {
      timed_out = true;
      EXPECT_EQ(std::string(err.what()),
                fmt::format("Action \"replicas\" failed to complete in the max_wait period of "
                            "{} seconds",
                            row.max_wait));
    }
    EXPECT_EQ(timed_out, row.times_out) << row.name;
    EXPECT_EQ(client.count("cluster.health"), row.checks) << row.name;
    // Every sleep is one whole `wait_interval`, and there is always one fewer sleep than checks.
    EXPECT_EQ(fake.sleeps, std::vector<int64_t>(row.checks - 1, row.wait_interval)) << row.name;
    const std::string limit_line = fmt::format(
        "Unable to complete action \"replicas\" within max_wait ({}) seconds.", row.max_wait);
    EXPECT_EQ(capture.has(spdlog::level::err, limit_line), row.times_out) << row.name;
  }
}

TEST(WaitForIt, LogsEachPollAndTheResult) {
  FakeClient client;
  FakeClock fake;
  green_at(client, fake, 2, 0.4);
  LogCapture capture;
  // The health turns green at the second poll. That poll starts 0.4 s of check time plus a 3 s
  // sleep after the start.
  wait_for_it(client, {.action = "shrink", .wait_interval = 3, .max_wait = 10}, fake.clock());
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Elapsed time: 0 seconds"));
  // The first check's failure is logged as "False", in capitalised boolean style.
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Response: False"));
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "Action \"shrink\" not yet complete, 0 total seconds elapsed. Waiting 3 "
                          "seconds before checking again."));
  // 3.4 seconds after the start, truncated.
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Elapsed time: 3 seconds"));
  EXPECT_TRUE(capture.has(
      spdlog::level::debug,
      "Action \"shrink\" finished executing (may or may not have been successful)"));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Result: True"));
}

TEST(WaitForIt, RefusesMissingArgumentsBeforeAnyRequest) {
  struct Row {
    WaitArgs args;
    bool configuration;  // ConfigurationError rather than MissingArgument
    const char* message;
  };
  // An unknown action is a `ConfigurationError` that lists the accepted kinds. A missing companion
  // argument is a `MissingArgument`, and an empty `task_id` counts as missing. An absent snapshot
  // or repository is shown as "None".
  const Row rows[] = {
      {{.action = "merge"}, true,
       "\"action\" must be one of ['allocation', 'replicas', 'cluster_routing', 'snapshot', "
       "'restore', 'reindex', 'shrink', 'relocate']"},
      {{.action = "reindex"}, false, "A task_id must accompany \"action\" reindex"},
      {{.action = "reindex", .task_id = ""}, false, "A task_id must accompany \"action\" reindex"},
      {{.action = "snapshot", .snapshot = "snap-1"}, false,
       "A snapshot and repository must accompany \"action\" snapshot. snapshot: snap-1, "
       "repository: None"},
      {{.action = "snapshot", .repository = "backups"}, false,
       "A snapshot and repository must accompany \"action\" snapshot. snapshot: None, "
       "repository: backups"},
      {{.action = "restore"}, false, "An index_list must accompany \"action\" restore"},
      {{.action = "relocate"}, false, "An index must accompany \"action\" relocate"},
  };
  for (const auto& row : rows) {
    FakeClient client;
    FakeClock fake;
    try {
      wait_for_it(client, row.args, fake.clock());
      ADD_FAILURE() << row.message;
    } catch (const ConfigurationError& err) {
      EXPECT_TRUE(row.configuration) << row.message;
      EXPECT_EQ(std::string(err.what()), row.message);
    } catch (const MissingArgument& err) {
      EXPECT_FALSE(row.configuration) << row.message;
      EXPECT_EQ(std::string(err.what()), row.message);
    }
    // Validation happens before any request, so the client records no calls in any row.
    EXPECT_TRUE(client.calls.empty()) << row.message;
  }
}

TEST(WaitForIt, HealthKindsCompareTheirKeyAndEveryExtraKey) {
  struct Row {
    const char* action;
    Object extra;
    Value answer;
    bool completes;
  };
  // With `max_wait` 0 exactly one check runs, so a time-out means that first check failed.
  // `allocation` and `cluster_routing` pass on zero relocating shards even while yellow.
  // `replicas` needs green. Extra keys are compared as well: 4 expected nodes against 3 fails, and
  // so do 0 expected relocating shards against 1.
  const Row rows[] = {
      {"allocation", {}, health("yellow", 0), true},
      {"allocation", {}, health("green", 2), false},
      {"cluster_routing", {}, health("green", 1), false},
      {"replicas", {}, health("yellow"), false},
      {"replicas", {{"number_of_nodes", 3}}, health("green"), true},
      {"replicas", {{"number_of_nodes", 4}}, health("green"), false},
      {"shrink", {{"relocating_shards", 0}}, health("green", 1), false},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on("cluster.health", row.answer);
    FakeClock fake;
    bool completed = true;
    try {
      wait_for_it(client, {.action = row.action, .max_wait = 0, .extra = row.extra},
                  fake.clock());
    } catch (const ActionTimeout&) {
      completed = false;
    }
    EXPECT_EQ(completed, row.completes) << row.action << " " << literal(Value(row.extra));
  }
}

TEST(WaitForIt, AFailingCheckEndsTheWaitWithoutSleeping) {
  FakeClient client;
  // The answer has no `relocating_shards`, which `allocation` compares. The check throws
  // `ConfigurationError`, ending the wait after a single request and before any sleep.
  client.on("cluster.health", Object{{"status", "green"}});
  FakeClock fake;
  EXPECT_THROW(wait_for_it(client, {.action = "allocation"}, fake.clock()), ConfigurationError);
  EXPECT_TRUE(fake.sleeps.empty());
  EXPECT_EQ(client.calls.size(), 1u);
}

TEST(HealthCheck, ComparesEveryKeyAndLogsEachOutcome) {
  FakeClient client;
  client.on("cluster.health", health("yellow", 0));
  LogCapture capture;
  // The count is a double here: the cluster's 0 is still the same number.
  EXPECT_FALSE(health_check(client, {{"status", "green"}, {"relocating_shards", 0.0}}));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "KWARGS= \"{'status': 'green', "
                                                "'relocating_shards': 0.0}\""));
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "NO MATCH: Value for key \"green\", health check data: yellow"));
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "MATCH: Value for key \"0.0\", health check data: 0"));
  // The summary line is logged only when every key matched.
  EXPECT_FALSE(capture.contains("Health Check for all provided keys passed."));

  capture.clear();
  EXPECT_TRUE(health_check(client, {{"status", "yellow"}}));
  EXPECT_TRUE(capture.has(spdlog::level::info, "Health Check for all provided keys passed."));
}

TEST(HealthCheck, RefusesNoKeysAndUnknownKeys) {
  FakeClient client;
  client.on("cluster.health", health("green"));
  try {
    // An empty key set is refused before any request is made.
    health_check(client, {});
    ADD_FAILURE();
  } catch (const MissingArgument& err) {
    EXPECT_STREQ(err.what(), "Must provide at least one keyword argument");
  }
  EXPECT_TRUE(client.calls.empty());
  try {
    // A key that is absent from the health answer is a `ConfigurationError`, not a failed match.
    health_check(client, {{"status", "green"}, {"bogus_shards", 0}});
    ADD_FAILURE();
  } catch (const ConfigurationError& err) {
    EXPECT_STREQ(err.what(), "Key \"bogus_shards\" not in cluster health output");
  }
}

TEST(SnapshotCheck, OnlyInProgressKeepsWaiting) {
  struct Row {
    const char* state;
    bool done;
    spdlog::level::level_enum level;
    const char* line;
  };
  // Only IN_PROGRESS keeps the wait going. SUCCESS logs at info, PARTIAL at warning and FAILED at
  // error. Any other state is done too, logged as a warning in the "state:" form.
  const Row rows[] = {
      {"IN_PROGRESS", false, spdlog::level::info, "Snapshot snap-1 still in progress."},
      {"SUCCESS", true, spdlog::level::info, "Snapshot snap-1 successfully completed."},
      {"PARTIAL", true, spdlog::level::warn, "Snapshot snap-1 completed with state PARTIAL."},
      {"FAILED", true, spdlog::level::err, "Snapshot snap-1 completed with state FAILED."},
      {"INCOMPATIBLE", true, spdlog::level::warn,
       "Snapshot snap-1 completed with state: INCOMPATIBLE"},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on("snapshot.get",
              Object{{"snapshots", Array{Object{{"snapshot", "snap-1"}, {"state", row.state}}}}});
    LogCapture capture;
    EXPECT_EQ(snapshot_check(client, "snap-1", "backups"), row.done) << row.state;
    EXPECT_TRUE(capture.has(row.level, row.line)) << row.state;
    EXPECT_EQ(client.calls[0].args.at("repository"), "backups");
    EXPECT_EQ(client.calls[0].args.at("snapshot"), "snap-1");
  }
}

TEST(WaitForIt, AFailedSnapshotCompletesTheWait) {
  FakeClient client;
  client.on("snapshot.get", json_of(R"({"snapshots": [{"state": "FAILED"}]})"));
  FakeClock fake;
  LogCapture capture;
  // A FAILED snapshot is logged as an error, yet it completes the wait. With `max_wait` 0 there is
  // no time-out line.
  wait_for_it(client, {.action = "snapshot", .snapshot = "s", .repository = "r", .max_wait = 0},
              fake.clock());
  EXPECT_TRUE(capture.has(spdlog::level::err, "Snapshot s completed with state FAILED."));
  EXPECT_FALSE(capture.contains("Unable to complete action"));
}

TEST(Checks, AnswersWithoutTheExpectedFieldsFailWithMissingKey) {
  struct Row {
    const char* operation;
    const char* answer;
    std::function<bool(ClusterClient&)> check;
  };
  auto snapshot = [](ClusterClient& c) { return snapshot_check(c, "s", "r"); };
  auto task = [](ClusterClient& c) { return task_check(c, "n:1"); };
  auto relocate = [](ClusterClient& c) { return relocate_check(c, "logs"); };
  auto restore = [](ClusterClient& c) { return restore_check(c, {"logs"}); };
  // Answers that lack the fields a check reads must raise `MissingKeyError` rather than count as
  // unfinished. This covers a snapshot list that is absent, empty or without a state, a task
  // answer without `completed` or without its task details, a cluster state without the routing
  // table, the index or a shard's state, and a recovery record without `shards`.
  const Row rows[] = {
      {"snapshot.get", R"({"total": 0})", snapshot},
      {"snapshot.get", R"({"snapshots": []})", snapshot},
      {"snapshot.get", R"({"snapshots": [{"snapshot": "s"}]})", snapshot},
      {"tasks.get", R"({"task": {"action": "a", "description": "d",
                       "running_time_in_nanos": 1, "start_time_in_millis": 1}})", task},
      {"tasks.get", R"({"completed": false})", task},
      {"tasks.get", R"({"completed": false, "task": {"action": "a"}})", task},
      {"cluster.state", R"({"cluster_name": "c"})", relocate},
      {"cluster.state", R"({"routing_table": {"indices": {}}})", relocate},
      {"cluster.state", R"({"routing_table": {"indices": {"logs": {"shards": {"0": [{}]}}}}})",
       relocate},
      {"indices.recovery", R"({"logs": {"primary": true}})", restore},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on(row.operation, json_of(row.answer));
    EXPECT_THROW(row.check(client), MissingKeyError) << row.answer;
  }
}

TEST(RelocateCheck, PassesOnlyWhenEveryCopyIsStarted) {
  struct Row {
    const char* shards;
    bool passed;
  };
  const Row rows[] = {
      {R"({"0": [{"state": "STARTED"}, {"state": "STARTED"}], "1": [{"state": "STARTED"}]})",
       true},
      {R"({"0": [{"state": "STARTED"}, {"state": "RELOCATING"}]})", false},
      {R"({"0": [{"state": "STARTED"}], "1": [{"state": "INITIALIZING"}]})", false},
      {R"({"0": [{"state": "UNASSIGNED"}]})", false},
  };
  for (const auto& row : rows) {
    FakeClient client;
    // The doubled braces are literal JSON braces for fmt, and `{}` receives the row's shard map.
    client.on("cluster.state",
              json_of(fmt::format(R"({{"routing_table": {{"indices": {{"logs-1": {{"shards": {}}}}}}}}})",
                                  row.shards)
                          .c_str()));
    LogCapture capture;
    EXPECT_EQ(relocate_check(client, "logs-1"), row.passed) << row.shards;
    // The pass line is logged only when every copy is STARTED.
    EXPECT_EQ(capture.has(spdlog::level::info, "Relocate Check for index: \"logs-1\" has passed."),
              row.passed);
    EXPECT_EQ(client.calls[0].args.at("index"), "logs-1");
  }
}

// Each index gets two shards: shard 0 always DONE, and shard 1 in the given stage.
Object recovery_of(const std::vector<std::string>& names, const char* stage) {
  Object answer;
  for (const auto& name : names)
    answer[name] = Object{{"shards", Array{Object{{"id", 0}, {"stage", "DONE"}},
                                           Object{{"id", 1}, {"stage", stage}}}}};
  return answer;
}

std::vector<std::string> many_names(size_t count) {
  std::vector<std::string> names;
  for (size_t i = 0; i < count; ++i) names.push_back(fmt::format("restored-logs-{:06}", i));
  return names;
}

TEST(RestoreCheck, AsksOncePerChunkAndStopsAtTheFirstUnfinishedShard) {
  // The 400 names of 20 characters join to 21 * 400 - 1 = 8399 characters. A chunk closes at 147
  // names (21 * 147 - 1 = 3086 reaches 3072), giving chunks of 147, 147 and 106 names.
  const auto names = many_names(400);  // about 8 KB of names: three chunks
  FakeClient client;
  // The request's `index` argument is the chunk as an array of names. The chunk that starts with
  // the first name reports shard 1 still in INDEX.
  client.on("indices.recovery", [](const Object& args) {
    std::vector<std::string> chunk;
    for (const auto& name : args.at("index").as_array())
      chunk.emplace_back(name.as_string());
    // The first chunk is still copying files; the others are done.
    return Value(recovery_of(chunk, chunk.front() == "restored-logs-000000" ? "INDEX" : "DONE"));
  });
  LogCapture capture;
  // All three chunks are requested, yet only one unfinished shard is reported: the first one
  // found.
  EXPECT_FALSE(restore_check(client, names));
  EXPECT_EQ(client.count("indices.recovery"), 3u);
  // Every recovery request is made with `human` set to true.
  for (const auto& call : client.calls) EXPECT_EQ(call.args.at("human"), true);
  EXPECT_TRUE(
      capture.has(spdlog::level::info, "Index \"restored-logs-000000\" is still in stage \"INDEX\""));
  EXPECT_EQ(std::count_if(capture.records().begin(), capture.records().end(),
                          [](const LogRecord& r) { return r.message.find("still in stage") !=
                                                          std::string::npos; }),
            1);
}

TEST(RestoreCheck, EmptyAnswersAndEmptyRecordsCountAsUnfinished) {
  struct Row {
    const char* answer;
    const char* line;
  };
  // An empty answer, or an index whose record is empty, counts as unfinished with an info line.
  // Neither one throws.
  const Row rows[] = {
      {R"({})", "_recovery returned an empty response. Trying again."},
      {R"({"logs": {}})", "Index \"logs\" has no recovery record yet"},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on("indices.recovery", json_of(row.answer));
    LogCapture capture;
    EXPECT_FALSE(restore_check(client, {"logs", "other"})) << row.answer;
    EXPECT_TRUE(capture.has(spdlog::level::info, row.line)) << row.answer;
  }
  // The wait asks again after its sleep.
  FakeClient client;
  // The first answer is empty and the second shows the index DONE. The wait therefore makes
  // exactly one sleep of the 4-second interval.
  client.on("indices.recovery", [&client](const Object&) {
    return client.count("indices.recovery") == 1 ? Value(Object{})
                                                 : Value(recovery_of({"logs"}, "DONE"));
  });
  FakeClock fake;
  wait_for_it(client, {.action = "restore", .index_list = {"logs"}, .wait_interval = 4},
              fake.clock());
  EXPECT_EQ(fake.sleeps, std::vector<int64_t>{4});
}

TEST(RestoreCheck, RecoveryFailureNamesTheError) {
  FakeClient client;
  client.on("indices.recovery",
            [](const Object&) -> Value { throw testing::not_found("logs"); });
  try {
    restore_check(client, {"logs"});
    ADD_FAILURE();
  } catch (const SorvakException& err) {
    EXPECT_STREQ(err.what(), "Unable to obtain recovery information for specified indices. "
                             "Error: no such index [logs]");
  }
}

// The task has run 5500000000 ns, which is 5.5 s. When `failures` is given, it is parsed into a
// `response` section beside `total`.
Value task_answer(bool completed, const char* failures = nullptr) {
  Object answer{{"completed", completed},
                {"task",
                 Object{{"node", "n"},
                        {"action", "indices:data/write/reindex"},
                        {"description", "reindex from [a] to [b]"},
                        {"start_time_in_millis", 1717236000000},
                        {"running_time_in_nanos", 5500000000}}}};
  if (failures) answer["response"] = Object{{"total", 3}, {"failures", json_of(failures)}};
  return answer;
}

TEST(TaskCheck, ReportsProgressAndCompletion) {
  FakeClient client;
  client.on("tasks.get", task_answer(false));
  LogCapture capture;
  // A running task logs its description, id and running time in seconds. The reindex action is
  // also noted at debug level.
  EXPECT_FALSE(task_check(client, "n:7"));
  EXPECT_TRUE(capture.has(spdlog::level::info, "Task \"reindex from [a] to [b]\" with task_id "
                                               "\"n:7\" has been running for 5.5 seconds"));
  EXPECT_TRUE(capture.has(spdlog::level::debug, "It's a REINDEX TASK"));

  client.on("tasks.get", task_answer(true, "[]"));
  capture.clear();
  EXPECT_TRUE(task_check(client, "n:7"));
  // 1717236000000 ms plus 5.5 s, cut to whole seconds.
  EXPECT_TRUE(capture.has(spdlog::level::info,
                          "Task \"reindex from [a] to [b]\" completed at 2024-06-01T10:00:05Z."));
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "TASK_DATA keys: ['completed', 'task', 'response']"));
}

TEST(WaitForIt, FinishedReindexWithFailuresFailsAtTheFirstPoll) {
  FakeClient client;
  // A finished reindex with failures raises `FailedReindex`, quoting the failures in single-quoted
  // style.
  client.on("tasks.get", task_answer(true, R"([{"index": "b", "id": "1", "status": 409}])"));
  FakeClock fake;
  try {
    wait_for_it(client, {.action = "reindex", .task_id = "n:7"}, fake.clock());
    ADD_FAILURE();
  } catch (const FailedReindex& err) {
    EXPECT_STREQ(err.what(),
                 "Failures found in reindex response: [{'index': 'b', 'id': '1', 'status': 409}]");
  }
  EXPECT_EQ(client.count("tasks.get"), 2u);  // the lookup and one poll
  // The failure is raised at the first poll, before any sleep.
  EXPECT_TRUE(fake.sleeps.empty());
}

TEST(WaitForIt, UnknownTaskFailsBeforeTheFirstCheck) {
  FakeClient client;
  client.on("tasks.get", [](const Object&) -> Value {
    // A task that cannot be found ends the wait with `SorvakException` after the initial lookup.
    // No poll is logged.
    throw ClusterNotFoundError("task [n:9] isn't running and hasn't stored its results", 404,
                               "resource_not_found_exception", Value());
  });
  FakeClock fake;
  LogCapture capture;
  try {
    wait_for_it(client, {.action = "reindex", .task_id = "n:9"}, fake.clock());
    ADD_FAILURE();
  } catch (const SorvakException& err) {
    EXPECT_STREQ(err.what(), "Unable to find task_id n:9. Exception: task [n:9] isn't running "
                             "and hasn't stored its results");
  }
  EXPECT_EQ(client.count("tasks.get"), 1u);
  EXPECT_FALSE(capture.contains("Elapsed time"));
}

}  // namespace
}  // namespace sorvak

namespace sorvak {
namespace {

// A clock with a progress sink: the line names what is awaited, counts the seconds of every
// pause, shows what the latest check saw, and is cleared when the wait ends, also by a
// time-out. Pauses are still whole intervals in total.
TEST(WaitProgress, OneLineCountsSecondsShowsTheLastStateAndIsClearedAtTheEnd) {
  // The interval of 2 is slept as two 1-second pauses, and each pause redraws the line with the
  // new count. In both rows the line at 2s still shows the first check's state, so the outcome of
  // the final check is not drawn. The empty string clears the line.
  struct Row {
    const char* name;
    int64_t max_wait;
    int complete_at;  // check that sees SUCCESS; 0: never
    std::vector<std::string> lines;
    bool times_out;
  };
  const std::string w = "Waiting for snapshot backups/snap-1: ";
  const Row rows[] = {
      {"completes at the second check", -1, 2,
       {w + "0s", w + "0s, IN_PROGRESS", w + "1s, IN_PROGRESS", w + "2s, IN_PROGRESS",
        w + "2s, IN_PROGRESS", ""},
       false},
      {"times out", 2, 0,
       {w + "0s", w + "0s, IN_PROGRESS", w + "1s, IN_PROGRESS", w + "2s, IN_PROGRESS",
        w + "2s, IN_PROGRESS", ""},
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeClient client;
    client.on("snapshot.get", [&](const Object&) {
      // The count includes the current call. `complete_at` 0 never reports SUCCESS.
      const bool done = row.complete_at && client.count("snapshot.get") >= static_cast<size_t>(row.complete_at);
      return Value(Object{{"snapshots", Array{Object{{"state", done ? "SUCCESS" : "IN_PROGRESS"}}}}});
    });
    FakeClock fake;
    std::vector<std::string> lines;
    // `with_progress` returns a clock that sends each progress line to the given sink, here
    // collected for comparison.
    const WaitClock clock =
        fake.clock().with_progress([&](std::string_view line) { lines.emplace_back(line); });
    const WaitArgs args{.action = "snapshot", .snapshot = "snap-1", .repository = "backups",
                        .wait_interval = 2, .max_wait = row.max_wait};
    if (row.times_out)
      EXPECT_THROW(wait_for_it(client, args, clock), ActionTimeout);
    else
      wait_for_it(client, args, clock);
    EXPECT_EQ(lines, row.lines);
    // The sleeps total one 2-second interval in both rows.
    EXPECT_EQ(fake.sleeps, (std::vector<int64_t>{1, 1}));
  }
}

TEST(WaitProgress, ChecksSayWhatTheySaw) {
  FakeClient client;
  client.on("cluster.health", Value(Object{{"status", "yellow"}, {"relocating_shards", 2}}));
  client.on("cluster.state", json_of(R"({"routing_table": {"indices": {"i": {"shards": {
      "0": [{"state": "STARTED"}, {"state": "RELOCATING"}], "1": [{"state": "STARTED"}]}}}}})"));
  client.on("indices.recovery", json_of(R"({"a": {"shards": [{"stage": "DONE"}]},
      "b": {"shards": [{"stage": "INDEX"}]}})"));
  client.on("tasks.get", json_of(R"({"completed": false, "task": {"action": "x",
      "description": "d", "running_time_in_nanos": 1, "start_time_in_millis": 1}})"));
  std::string seen;
  // Each check can write a short description of what it last saw into the optional string.
  health_check(client, Object{{"status", "green"}, {"relocating_shards", 0}}, &seen);
  EXPECT_EQ(seen, "status yellow, relocating_shards 2");
  relocate_check(client, "i", &seen);
  // Shard 0 has one STARTED and one RELOCATING copy, and shard 1 has one STARTED copy: 2 of 3.
  EXPECT_EQ(seen, "2 of 3 copies started");
  restore_check(client, {"a", "b"}, &seen);
  // Index a is DONE. b is named with the stage of its shard that is not yet done.
  EXPECT_EQ(seen, "1 of 2 indices recovered, b in stage INDEX");
  task_check(client, "n:1", &seen);
  EXPECT_EQ(seen, "running");
}

// The line is cut to the terminal's width in characters; a character of two, three or four
// bytes is never split.
TEST(WaitProgress, LinesAreCutToTheWidthWithoutSplittingACharacter) {
  struct Row {
    const char* line;
    size_t columns;
    const char* shown;
  };
  // Each character counts as one column whatever its byte length. At 12 columns, "restore of "
  // takes 11 and one three-byte character fills the last. At 10 columns, the four-byte character
  // is kept whole after "snapshot ". A width of 0 shows nothing.
  const Row rows[] = {
      {"Waiting for snapshot b/s: 1s", 80, "Waiting for snapshot b/s: 1s"},
      {"Waiting for snapshot b/s: 1s", 28, "Waiting for snapshot b/s: 1s"},
      {"Waiting for snapshot b/s: 1s", 11, "Waiting for"},
      {"shards of l\u00f6gs-\u00e9t\u00e9", 13, "shards of l\u00f6g"},
      {"shards of l\u00f6gs-\u00e9t\u00e9", 11, "shards of l"},
      {"restore of \u65e5\u672c-1", 12, "restore of \u65e5"},
      {"snapshot \U0001F4E6 done", 10, "snapshot \U0001F4E6"},
      {"anything", 0, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(fit_to_width(row.line, row.columns), row.shown) << "width " << row.columns;
  }
}

TEST(WaitProgress, WidthFromTheTerminalElseColumnsElseEighty) {
  int pipe_ends[2];
  // The pipe's write end is not a terminal, so the width falls back to `COLUMNS` and then to 80.
  ASSERT_EQ(pipe(pipe_ends), 0);  // no terminal: no window size
  // The caller's `COLUMNS` is saved here and restored after the rows, so later tests see it
  // unchanged.
  const char* before = std::getenv("COLUMNS");
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Row {
    const char* columns;  // nullptr: not set
    size_t width;
  };
  // Values that are not positive numbers, such as "wide" and "0", fall back to 80 like an unset
  // variable.
  for (const Row& row : {Row{"132", 132}, Row{nullptr, 80}, Row{"wide", 80}, Row{"0", 80}}) {
    if (row.columns)
      setenv("COLUMNS", row.columns, 1);
    else
      unsetenv("COLUMNS");
    EXPECT_EQ(terminal_columns(pipe_ends[1]), row.width) << (row.columns ? row.columns : "unset");
  }
  if (saved)
    setenv("COLUMNS", saved->c_str(), 1);
  else
    unsetenv("COLUMNS");
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

// After SIGWINCH the next line reads the width again and is drawn afresh (cleared first).
TEST(WaitProgress, AResizedTerminalGetsTheNewWidthAtTheNextLine) {
  size_t width = 12;
  size_t reads = 0;
  std::vector<std::string> drawn;
  // `terminal_progress` takes a writer for drawn lines and a function that reads the width. It
  // reads the width once before the first line.
  const WaitClock::Progress progress = terminal_progress(
      [&](std::string_view line) { drawn.emplace_back(line); },
      [&] {
        ++reads;
        return width;
      });
  progress("Waiting for shards of logs-1: 1s");
  progress("Waiting for shards of logs-1: 2s");
  width = 20;
  // After the signal, the next line reads the width again. That line is drawn after an empty one
  // that clears the old line.
  std::raise(SIGWINCH);
  progress("Waiting for shards of logs-1: 3s");
  progress("");
  // One column less than the width: the cursor never waits at the end of the line.
  EXPECT_EQ(drawn, (std::vector<std::string>{"Waiting for", "Waiting for", "",
                                             "Waiting for shards ", ""}));
  // One read at the start and one after the resize. Lines drawn between them reuse the stored
  // width.
  EXPECT_EQ(reads, 2u);
}

}  // namespace
}  // namespace sorvak
