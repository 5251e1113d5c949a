/*
 * Tests the allocation and replicas actions, which change one setting on the open indices of a
 * list, one chunk of the listing per put_settings request. When asked, they also poll
 * cluster.health between chunks. A FakeTime clock records each requested sleep and advances its
 * own time instantly, so waits and max_wait limits are checked without real delay. Helpers build
 * many indices, two-chunk layouts, nodes tagged with box_type, and closed indices, and read the
 * sent settings back from the recorded calls. error_of turns a construction failure into its
 * message so that tables of options can be compared by text.
 */
#include "support/sim_client.hpp"

#include "sorvak/actions/allocation.hpp"
#include "sorvak/actions/replicas.hpp"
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

// A clock that never really sleeps.
struct FakeTime {
  // Seconds as seen by the action; sleeps holds each sleep it asked for, in order.
  double now = 0;
  std::vector<int64_t> sleeps;
  // The sleeper adds its argument to now. A wait bounded by max_wait therefore ends after a fixed
  // number of sleeps, for example two sleeps of 3 reach 6.
  WaitClock clock() {
    return WaitClock([this] { return now; },
                     [this](int64_t s) {
                       sleeps.push_back(s);
                       now += s;
                     });
  }
};

void add_many(SimCluster& cluster, int n) {
  // The names are zero-padded to six digits (i = 7 gives logs-000007), so they sort in numeric
  // order.
  for (int i = 0; i < n; ++i) cluster.add(fmt::format("logs-{:06}", i));
}

// 400 indices, two chunks of the listing: `first` shapes those of the first chunk, `second`
// those of the second. Moved or new copies take one health poll to settle.
void add_two_chunks(SimCluster& cluster, const std::function<void(SimIndex&)>& first,
                    const std::function<void(SimIndex&)>& second) {
  Names names;
  for (int i = 0; i < 400; ++i) names.push_back(fmt::format("logs-{:06}", i));
  // The split must come out as two chunks so that first and second shape exactly the indices of
  // the action's two requests.
  const auto chunks = chunk_index_list(names);
  ASSERT_EQ(chunks.size(), 2u);
  for (size_t c = 0; c < chunks.size(); ++c)
    for (const auto& name : chunks[c]) {
      SimIndex ix;
      ix.name = name;
      (c == 0 ? first : second)(ix);
      cluster.add(ix);
    }
  cluster.with("behaviour", Object{{"relocation_polls", 1}});
}

// Data nodes, each with a box_type attribute.
Array data_nodes(const std::vector<std::pair<std::string, std::string>>& name_box) {
  // Each node has data roles and a box_type attribute, which allocation rules on box_type are
  // matched against.
  Array nodes;
  for (const auto& [name, box] : name_box)
    nodes.push_back(Object{{"name", name},
                           {"roles", Array{"master", "data_hot", "data_content"}},
                           {"attributes", Object{{"box_type", box}}}});
  return nodes;
}

void add_closed(SimCluster& cluster, const std::string& name) {
  SimIndex ix;
  ix.name = name;
  // A closed index, which both actions must leave out of their requests.
  ix.state = "close";
  cluster.add(ix);
}

// The settings of every put_settings, in order.
std::vector<Value> settings_sent(const SimCluster& cluster) {
  std::vector<Value> out;
  for (const auto& c : cluster.client->calls)
    if (c.operation == "indices.put_settings") out.push_back(c.args.at("settings"));
  return out;
}

// A build that succeeds returns "no error", which never equals an expected message.
std::string error_of(const std::function<void()>& build) {
  try {
    build();
  } catch (const std::exception& err) {
    return err.what();
  }
  return "no error";
}

TEST(Allocation, ConstructionRefusesMissingKeyAndUnknownType) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  struct Row {
    Object options;
    const char* message;
  };
  // A missing key and an empty key give the same message; an unknown allocation_type names itself
  // and the allowed values.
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
  // A failed construction sends no change.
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
    SimCluster cluster;
    // The 600 open indices split into three chunks, so three put_settings requests are expected.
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
    // Without wait_for_completion, no health poll is made.
    EXPECT_EQ(cluster.client->count("cluster.health"), 0u);
  }
}

TEST(Allocation, WaitsAfterEachChunkUntilNothingRelocates) {
  // The first chunk's indices sit on the hot node and move; the second's are already warm.
  SimCluster cluster;
  cluster.with("nodes", data_nodes({{"hot-1", "hot"}, {"warm-1", "warm"}}));
  const auto pinned = [](const char* box) {
    return [box](SimIndex& ix) {
      ix.routing = Object{{"allocation", Object{{"require", Object{{"box_type", box}}}}}};
    };
  };
  add_two_chunks(cluster, pinned("hot"), pinned("warm"));
  IndexList list(cluster.client);
  FakeTime time;
  Allocation action(list,
                    Options(Object{{"key", "box_type"}, {"value", "warm"},
                                   {"wait_for_completion", true}, {"wait_interval", 5}}),
                    time.clock());
  action.do_action();
  // First chunk: the setting is sent, then a poll finds relocation still going, a sleep of
  // wait_interval, then a poll finds it settled. The second chunk is already warm, so one poll
  // suffices.
  EXPECT_EQ(cluster.changes(), (Names{"indices.put_settings", "cluster.health", "cluster.health",
                                      "indices.put_settings", "cluster.health"}));
  EXPECT_EQ(time.sleeps, (std::vector<int64_t>{5}));
}

TEST(Allocation, DryRunShowsTheSettingAndMarksClosed) {
  SimCluster cluster;
  cluster.add("a");
  add_closed(cluster, "b");
  IndexList list(cluster.client);
  LogCapture logs;
  Allocation(list, Options(Object{{"key", "box_type"}, {"value", "warm"}})).do_dry_run();
  EXPECT_TRUE(logs.has("DRY-RUN: allocation: a with arguments: {'settings': "
                       "{'index.routing.allocation.require.box_type': 'warm'}}"));
  // The closed index is still reported, marked CLOSED, though a real run leaves it out.
  EXPECT_TRUE(logs.contains("DRY-RUN: allocation: b (CLOSED) with arguments: "));
  EXPECT_TRUE(cluster.changes().empty());
}

TEST(Replicas, ConstructionNeedsACount) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  EXPECT_EQ(error_of([&] { Replicas(list, Options()); }), "Missing value for \"count\"");
  // A null count is refused like a missing one, while 0 is a valid count.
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
    // The first chunk's indices get new replicas; the second's have them already.
    SimCluster cluster;
    cluster.with("nodes", data_nodes({{"n-1", "a"}, {"n-2", "a"}, {"n-3", "a"}}));
    // The first chunk gains replicas and must settle; the second already has the target count.
    add_two_chunks(
        cluster, [](SimIndex&) {}, [&](SimIndex& ix) { ix.replicas = row.count; });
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
  // One data node: the new replicas have nowhere to go and the cluster stays yellow.
  SimCluster cluster;
  // With one data node the replicas cannot be placed, so health never turns green. Polls at 0, 3
  // and 6 seconds exceed max_wait 6 after two sleeps of 3.
  cluster.with("nodes", data_nodes({{"only-1", "a"}}));
  add_many(cluster, 400);
  IndexList list(cluster.client);
  // The same split as the action's, so the expected progress count matches its first chunk.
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
  // The failed wait stops the run before the second chunk is sent.
  EXPECT_EQ(cluster.targets("indices.put_settings").size(), 1u);
}

TEST(Replicas, ClosedOnlyIsNoIndicesAndDryRunShowsCount) {
  SimCluster cluster;
  add_closed(cluster, "a");
  IndexList list(cluster.client);
  {
    LogCapture logs;
    // A dry run lists the closed index with the count even though there is nothing open to change.
    Replicas(list, Options(Object{{"count", 2}})).do_dry_run();
    EXPECT_TRUE(logs.has("DRY-RUN: replicas: a (CLOSED) with arguments: {'count': 2}"));
  }
  // With only a closed index there is nothing open to change, so the real run fails with NoIndices
  // and sends nothing.
  EXPECT_THROW(Replicas(list, Options(Object{{"count", 2}})).do_action(), NoIndices);
  EXPECT_TRUE(cluster.changes().empty());
}

}  // namespace
}  // namespace sorvak
