/*
 * Tests the ForceMerge and IndexSettings actions against an in-process SimCluster, judging results
 * by recorded calls, cluster state and captured log lines. add_index seeds an index with a segment
 * count and an open or closed state. error_of turns any exception into its message text so rows
 * can compare messages exactly. ForceMerge gets a pause callback, which either records delays or
 * advances a FakeClock, so no test actually sleeps. IndexSettings options are built through block,
 * which nests the settings under index_settings.index.
 */
#include "support/sim_client.hpp"
#include "support/fake_clock.hpp"

#include "sorvak/actions/forcemerge.hpp"
#include "sorvak/actions/index_settings.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;
using Names = std::vector<std::string>;

// state defaults to open; passing "close" makes a closed index, which forcemerge skips and which
// dry runs mark as CLOSED.
void add_index(SimCluster& cluster, const std::string& name, int segments,
               const std::string& state = "open") {
  SimIndex ix;
  ix.name = name;
  ix.segments = segments;
  ix.state = state;
  cluster.add(ix);
}

// Catches every std::exception so rows can compare exact messages; a run that returns normally
// yields "no error", which no expected message equals.
std::string error_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& err) {
    return err.what();
  }
  return "no error";
}

TEST(ForceMerge, SkipsMergedAndClosedIndicesAndMergesTheRestOneByOne) {
  SimCluster cluster;
  add_index(cluster, "a", 12);
  add_index(cluster, "b", 1);  // already one segment per shard copy
  add_index(cluster, "c", 7);
  add_index(cluster, "d", 9, "close");
  IndexList list(cluster.client);
  std::vector<double> pauses;
  // The lambda stands in for the real pause, so each 1.5-second delay is only recorded.
  ForceMerge action(list, Options(Object{{"max_num_segments", 1}, {"delay", 1.5}}),
                    [&](double s) { pauses.push_back(s); });
  LogCapture logs;
  action.do_action();
  // b is skipped as already merged and d as closed, leaving a and c, merged in list order.
  EXPECT_EQ(cluster.targets("indices.forcemerge"), (Names{"a", "c"}));
  for (const auto& c : cluster.client->calls)
    if (c.operation == "indices.forcemerge") {
      EXPECT_EQ(c.args.at("max_num_segments"), 1);
    }
  EXPECT_EQ(pauses, (std::vector<double>{1.5, 1.5}));  // the last merge is followed by one too
  EXPECT_TRUE(logs.has("forceMerging 2 selected indices: ['a', 'c']"));
  EXPECT_TRUE(logs.has("forceMerging index a to 1 segments per shard. Please wait..."));
  EXPECT_TRUE(logs.has("Pausing for 1.5 seconds before continuing..."));
  // The simulated merge really reduces segments, so both merged indices end at the requested
  // maximum of one.
  EXPECT_EQ(cluster.max_segments("a"), 1);
  EXPECT_EQ(cluster.max_segments("c"), 1);
}

// On a terminal each merge shows which index of how many it is and the time since the first
// merge began; the line is cleared when the action ends. Without a terminal nothing shows.
TEST(ForceMerge, ShowsIndexIOfNAndTheElapsedTimeOnATerminal) {
  SimCluster cluster;
  add_index(cluster, "a", 12);
  add_index(cluster, "b", 1);
  add_index(cluster, "c", 7);
  IndexList list(cluster.client);
  testing::FakeClock fake;
  std::vector<std::string> lines;
  // The progress callback receives each status line, and the fake clock supplies the elapsed time
  // shown in it.
  const WaitClock clock =
      fake.clock().with_progress([&](std::string_view line) { lines.emplace_back(line); });
  ForceMerge action(list, Options(Object{{"max_num_segments", 1}, {"delay", 65}}), clock,
                    [&](double seconds) { fake.advance(seconds); });
  LogCapture logs;
  action.do_action();
  // b is skipped, so only two indices are counted; the final empty line is the clear at the end of
  // the action.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Waiting for forcemerge of a: 0s, index 1 of 2",
                       "Waiting for forcemerge of c: 1m05s, index 2 of 2",
                       "",
                   }));
  // Progress goes only to the callback, never to the log.
  EXPECT_FALSE(logs.contains("Waiting for"));
}

TEST(ForceMerge, FailuresSayWhatWasMergedAndStop) {
  struct Row {
    const char* name;
    bool refuse;
    int failed_copies;  // reported by an answer of status 200
  };
  // Both failure kinds stop after index a: b is never sent, and a counts as not merged even though
  // only some of its copies failed.
  const Row rows[] = {{"request refused", true, 0}, {"shard copies failed to merge", false, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimCluster cluster;
    add_index(cluster, "a", 5);
    add_index(cluster, "b", 5);
    IndexList list(cluster.client);
    if (row.refuse)
      cluster.fault(R"({"op": "indices.forcemerge", "index": "a", "count": -1, "status": 400})");
    if (row.failed_copies) cluster.fault(R"({"kind": "merge_fails", "index": "a"})");
    // A no-op pause keeps the test from waiting.
    ForceMerge action(list, Options(Object{{"max_num_segments", 2}}), [](double) {});
    const std::string text = error_of([&] { action.do_action(); });
    EXPECT_NE(text.find("0 of 2 selected indices merged; not merged: ['a', 'b']"),
              std::string::npos)
        << text;
    EXPECT_EQ(cluster.targets("indices.forcemerge"), (Names{"a"}));
  }
}

TEST(ForceMerge, ConstructionAndEmptyListAndDryRun) {
  SimCluster cluster;
  add_index(cluster, "a", 1);
  add_index(cluster, "b", 3, "close");
  IndexList list(cluster.client);
  // An absent value and zero are rejected with the same message.
  for (const Object& options : {Object{}, Object{{"max_num_segments", 0}}})
    EXPECT_EQ(error_of([&] { ForceMerge(list, Options(options)); }),
              "Missing value for \"max_num_segments\"");
  {
    LogCapture logs;
    // The dry run lists the closed index too, marked CLOSED, even though do_action would skip it.
    ForceMerge(list, Options(Object{{"max_num_segments", 1}})).do_dry_run();
    EXPECT_TRUE(logs.contains("DRY-RUN: forcemerge: a with arguments: {"));
    EXPECT_TRUE(logs.contains("DRY-RUN: forcemerge: b (CLOSED) with arguments: {"));
    EXPECT_TRUE(logs.contains("'max_num_segments': 1"));
  }
  // a already has one segment and b is closed, so nothing is left to merge and do_action throws
  // NoIndices without changing the cluster.
  EXPECT_THROW(ForceMerge(list, Options(Object{{"max_num_segments", 1}})).do_action(), NoIndices);
  EXPECT_TRUE(cluster.changes().empty());
}

// Wraps the given settings as index_settings with a single index key, the shape the action
// accepts.
Object block(Object index) { return Object{{"index_settings", Object{{"index", std::move(index)}}}}; }

TEST(IndexSettings, ConstructionRefusesAMissingOrMisshapenBlock) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  struct Row {
    Object options;
    const char* message;
  };
  // An empty block counts as missing. A block with keys besides index, or with no index key, is
  // refused with its contents shown in Python-style literal form.
  const Row rows[] = {
      {Object{}, "Missing value for \"index_settings\""},
      {Object{{"index_settings", Object{}}}, "Missing value for \"index_settings\""},
      {Object{{"index_settings", Object{{"index", Object{{"codec", "x"}}}, {"other", 1}}}},
       "Bad value for \"index_settings\": {'index': {'codec': 'x'}, 'other': 1}"},
      {Object{{"index_settings", Object{{"refresh_interval", "5s"}}}},
       "Bad value for \"index_settings\": {'refresh_interval': '5s'}"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(error_of([&] { IndexSettings(list, Options(row.options)); }), row.message);
  // Any other misshapen block must still throw a ConfigurationError, whatever its message.
  EXPECT_THROW(IndexSettings(list, Options(Object{{"index_settings", Object{{"x", 1}}}})),
               ConfigurationError);
}

TEST(IndexSettings, StaticSettingsMeetOpenIndices) {
  struct Row {
    const char* name;
    bool ignore_unavailable;
    bool sent;
  };
  // ignore_unavailable decides where a static setting on an open index is refused: by the action
  // before any request, or by the cluster after one.
  const Row rows[] = {{"refused before any request", false, false},
                      {"sent with ignore_unavailable", true, true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimCluster cluster;
    add_index(cluster, "a", 1, "close");
    add_index(cluster, "b", 1);
    IndexList list(cluster.client);
    // codec is the static setting and b is open; the error names only codec, so refresh_interval
    // does not trigger the check.
    Object options = block(Object{{"refresh_interval", "5s"}, {"codec", "best_compression"}});
    options["ignore_unavailable"] = row.ignore_unavailable;
    IndexSettings action(list, Options(options));
    const std::string text = error_of([&] { action.do_action(); });
    if (row.sent) {
      // The request goes out; the cluster itself refuses a static setting on an open index.
      EXPECT_NE(text.find("Can't update non dynamic settings [[index.codec]] for open indices [[b/"),
                std::string::npos)
          << text;
      // Both indices go out in one request, joined by a comma.
      ASSERT_EQ(cluster.targets("indices.put_settings"), (Names{"a,b"}));
      for (const auto& c : cluster.client->calls)
        if (c.operation == "indices.put_settings") {
          EXPECT_EQ(c.args.at("ignore_unavailable"), true);
        }
    } else {
      EXPECT_EQ(text,
                "Static Setting \"codec\" detected with open indices: ['b']. Static settings can "
                "only be used with closed indices.  Recommend filtering out open indices, or "
                "setting ignore_unavailable to True");
      // The cluster shows no changes, so the refusal came before anything was sent.
      EXPECT_TRUE(cluster.changes().empty());
    }
  }
}

TEST(IndexSettings, DynamicSentQuietlyUnknownWarnedAndSent) {
  SimCluster cluster;
  // Four hundred names of 11 characters split into two chunks, hence the two put_settings
  // requests.
  for (int i = 0; i < 400; ++i) cluster.add(fmt::format("logs-{:06}", i));
  IndexList list(cluster.client);
  const Object index{{"refresh_interval", "5s"}, {"number_of_replicas", 1},
                     {"blocks.write", true}};
  IndexSettings action(list, Options(block(index)));
  LogCapture logs;
  action.do_action();
  const auto sent = cluster.targets("indices.put_settings");
  EXPECT_EQ(sent.size(), 2u);  // one per chunk
  for (const auto& c : cluster.client->calls)
    if (c.operation == "indices.put_settings") {
      EXPECT_EQ(c.args.at("settings"), Value(Object{{"index", index}}));
      // preserve_existing false lets these values overwrite settings the indices already have.
      EXPECT_EQ(c.args.at("preserve_existing"), false);
    }
  size_t warnings = 0;
  for (const auto& r : logs.records()) warnings += r.level == spdlog::level::warn;
  // Only blocks.write is unrecognized; refresh_interval and number_of_replicas pass without a
  // warning.
  EXPECT_EQ(warnings, 1u);
  EXPECT_TRUE(logs.has(spdlog::level::warn,
                       "\"blocks.write\" is not a setting Sorvak recognizes and may or may  not "
                       "work."));
}

TEST(IndexSettings, DryRunNamesTheActionIndexsettings) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  LogCapture logs;
  // The logged action name is indexsettings, and the arguments show the whole settings body,
  // including its index key.
  IndexSettings(list, Options(block(Object{{"codec", "x"}}))).do_dry_run();
  EXPECT_TRUE(
      logs.has("DRY-RUN: indexsettings: a with arguments: {'index': {'codec': 'x'}}"));
  EXPECT_TRUE(cluster.changes().empty());
}

}  // namespace
}  // namespace sorvak
