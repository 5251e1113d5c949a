/*
 * Tests for the ClusterRouting action against a fake client whose answers are set per operation
 * with on() and whose calls are recorded. Construction is checked first: the option combinations
 * it refuses and the exact messages it gives. Then do_action is checked for the one transient
 * setting it sends and for health polling, which happens only with wait_for_completion. Waiting
 * runs on a WaitClock made from a fake time value and a sleep that advances it, so max_wait is
 * reached with no real delay. Dry run must log its plan and send nothing.
 */
#include "support/fake_client.hpp"

#include "sorvak/actions/cluster_routing.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace sorvak {
namespace {

using testing::FakeClient;

// Fixes setting to "enable". Entries in extra are copied in after the defaults and replace any key
// of the same name.
Object routing(const char* type, const char* value, Object extra = {}) {
  Object o{{"routing_type", type}, {"setting", "enable"}, {"value", value}};
  for (const auto& kv : extra) o[kv.key()] = kv.value();
  return o;
}

TEST(ClusterRouting, ConstructionRefusesBadCombinations) {
  struct Row {
    Object options;
    const char* message;
  };
  // Each row pairs a refused option set with the exact text its InvalidValueError must carry.
  const Row rows[] = {
      {Object{{"routing_type", "allocation"}, {"setting", "disable"}, {"value", "all"}},
       "Invalid value for \"setting\": disable."},
      {routing("allocation", "replicas"),
       "Invalid \"value\": replicas with \"routing_type\":allocation."},
      {routing("rebalance", "new_primaries"),
       "Invalid \"value\": new_primaries with \"routing_type\": rebalance."},
      {routing("shuffle", "all"), "Invalid value for \"routing_type\":shuffle."},
  };
  auto client = std::make_shared<FakeClient>();
  for (const auto& row : rows) {
    try {
      ClusterRouting(client, Options(row.options));
      ADD_FAILURE() << "no error for " << row.message;
    } catch (const InvalidValueError& err) {
      EXPECT_STREQ(err.what(), row.message);
    }
  }
  // A null client is refused as a type error. No row may reach the client, so its call record
  // stays empty.
  EXPECT_THROW(ClusterRouting(nullptr, Options(routing("allocation", "all"))), InvalidTypeError);
  EXPECT_TRUE(client->calls.empty());
}

TEST(ClusterRouting, SendsOneTransientSettingAndWaitsOnlyWhenAsked) {
  struct Row {
    const char* name;
    bool wait;
    size_t health_polls;
  };
  const Row rows[] = {{"no wait", false, 0}, {"waits until nothing relocates", true, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = std::make_shared<FakeClient>();
    client->on("cluster.put_settings", Value(Object{{"acknowledged", true}}));
    // The first poll reports 3 relocating shards and every later poll 0, because the last value
    // stays in the deque. So the waiting row expects exactly two polls.
    std::deque<int> relocating{3, 0};
    client->on("cluster.health", [&](const Object&) -> Value {
      const int n = relocating.front();
      if (relocating.size() > 1) relocating.pop_front();
      return Object{{"status", "green"}, {"relocating_shards", n}};
    });
    double now = 0;
    // Reading the time returns now and sleeping s seconds adds s to it, so waits cost no real
    // time.
    WaitClock clock([&] { return now; }, [&](int64_t s) { now += s; });
    ClusterRouting action(
        client, Options(routing("allocation", "none", Object{{"wait_for_completion", row.wait}})),
        clock);
    LogCapture logs;
    action.do_action();
    ASSERT_GE(client->calls.size(), 1u);
    EXPECT_EQ(client->calls[0].operation, "cluster.put_settings");
    // routing_type allocation with value none becomes the single transient key
    // cluster.routing.allocation.enable set to "none".
    EXPECT_EQ(client->calls[0].args.at("transient"),
              Value(Object{{"cluster.routing.allocation.enable", "none"}}));
    EXPECT_EQ(client->count("cluster.health"), row.health_polls);
    EXPECT_TRUE(logs.has("Updating cluster settings: {'cluster.routing.allocation.enable': 'none'}"));
  }
}

TEST(ClusterRouting, FailuresBecomeFailedExecution) {
  auto client = std::make_shared<FakeClient>();
  client->on("cluster.put_settings", Value(Object{{"acknowledged", true}}));
  // relocating_shards stays at 1, so waiting never ends. With wait_interval 10 the fake clock
  // passes max_wait 60 and the action fails with the max_wait message.
  client->on("cluster.health", Value(Object{{"status", "green"}, {"relocating_shards", 1}}));
  double now = 0;
  WaitClock clock([&] { return now; }, [&](int64_t s) { now += s; });
  ClusterRouting timed_out(client,
                           Options(routing("rebalance", "all",
                                           Object{{"wait_for_completion", true},
                                                  {"wait_interval", 10},
                                                  {"max_wait", 60}})),
                           clock);
  try {
    timed_out.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    EXPECT_NE(std::string(err.what()).find("Action \"cluster_routing\" failed to complete in the "
                                           "max_wait period of 60 seconds"),
              std::string::npos)
        << err.what();
  }
  // No health key to compare: the documented error, not a crash.
  client->on("cluster.health", Value(Object{{"status", "green"}}));
  ClusterRouting missing_key(
      client, Options(routing("allocation", "all", Object{{"wait_for_completion", true}})),
      clock);
  try {
    missing_key.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    EXPECT_NE(std::string(err.what()).find("Key \"relocating_shards\" not in cluster health output"),
              std::string::npos)
        << err.what();
  }
}

TEST(ClusterRouting, DryRunSendsNothing) {
  auto client = std::make_shared<FakeClient>();
  LogCapture logs;
  // rebalance with replicas is a valid pair, unlike allocation with replicas, which construction
  // refuses.
  ClusterRouting(client, Options(routing("rebalance", "replicas"))).do_dry_run();
  EXPECT_TRUE(logs.has("DRY-RUN MODE.  No changes will be made."));
  EXPECT_TRUE(logs.has("DRY-RUN: Update cluster routing transient settings: "
                       "{'cluster.routing.rebalance.enable': 'replicas'}"));
  EXPECT_TRUE(client->calls.empty());
}

}  // namespace
}  // namespace sorvak
