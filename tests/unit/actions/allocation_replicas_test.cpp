#include "actions/state_cluster.hpp"

#include "sorvak/actions/allocation.hpp"
#include "sorvak/actions/replicas.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::FixtureIndex;
using testing::StateCluster;
using Names = std::vector<std::string>;

// A clock that never really sleeps.
struct FakeTime {
  double now = 0;
  std::vector<int64_t> sleeps;
  WaitClock clock() {
    return WaitClock([this] { return now; },
                     [this](int64_t s) {
                       sleeps.push_back(s);
                       now += s;
                     });
  }
};

void add_many(StateCluster& cluster, int n) {
  for (int i = 0; i < n; ++i) cluster.add(fmt::format("logs-{:06}", i));
}

void add_closed(StateCluster& cluster, const std::string& name) {
  FixtureIndex ix;
  ix.name = name;
  ix.state = "close";
  cluster.add(ix);
}

// The settings of every put_settings, in order.
std::vector<Value> settings_sent(const StateCluster& cluster) {
  std::vector<Value> out;
  for (const auto& c : cluster.client->calls)
    if (c.operation == "indices.put_settings") out.push_back(c.args.at("settings"));
  return out;
}

std::string error_of(const std::function<void()>& build) {
  try {
    build();
  } catch (const std::exception& err) {
    return err.what();
  }
  return "no error";
}

TEST(Allocation, ConstructionRefusesMissingKeyAndUnknownType) {
  StateCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  struct Row {
    Object options;
    const char* message;
  };
  const Row rows[] = {
      {Object{{"value", "warm"}}, "No value for \"key\" provided"},
      {Object{{"key", ""}, {"value", "warm"}}, "No value for \"key\" provided"},
      {Object{{"key", "box_type"}, {"value", "warm"}, {"allocation_type", "avoid"}},
       "avoid is an invalid allocation_type.  Must be one of \"require\", \"include\", "
       "\"exclude\"."},
  };
  for (const auto& row : rows)
    EXPECT_EQ(error_of([&] { Allocation(list, Options(row.options)); }), row.message);
  EXPECT_THROW(Allocation(list, Options(Object{{"value", "warm"}})), MissingArgument);
  EXPECT_THROW(Allocation(list, Options(Object{{"key", "k"}, {"allocation_type", "x"}})),
               InvalidValueError);
  EXPECT_TRUE(cluster.changes().empty());
}

TEST(Allocation, SendsTheSettingPerChunkOfOpenIndicesOnly) {
  struct Row {
    const char* name;
    Object options;
    Value expected;
  };
  const Row rows[] = {
      {"exclude",
       Object{{"key", "box_type"}, {"value", "warm"}, {"allocation_type", "exclude"}},
       Object{{"index.routing.allocation.exclude.box_type", "warm"}}},
      {"a null value is sent as null",
       Object{{"key", "box_type"}, {"value", nullptr}},
       Object{{"index.routing.allocation.require.box_type", nullptr}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StateCluster cluster;
    add_many(cluster, 600);
    add_closed(cluster, "closed-1");
    IndexList list(cluster.client);
    Allocation action(list, Options(row.options));
    action.do_action();
    const auto sent = settings_sent(cluster);
    ASSERT_EQ(sent.size(), 3u);
    for (const auto& s : sent) EXPECT_EQ(s, row.expected);
    for (const auto& t : cluster.targets("indices.put_settings"))
      EXPECT_EQ(t.find("closed-1"), std::string::npos);
    EXPECT_EQ(cluster.client->count("cluster.health"), 0u);
  }
}

TEST(Allocation, WaitsAfterEachChunkUntilNothingRelocates) {
  StateCluster cluster;
  add_many(cluster, 400);  // two chunks
  cluster.health = {Object{{"status", "green"}, {"relocating_shards", 2}},
                    Object{{"status", "green"}, {"relocating_shards", 0}}};
  IndexList list(cluster.client);
  FakeTime time;
  Allocation action(list,
                    Options(Object{{"key", "box_type"}, {"value", "warm"},
                                   {"wait_for_completion", true}, {"wait_interval", 5}}),
                    time.clock());
  action.do_action();
  EXPECT_EQ(cluster.changes(), (Names{"indices.put_settings", "cluster.health", "cluster.health",
                                      "indices.put_settings", "cluster.health"}));
  EXPECT_EQ(time.sleeps, (std::vector<int64_t>{5}));
}

TEST(Allocation, DryRunShowsTheSettingAndMarksClosed) {
  StateCluster cluster;
  cluster.add("a");
  add_closed(cluster, "b");
  IndexList list(cluster.client);
  LogCapture logs;
  Allocation(list, Options(Object{{"key", "box_type"}, {"value", "warm"}})).do_dry_run();
  EXPECT_TRUE(logs.has("DRY-RUN: allocation: a with arguments: {'settings': "
                       "{'index.routing.allocation.require.box_type': 'warm'}}"));
  EXPECT_TRUE(logs.contains("DRY-RUN: allocation: b (CLOSED) with arguments: "));
  EXPECT_TRUE(cluster.changes().empty());
}

TEST(Replicas, ConstructionNeedsACount) {
  StateCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  EXPECT_EQ(error_of([&] { Replicas(list, Options()); }), "Missing value for \"count\"");
  EXPECT_THROW(Replicas(list, Options(Object{{"count", nullptr}})), MissingArgument);
  EXPECT_NO_THROW(Replicas(list, Options(Object{{"count", 0}})));
}

TEST(Replicas, WaitsForGreenAfterEachChunkUnlessTheCountIsZero) {
  struct Row {
    const char* name;
    int count;
    Names changes;
  };
  const Row rows[] = {
      {"count 2 over two chunks: request, wait, request, wait", 2,
       {"indices.put_settings", "cluster.health", "cluster.health", "indices.put_settings",
        "cluster.health"}},
      {"count 0 never waits", 0, {"indices.put_settings", "indices.put_settings"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StateCluster cluster;
    add_many(cluster, 400);
    cluster.health = {Object{{"status", "yellow"}, {"relocating_shards", 0}},
                      Object{{"status", "green"}, {"relocating_shards", 0}}};
    IndexList list(cluster.client);
    FakeTime time;
    Replicas action(list, Options(Object{{"count", row.count}, {"wait_for_completion", true}}),
                    time.clock());
    action.do_action();
    EXPECT_EQ(cluster.changes(), row.changes);
    for (const auto& s : settings_sent(cluster))
      EXPECT_EQ(s, Value(Object{{"number_of_replicas", row.count}}));
  }
}

TEST(Replicas, WaitPastMaxWaitFailsAndSendsNoFurtherChunk) {
  StateCluster cluster;
  add_many(cluster, 400);
  cluster.health = {Object{{"status", "yellow"}, {"relocating_shards", 0}}};
  IndexList list(cluster.client);
  const auto chunks = chunk_index_list(list.indices());
  FakeTime time;
  Replicas action(list,
                  Options(Object{{"count", 1}, {"wait_for_completion", true},
                                 {"wait_interval", 3}, {"max_wait", 6}}),
                  time.clock());
  try {
    action.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    const std::string text = err.what();
    EXPECT_NE(text.find("Action \"replicas\" failed to complete in the max_wait period of 6 seconds"),
              std::string::npos)
        << text;
    // The first chunk's replicas were changed; only the wait for them failed.
    EXPECT_NE(text.find(fmt::format("{} of 400 selected indices updated", chunks[0].size())),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(time.sleeps, (std::vector<int64_t>{3, 3}));
  EXPECT_EQ(cluster.targets("indices.put_settings").size(), 1u);
}

TEST(Replicas, ClosedOnlyIsNoIndicesAndDryRunShowsCount) {
  StateCluster cluster;
  add_closed(cluster, "a");
  IndexList list(cluster.client);
  {
    LogCapture logs;
    Replicas(list, Options(Object{{"count", 2}})).do_dry_run();
    EXPECT_TRUE(logs.has("DRY-RUN: replicas: a (CLOSED) with arguments: {'count': 2}"));
  }
  EXPECT_THROW(Replicas(list, Options(Object{{"count", 2}})).do_action(), NoIndices);
  EXPECT_TRUE(cluster.changes().empty());
}

}  // namespace
}  // namespace sorvak
