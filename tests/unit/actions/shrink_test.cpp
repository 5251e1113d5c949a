/*
 * Tests the Shrink action against a simulated cluster. Each test builds a ShrinkCluster, wraps its
 * client in an IndexList, and builds Shrink from shrink_opts and fast_clock. It then runs
 * do_dry_run or do_action and reads back the requests recorded in client->calls through changes,
 * shrinks and put, plus the log lines through LogCapture. Because changes keeps request order, the
 * tests check the order: pin the source to a node, set the write block, shrink, then put back what
 * was set or delete. That order holds on success, on failure and when a stop is requested.
 */
#include "support/sim_client.hpp"

#include "sorvak/actions/shrink.hpp"
#include "sorvak/connection/stop_aware_client.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <csignal>
#include <map>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;

// Options as the validator leaves them: shrink_node is required, and these tests gather the
// shards on the node the action picks unless a row names one.
Options shrink_opts(Object given = {}) {
  // The default is filled in only when the row gave no shrink_node, so tests that name a node keep
  // their own.
  if (!given.contains("shrink_node")) given["shrink_node"] = "DETERMINISTIC";
  return Options(std::move(given));
}

// One simulated node. The roles decide whether it counts as a data node, and avail is the disk
// space the node choice and the space check read.
struct FakeNode {
  std::string id, name;
  std::vector<std::string> roles;
  int64_t avail;  // available disk, in bytes
};

// A cluster of two data nodes (data-b has the most room) whose moved copies and new shrink
// targets settle after one poll.
struct ShrinkCluster : SimCluster {
  // data-b has 5,000,000 bytes available against 1,000,000 for data-a, so the deterministic choice
  // lands on data-b. That is why the expected changes pin 'data-b'.
  ShrinkCluster() {
    nodes({{"id-a", "data-a", {"data_hot", "data_content"}, 1000000},
           {"id-b", "data-b", {"data_hot", "data_content"}, 5000000}});
    // Each relocation and each recovery of a new target settles after one health poll instead of
    // at once.
    with("behaviour", Object{{"relocation_polls", 1}, {"recovery_polls", 1}});
  }

  // Replaces the whole node list, so a test calling it after construction drops data-a and data-b.
  void nodes(const std::vector<FakeNode>& list) {
    Array out;
    for (const auto& n : list) {
      Array roles;
      for (const auto& r : n.roles) roles.emplace_back(r);
      // Total is always 10,000,000 bytes above avail, while free and available both equal avail.
      // Only avail varies between rows.
      const int64_t total = n.avail + 10000000;
      out.push_back(Object{{"name", n.name},
                           {"id", n.id},
                           {"roles", roles},
                           {"disk", Object{{"total", total}, {"free", n.avail}, {"available", n.avail}}}});
    }
    with("nodes", out);
  }

  // An index without replicas; `settings` are its own, dotted.
  ShrinkCluster& index(const std::string& name, int shards, int64_t primary_size = 1000,
                       std::vector<std::string> aliases = {}, int64_t docs = 0,
                       Object settings = {}) {
    SimIndex ix;
    ix.name = name;
    ix.shards = shards;
    ix.size = primary_size;
    ix.docs = docs;
    ix.aliases = std::move(aliases);
    ix.settings = std::move(settings);
    // Returns the cluster so calls chain, as in index("a-1", 4).index("a-2", 4).
    add(std::move(ix));
    return *this;
  }

  // Moved copies and new targets settle at once, and every health poll answers green whatever
  // the shards do: for tests about what the action reads of one index's shards.
  void health_always_green() {
    // Resets the settle counts to zero, overriding the one poll the constructor set.
    client->sim("PUT", "/_sim/config", R"({"relocation_polls": 0, "recovery_polls": 0})");
    // A count of -1 applies the fault to every health call, not just the next one.
    fault(R"({"op": "cluster.health", "count": -1, "status": 200,
              "body": {"status": "green", "relocating_shards": 0}})");
  }

  // Keeps only settings puts, shrinks, deletes and alias updates, in request order, so health
  // polls and reads never appear. One put_settings becomes a single entry of space-joined
  // key=value pairs, with values in literal form: 'data-b', True, None. A combined restore
  // therefore shows as one entry.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : client->calls) {
      if (c.operation == "indices.put_settings") {
        std::string change;
        for (const auto& setting : c.args.at("settings").as_object()) {
          if (!change.empty()) change += " ";
          change.append(setting.key()).append("=").append(literal(setting.value()));
        }
        out.push_back(change);
      } else if (c.operation == "indices.shrink" || c.operation == "indices.delete" ||
                 c.operation == "indices.update_aliases") {
        out.push_back(c.operation);
      }
    }
    return out;
  }

  // The arguments of every shrink sent.
  std::vector<Object> shrinks() const {
    std::vector<Object> out;
    for (const auto& c : client->calls)
      if (c.operation == "indices.shrink") out.push_back(c.args);
    return out;
  }

  // The last settings sent for each index.
  std::map<std::string, Object> put() const {
    std::map<std::string, Object> out;
    for (const auto& c : client->calls)
      if (c.operation == "indices.put_settings")
        out[std::string(c.args.at("index").as_string())] = c.args.at("settings").as_object();
    return out;
  }
};

// Both lambdas share one counter through the shared_ptr, and a sleep only adds to it. Waits
// bounded by max_wait therefore end immediately, in simulated seconds.
WaitClock fast_clock() {
  auto now = std::make_shared<double>(0);
  return WaitClock([now] { return *now; }, [now](int64_t s) { *now += s; });
}

// Each row rebuilds the cluster with its own nodes and runs only a dry run, so the node choice is
// read from the log line. An empty chosen name makes that line read shrink node: "".
TEST(Shrink, DeterministicNodeChoice) {
  struct Row {
    const char* name;
    std::vector<FakeNode> nodes;
    Object filters;
    const char* chosen;  // "" when none qualifies
  };
  // Roles such as data_hot make a data node. The rows show that data_cold does not count while
  // data_warm does, and that master eligibility excludes a node unless permit_masters is set.
  const std::vector<std::string> data{"data_hot"};
  const Row rows[] = {
      {"most free space wins", {{"1", "n1", data, 10000}, {"2", "n2", data, 90000}}, {}, "n2"},
      {"a tie goes to the node met first",
       {{"1", "n1", data, 90000}, {"2", "n2", data, 90000}}, {}, "n1"},
      {"master-eligible data node skipped",
       {{"1", "n1", {"data_hot", "master"}, 90000}, {"2", "n2", data, 50000}}, {}, "n2"},
      {"master-eligible data node chosen with permit_masters",
       {{"1", "n1", {"data_hot", "master"}, 90000}, {"2", "n2", data, 50000}},
       Object{{"permit_masters", true}}, "n1"},
      {"cold-only node is not a data node",
       {{"1", "n1", {"data_cold"}, 90000}, {"2", "n2", {"data_warm"}, 50000}}, {}, "n2"},
      {"excluded node skipped", {{"1", "n1", data, 90000}, {"2", "n2", data, 50000}},
       Object{{"exclude_nodes", Array{"n1"}}}, "n2"},
      {"a full node is never chosen", {{"1", "n1", data, 0}}, {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ShrinkCluster cluster;
    cluster.nodes(row.nodes);
    cluster.index("web-logs", 2, 100);
    IndexList list(cluster.client);
    Shrink action(list, shrink_opts(Object{{"node_filters", row.filters}}), fast_clock());
    LogCapture logs;
    action.do_dry_run();
    EXPECT_TRUE(logs.has(fmt::format("DRY-RUN: Moving shards to shrink node: \"{}\"", row.chosen)));
    // Without a node there is no room: the space check says so.
    EXPECT_EQ(logs.contains("available: 0"), std::string(row.chosen).empty());
    EXPECT_TRUE(cluster.changes().empty());
  }
}

// Two shards of 1000 bytes need 2 x 1000 + 32768 = 34768 bytes. Availability must be strictly
// greater, so 34768 is still refused and 34769 passes. The refusal is a warning in the dry run.
TEST(Shrink, FreeSpaceMustExceedTwiceThePrimariesWithMargin) {
  struct Row {
    int64_t avail;
    bool refused;
  };
  // required = 2 x 1000 + 32768 = 34768
  const Row rows[] = {{34767, true}, {34768, true}, {34769, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.avail);
    ShrinkCluster cluster;
    // A single node with the plain "data" role replaces the constructor's two.
    cluster.nodes({{"1", "n1", {"data"}, row.avail}});
    cluster.index("web-logs", 2, 1000);
    IndexList list(cluster.client);
    Shrink action(list, shrink_opts(), fast_clock());
    LogCapture logs;
    action.do_dry_run();
    EXPECT_EQ(logs.has(spdlog::level::warn,
                       fmt::format("DRY-RUN: Insufficient space available for 2x the size of index "
                                   "\"web-logs\", shrinking will exceed space available. "
                                   "Required: 34768, available: {}",
                                   row.avail)),
              row.refused);
  }
}

// Each failing pre-check runs in both modes. The dry run warns with a DRY-RUN prefix and still
// logs the shrink it would do, while the real run throws FailedExecution carrying the same
// message. Neither sends a change.
TEST(Shrink, PreChecksWarnInTheDryRunAndFailTheRealRun) {
  struct Row {
    const char* name;
    int shards;
    int64_t target_shards;
    int64_t docs;
    bool target_exists;
    const char* message;
  };
  // Valid targets for 12 shards are its factors below 12, so 5 is refused. Documents must fit at
  // most 2147483519 per target shard, which 2147483520 exceeds by one.
  const Row rows[] = {
      {"factor", 12, 5, 10, false,
       "\"5\" is not a valid factor of 12 shards of index web-logs. Valid values are [1, 2, 3, "
       "4, 6]"},
      {"target exists", 2, 1, 10, true,
       "Target index \"web-logs-shrink\" already exists and is not a complete shrink of "
       "\"web-logs\": it was not shrunk from \"web-logs\""},
      {"too many documents", 2, 1, 2147483520, false,
       "Too many documents (2147483520) to fit in 1 shard(s). Maximum number of docs per shard "
       "is 2147483519"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool dry : {true, false}) {
      ShrinkCluster cluster;
      cluster.index("web-logs", row.shards, 1000, {}, row.docs);
      // An existing web-logs-shrink has no resize source set, so the action reports it was not
      // shrunk from web-logs.
      if (row.target_exists) cluster.index("web-logs-shrink", 1);
      IndexList list(cluster.client);
      Shrink action(list, shrink_opts(Object{{"number_of_shards", row.target_shards}}), fast_clock());
      LogCapture logs;
      if (dry) {
        action.do_dry_run();
        EXPECT_TRUE(logs.has(spdlog::level::warn, std::string("DRY-RUN: ") + row.message));
        EXPECT_TRUE(logs.contains("DRY-RUN: Shrinking index \"web-logs\""));
        EXPECT_TRUE(cluster.changes().empty());
      } else {
        try {
          action.do_action();
          ADD_FAILURE() << "no error";
        } catch (const FailedExecution& err) {
          EXPECT_NE(std::string(err.what()).find(row.message), std::string::npos) << err.what();
        }
        // Nothing was set, so nothing is put back.
        EXPECT_TRUE(cluster.changes().empty());
      }
    }
  }
}

// Prefix "small-" with an empty suffix names the target small-web-logs. The expected body holds
// the shard and replica counts, the codec from extra_settings' "settings", and nulls for the write
// block and the shrink-node pin. The write block is null even though extra_settings also gave
// index.blocks.write true at its top level. Afterwards only the block is put back, the aliases are
// copied, and the source is deleted with its pin still set.
TEST(Shrink, TargetSettingsAreBuiltAtConstruction) {
  ShrinkCluster cluster;
  cluster.index("web-logs", 4, 100, {"logs"});
  IndexList list(cluster.client);
  Shrink action(list,
                shrink_opts(Object{{"number_of_shards", 2},
                               {"number_of_replicas", 0},
                               {"shrink_prefix", "small-"},
                               {"shrink_suffix", ""},
                               {"copy_aliases", true},
                               {"extra_settings",
                                Object{{"settings", Object{{"index.codec", "best_compression"}}},
                                       {"index.blocks.write", true}}}}),
                fast_clock());
  action.do_action();
  ASSERT_EQ(cluster.shrinks().size(), 1u);
  EXPECT_EQ(cluster.shrinks()[0].at("target"), Value("small-web-logs"));
  EXPECT_EQ(cluster.shrinks()[0].at("settings"),
            Value(Object{{"index.number_of_shards", 2},
                         {"index.number_of_replicas", 0},
                         {"index.codec", "best_compression"},
                         {"index.blocks.write", nullptr},
                         {"index.routing.allocation.require._name", nullptr}}));
  EXPECT_EQ(cluster.changes(),
            (std::vector<std::string>{"index.routing.allocation.require._name='data-b'",
                                      "index.blocks.write=True", "indices.shrink",
                                      "index.blocks.write=None", "indices.update_aliases",
                                      "indices.delete"}));
}

TEST(Shrink, ExtraSettingsThatCannotMergeFailConstruction) {
  ShrinkCluster cluster;
  cluster.index("web-logs", 4);
  IndexList list(cluster.client);
  try {
    // A "settings" entry that is a string instead of an object cannot be merged, so the
    // constructor throws ConfigurationError before any request. No clock is passed here.
    Shrink(list, shrink_opts(Object{{"extra_settings", Object{{"settings", "compressed"}}}}));
    ADD_FAILURE() << "no error";
  } catch (const ConfigurationError& err) {
    EXPECT_NE(std::string(err.what()).find("Unable to apply extra settings \"'compressed'\" to "
                                           "shrink body. Exception:"),
              std::string::npos)
        << err.what();
  }
}

// Row one: the source excludes data-b, so after the pin not all shards reach data-b. Only the pin
// is removed, because the block was never set. Row two: a 500 on the shrink leads to one put
// restoring both the block and the pin, with no delete, because no target was made.
TEST(Shrink, FailuresPutBackTheBlockAndPinAndLeaveNoTarget) {
  struct Row {
    const char* name;
    bool pin_misses;
    bool target_green;
    bool shrink_refused;
    std::vector<std::string> changes;
    const char* carries;
  };
  const Row rows[] = {
      {"not every shard on the node: the pin goes, no block was set", true, true, false,
       {"index.routing.allocation.require._name='data-b'",
        "index.routing.allocation.require._name=None"},
       "as not all shards were found on the designated shrink node (data-b)"},
      {"shrink refused: nothing to delete", false, true, true,
       {"index.routing.allocation.require._name='data-b'", "index.blocks.write=True",
        "indices.shrink",
        "index.blocks.write=None index.routing.allocation.require._name=None"},
       "Unable to shrink index \"web-logs\" -- Error:"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ShrinkCluster cluster;
    // An index kept off the shrink node by its own allocation filter: the pin moves nothing.
    cluster.index("web-logs", 4, 1000, {}, 0,
                  row.pin_misses ? Object{{"index.routing.allocation.exclude._name", "data-b"}}
                                 : Object{});
    IndexList list(cluster.client);
    if (row.shrink_refused)
      cluster.fault(R"({"op": "indices.shrink", "status": 500, "type": "illegal_state_exception"})");
    Shrink action(list, shrink_opts(), fast_clock());
    try {
      action.do_action();
      ADD_FAILURE() << "no error";
    } catch (const FailedExecution& err) {
      EXPECT_NE(std::string(err.what()).find(row.carries), std::string::npos) << err.what();
    }
    EXPECT_EQ(cluster.changes(), row.changes);
  }
}

// Settings of a source, as its scenario entry gives them.
Object write_block(const char* value) { return Object{{"index.blocks.write", value}}; }
Object pin(const char* node) { return Object{{"index.routing.allocation.require._name", node}}; }
// Keys of b overwrite those of a.
Object both(Object a, const Object& b) {
  for (const auto& entry : b) a[entry.key()] = entry.value();
  return a;
}

// Rows with delete_after false keep the source, so what was set must be put back. A write block
// the source already had stays, and only the pin is removed. A pin the source already had is
// restored to 'data-a'. A source already pinned to data-b keeps its pin, and its block returns to
// the string 'false' it had.
TEST(Shrink, PutsBackOnlyTheBlockAndPinItSet) {
  struct Row {
    const char* name;
    Object found;  // the source's own settings
    bool delete_after;
    bool shrink_refused;
    std::vector<std::string> changes;
  };
  const Row rows[] = {
      {"operator's block stays after a shrink keeping the source", write_block("true"), false,
       false,
       {"index.routing.allocation.require._name='data-b'", "index.blocks.write=True",
        "indices.shrink", "index.routing.allocation.require._name=None"}},
      {"operator's block stays after a failure, the pin goes", write_block("true"), false, true,
       {"index.routing.allocation.require._name='data-b'", "index.blocks.write=True",
        "indices.shrink", "index.routing.allocation.require._name=None"}},
      {"operator's own pin comes back after a shrink", pin("data-a"), false, false,
       {"index.routing.allocation.require._name='data-b'", "index.blocks.write=True",
        "indices.shrink", "index.blocks.write=None",
        "index.routing.allocation.require._name='data-a'"}},
      {"operator's own pin comes back after a failure", pin("data-a"), false, true,
       {"index.routing.allocation.require._name='data-b'", "index.blocks.write=True",
        "indices.shrink",
        "index.blocks.write=None index.routing.allocation.require._name='data-a'"}},
      {"a pin already on the shrink node and an explicit false block", 
       both(pin("data-b"), write_block("false")), false, false,
       {"index.routing.allocation.require._name='data-b'", "index.blocks.write=True",
        "indices.shrink", "index.blocks.write='false'"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ShrinkCluster cluster;
    cluster.index("web-logs", 4, 1000, {}, 0, row.found);
    IndexList list(cluster.client);
    if (row.shrink_refused)
      cluster.fault(R"({"op": "indices.shrink", "status": 500, "type": "illegal_state_exception"})");
    Shrink action(list, shrink_opts(Object{{"delete_after", row.delete_after}}), fast_clock());
    if (row.shrink_refused)
      EXPECT_THROW(action.do_action(), FailedExecution);
    else
      action.do_action();
    EXPECT_EQ(cluster.changes(), row.changes);
  }
}

TEST(Shrink, StopMidShrinkPutsBackTheSourceSettingsAndSendsNothingElse) {
  ShrinkCluster cluster;
  cluster.index("a-1", 4).index("a-2", 4);
  StopRequest stop;
  // The signal comes while the shrink is on its way; the cluster still makes the target.
  cluster.client->before_each = [&](const testing::SimClient::Call& call) {
    if (call.operation == "indices.shrink") stop.request(SIGTERM);
  };
  // Only the stop-aware wrapper sees the stop request. After the stop, the restore of a-1 must be
  // the last request, and the target made by the shrink is left in place, not deleted.
  IndexList list(stop_aware(cluster.client, stop));
  Shrink action(list, shrink_opts(), fast_clock());
  LogCapture logs;
  EXPECT_THROW(action.do_action(), FailedExecution);
  EXPECT_EQ(cluster.changes(),
            (std::vector<std::string>{"index.routing.allocation.require._name='data-b'",
                                      "index.blocks.write=True", "indices.shrink",
                                      "index.blocks.write=None "
                                      "index.routing.allocation.require._name=None"}));
  // The restore is the last request: no health poll, no target check, nothing for a-2.
  EXPECT_EQ(cluster.client->calls.back().operation, "indices.put_settings");
  EXPECT_EQ(cluster.client->calls.back().args.at("index"), Value("a-1"));
  EXPECT_TRUE(cluster.exists("a-1-shrink"));
  EXPECT_FALSE(logs.contains("Deleting target index"));
}

// A target from an earlier run counts as done only if its resize source is the index, it holds as
// many documents, and all its shards have started. Otherwise, a-1 fails and keeps its settings,
// while a-2 is still shrunk and deleted.
TEST(Shrink, TargetLeftByAnEarlierRun) {
  struct Row {
    const char* name;
    const char* made_from;
    int64_t target_docs;
    bool target_started;
    const char* gap;  // nullptr: a complete shrink, taken as done
  };
  const Row rows[] = {
      {"complete: taken as done", "a-1", 100, true, nullptr},
      {"made from another index", "a-9", 100, true, "it was not shrunk from \"a-1\""},
      {"fewer documents", "a-1", 40, true, "it holds 40 documents, the source 100"},
      {"still recovering", "a-1", 100, false, "not all of its shards have started"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (bool dry : {true, false}) {
      ShrinkCluster cluster;
      cluster.index("a-1", 4, 1000, {}, 100).index("a-2", 4);
      SimIndex target;
      target.name = "a-1-shrink";
      target.docs = row.target_docs;
      target.settings = Object{{"index.resize.source.name", row.made_from}};
      // A target still recovering: its primary not yet started.
      if (!row.target_started) target.extra["allocation"] = Object{{"0", Array{nullptr}}};
      cluster.add(target);
      // The list is given the two source names, so a-1-shrink itself is not among the selected
      // indices.
      IndexList list(cluster.client, "a-1,a-2");
      cluster.health_always_green();
      // A target that never settles is what keeps the still-recovering row from being judged
      // started.
      if (!row.target_started)
        cluster.fault(R"({"kind": "relocation_never_settles", "index": "a-1-shrink"})");
      Shrink action(list, shrink_opts(), fast_clock());
      LogCapture logs;
      const std::string complete =
          "Target index \"a-1-shrink\" already exists as a complete shrink of \"a-1\"; taken "
          "as done";
      const std::string incomplete = row.gap ? fmt::format("Target index \"a-1-shrink\" already "
                                                           "exists and is not a complete shrink "
                                                           "of \"a-1\": {}",
                                                           row.gap)
                                             : "";
      if (dry) {
        action.do_dry_run();
        if (row.gap)
          EXPECT_TRUE(logs.has(spdlog::level::warn, "DRY-RUN: " + incomplete));
        else
          EXPECT_TRUE(logs.has(spdlog::level::info, "DRY-RUN: " + complete));
        EXPECT_TRUE(logs.has("DRY-RUN: Deleting source index \"a-1\""));
        EXPECT_TRUE(cluster.changes().empty());
        // The dry-run checks end here, because the assertions below apply only to real runs.
        continue;
      }
      if (row.gap) {
        try {
          action.do_action();
          ADD_FAILURE() << "no error";
        } catch (const FailedExecution& err) {
          // The failure summary counts per index: one of a-1 and a-2 failed.
          EXPECT_NE(std::string(err.what()).find("1 of 2 selected indices were not shrunk: " +
                                                 incomplete),
                    std::string::npos)
              << err.what();
        }
        EXPECT_TRUE(logs.has(spdlog::level::err, incomplete));
        EXPECT_TRUE(cluster.exists("a-1"));
      } else {
        action.do_action();
        EXPECT_TRUE(logs.has(spdlog::level::info, complete));
        // The complete target is taken as the result, so a-1 is deleted under the default
        // delete_after.
        EXPECT_FALSE(cluster.exists("a-1"));
      }
      // The other index is shrunk either way; the one in the way is never touched.
      ASSERT_EQ(cluster.shrinks().size(), 1u);
      EXPECT_EQ(cluster.shrinks()[0].at("index"), Value("a-2"));
      EXPECT_FALSE(cluster.exists("a-2"));
      // Whether a-1's target is complete or not, a-1 itself never receives a settings request.
      EXPECT_EQ(cluster.put().count("a-1"), 0u);
    }
  }
}

// With max_wait 3 and wait_interval 1, the fast clock makes the wait give up at once. The target
// is deleted before the source's block and pin are restored in one put.
TEST(Shrink, TargetThatNeverRecoversIsDeleted) {
  ShrinkCluster cluster;
  cluster.index("web-logs", 4);
  IndexList list(cluster.client);
  Shrink action(list, shrink_opts(Object{{"max_wait", 3}, {"wait_interval", 1}}), fast_clock());
  // Green for the pin and the health check, then never again once the target exists.
  cluster.fault(R"({"kind": "relocation_never_settles", "index": "web-logs-shrink"})");
  LogCapture logs;
  EXPECT_THROW(action.do_action(), FailedExecution);
  EXPECT_TRUE(logs.has(spdlog::level::err,
                       "Deleting target index \"web-logs-shrink\" due to failure to complete "
                       "shrink"));
  EXPECT_EQ(cluster.changes(),
            (std::vector<std::string>{"index.routing.allocation.require._name='data-b'",
                                      "index.blocks.write=True", "indices.shrink",
                                      "indices.delete",
                                      "index.blocks.write=None "
                                      "index.routing.allocation.require._name=None"}));
}

// nodes.stats is called once for two indices, so the named node is checked only once. With
// delete_after false, the second source's pin is put back to null.
TEST(Shrink, NamedNodeIsQualifiedOnceAndKeptWhenNotDeleting) {
  ShrinkCluster cluster;
  cluster.index("a-1", 2).index("a-2", 2);
  IndexList list(cluster.client);
  Shrink action(list, shrink_opts(Object{{"shrink_node", "data-a"}, {"delete_after", false}}),
                fast_clock());
  action.do_action();
  EXPECT_EQ(cluster.client->count("nodes.stats"), 1u);
  EXPECT_EQ(cluster.shrinks().size(), 2u);
  EXPECT_EQ(cluster.client->count("indices.delete"), 0u);
  EXPECT_EQ(cluster.put().at("a-2").at("index.routing.allocation.require._name"), Value(nullptr));
}

// An unknown name and an excluded name both throw FailedExecution, even in the dry run, and no
// shrink is sent.
TEST(Shrink, NamedNodeProblemsFailInBothModes) {
  struct Row {
    const char* node;
    Object filters;
    const char* message;
  };
  const Row rows[] = {
      {"nowhere", {}, "Unable to find node named: \"nowhere\""},
      {"data-a", Object{{"exclude_nodes", Array{"data-a"}}}, "Node \"data-a\" listed for exclusion"},
  };
  for (const auto& row : rows)
    for (bool dry : {true, false}) {
      SCOPED_TRACE(row.message);
      ShrinkCluster cluster;
      cluster.index("web-logs", 2);
      IndexList list(cluster.client);
      Shrink action(list, shrink_opts(Object{{"shrink_node", row.node}, {"node_filters", row.filters}}),
                    fast_clock());
      try {
        dry ? action.do_dry_run() : action.do_action();
        ADD_FAILURE() << "no error";
      } catch (const FailedExecution& err) {
        EXPECT_NE(std::string(err.what()).find(row.message), std::string::npos) << err.what();
      }
      EXPECT_EQ(cluster.client->count("indices.shrink"), 0u);
    }
}

// wait_for_completion false skips the wait after the shrink, but the source is still deleted only
// if the target has recovered. Otherwise, a log line says the source was not deleted and its pin
// is cleared.
TEST(Shrink, WithoutWaitingTheSourceIsDeletedOnlyOnceTheTargetHasRecovered) {
  for (bool recovered : {true, false}) {
    SCOPED_TRACE(recovered ? "target started" : "target still recovering");
    ShrinkCluster cluster;
    cluster.index("web-logs", 4);
    IndexList list(cluster.client);
    Shrink action(list, shrink_opts(Object{{"wait_for_completion", false}, {"delete_after", true}}),
                  fast_clock());
    // The shrink itself is accepted; the health only matters for the checks before it.
    cluster.health_always_green();
    if (!recovered) {
      // One recovery poll together with a target that never settles keeps the target unrecovered
      // when the action checks it.
      cluster.client->sim("PUT", "/_sim/config", R"({"recovery_polls": 1})");
      cluster.fault(R"({"kind": "relocation_never_settles", "index": "web-logs-shrink"})");
    }
    LogCapture logs;
    action.do_action();
    EXPECT_EQ(cluster.client->count("indices.delete"), recovered ? 1u : 0u);
    EXPECT_EQ(logs.contains("Not deleting source index \"web-logs\""), !recovered);
    if (!recovered) {
      EXPECT_EQ(cluster.put().at("web-logs").at("index.routing.allocation.require._name"),
                Value(nullptr));
    }
  }
}

// A one-shard index cannot be shrunk, so it is filtered out, leaving no index and raising
// NoIndices before any change.
TEST(Shrink, OneShardIndicesAreNeverShrunk) {
  ShrinkCluster cluster;
  cluster.index("web-logs", 1);
  IndexList list(cluster.client);
  Shrink action(list, shrink_opts(), fast_clock());
  EXPECT_THROW(action.do_action(), NoIndices);
  EXPECT_TRUE(cluster.changes().empty());
}

}  // namespace
}  // namespace sorvak
