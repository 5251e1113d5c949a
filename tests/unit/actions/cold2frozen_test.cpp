/*
 * Tests for the Cold2Frozen action. It mounts a cold snapshot-backed index again as a partial
 * mount named "partial-" plus the original name, moves the aliases onto the mount, and deletes the
 * original. MountCluster plays the cluster: install() answers each operation from the shared
 * indices map, order list and roles. Its changing answers (mount, alias update, delete) edit that
 * state, so later reads see their effect. changes() keeps only those three operations in call
 * order, so a test can show nothing was changed. Tests replace single answers with client->on
 * after install() to inject failures, then check the error text and what the cluster still holds.
 */
#include "support/fake_client.hpp"

#include "sorvak/actions/cold2frozen.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

namespace sorvak {
namespace {

using testing::FakeClient;

// A cluster of mounted indices: each one's settings, aliases and whether a change to it fails.
struct MountCluster {
  struct Mounted {
    Object settings;  // index-level settings
    std::set<std::string> aliases;
  };
  std::shared_ptr<FakeClient> client = std::make_shared<FakeClient>();
  // indices holds each index's state by name, while order keeps the listing order for cat.indices.
  // add and the delete answer update both together.
  std::map<std::string, Mounted> indices;
  std::vector<std::string> order;
  // Roles of the single node n1 as nodes.info reports them; the default tier preference sent with
  // the mount is derived from them.
  std::vector<std::string> roles{"data_cold", "data_warm", "master"};
  // Deleting any name in this set throws a 403 cluster_block_exception, and the index stays in
  // place.
  std::set<std::string> refuse_delete;
  bool mount_as_full = false;  // the mount answers, but the new index is not partial

  // Settings of an index mounted from snap-1 in repo. partial is the string "true" or "false", and
  // it decides whether an index counts as already in the frozen tier.
  static Object snapshot_settings(const std::string& name, bool partial) {
    return Object{{"store", Object{{"snapshot", Object{{"repository_name", "repo"},
                                                       {"snapshot_name", "snap-1"},
                                                       {"index_name", name},
                                                       {"partial", partial ? "true" : "false"}}}}}};
  }

  // Appends to order and sets the map entry, so cat.indices lists indices in the order they were
  // added.
  void add(const std::string& name, Object settings, std::set<std::string> aliases = {}) {
    order.push_back(name);
    indices[name] = {std::move(settings), std::move(aliases)};
  }

  static std::string arg(const Object& args, const char* key) {
    return std::string(args.at(key).as_string());
  }

  // Aliases are answered as alias name mapped to an empty object, which the dry-run log shows as
  // {'a': {}}.
  Object aliases_of(const std::string& name) {
    Object out;
    for (const auto& a : indices.at(name).aliases) out[a] = Object{};
    return out;
  }

  void install() {
    // Every index is listed as open, whatever its settings.
    client->on("cat.indices", [this](const Object&) -> Value {
      Array rows;
      for (const auto& n : order) rows.push_back(Object{{"index", n}, {"status", "open"}});
      return rows;
    });
    client->on("nodes.info", [this](const Object&) -> Value {
      return Object{{"nodes", Object{{"n1", Object{{"roles", to_array(roles)}}}}}};
    });
    client->on("indices.get_settings", [this](const Object& args) -> Value {
      const std::string n = arg(args, "index");
      // The stored settings are nested under the index name, then settings, then index.
      return Object{{n, Object{{"settings", Object{{"index", indices.at(n).settings}}}}}};
    });
    client->on("indices.get_alias", [this](const Object& args) -> Value {
      const std::string n = arg(args, "index");
      return Object{{n, Object{{"aliases", aliases_of(n)}}}};
    });
    client->on("indices.get", [this](const Object& args) -> Value {
      const std::string n = arg(args, "index");
      // A name with no entry answers not found, which is the case the failed-mount test meets when
      // no mount was made.
      if (!indices.count(n)) throw testing::not_found(n);
      return Object{{n, Object{{"settings", Object{{"index", indices.at(n).settings}}},
                               {"aliases", aliases_of(n)}}}};
    });
    // The mount adds renamed_index with snapshot settings naming the source index; it is partial
    // unless mount_as_full is set.
    client->on("searchable_snapshots.mount", [this](const Object& args) -> Value {
      add(arg(args, "renamed_index"),
          snapshot_settings(arg(args, "index"), !mount_as_full));
      return Object{{"accepted", true}};
    });
    client->on("indices.update_aliases", [this](const Object& args) -> Value {
      for (const auto& entry : args.at("actions").as_array()) {
        const auto& e = entry.as_object();
        // An entry without "add" is read as a remove.
        const bool add = e.contains("add");
        const auto& body = e.at(add ? "add" : "remove").as_object();
        auto& aliases = indices.at(arg(body, "index")).aliases;
        if (add) aliases.insert(arg(body, "alias"));
        else aliases.erase(arg(body, "alias"));
      }
      return Object{{"acknowledged", true}};
    });
    client->on("indices.delete", [this](const Object& args) -> Value {
      const std::string n = arg(args, "index");
      if (refuse_delete.count(n))
        throw ClusterRequestError("blocked", 403, "cluster_block_exception", Value());
      indices.erase(n);
      // The name also leaves order, so the next listing no longer shows it.
      order.erase(std::find(order.begin(), order.end(), n));
      return Object{{"acknowledged", true}};
    });
  }

  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : client->calls)
      if (c.operation == "searchable_snapshots.mount" || c.operation == "indices.update_aliases" ||
          c.operation == "indices.delete")
        out.push_back(c.operation);
    return out;
  }
};

TEST(Cold2Frozen, MountsPartialMovesAliasesAndDeletesTheColdIndex) {
  MountCluster cluster;
  cluster.add("web-logs", MountCluster::snapshot_settings("web-logs", false), {"a", "b"});
  cluster.install();
  IndexList list(cluster.client);
  Cold2Frozen action(list, Options());
  LogCapture logs;
  action.do_action();

  // The order matters: the aliases move only after the mount exists, and the original is deleted
  // last.
  ASSERT_EQ(cluster.changes(), (std::vector<std::string>{"searchable_snapshots.mount",
                                                         "indices.update_aliases",
                                                         "indices.delete"}));
  const FakeClient::Call* mount = nullptr;
  const FakeClient::Call* aliases = nullptr;
  for (const auto& c : cluster.client->calls) {
    if (c.operation == "searchable_snapshots.mount") mount = &c;
    if (c.operation == "indices.update_aliases") aliases = &c;
  }
  EXPECT_EQ(mount->args.at("repository"), "repo");
  EXPECT_EQ(mount->args.at("snapshot"), "snap-1");
  EXPECT_EQ(mount->args.at("index"), "web-logs");
  EXPECT_EQ(mount->args.at("renamed_index"), "partial-web-logs");
  // shared_cache storage is what makes the mount partial.
  EXPECT_EQ(mount->args.at("storage"), "shared_cache");
  // No frozen node: the colder tiers present, coldest first.
  EXPECT_EQ(*find_path(mount->args.at("index_settings"),
                       {"routing", "allocation", "include", "_tier_preference"}),
            "data_cold,data_warm");
  // With no ignore_index_settings option, index.refresh_interval is the one setting ignored.
  EXPECT_EQ(mount->args.at("ignore_index_settings"), Value(Array{"index.refresh_interval"}));
  // Two aliases give four entries in one update request, two per alias.
  EXPECT_EQ(aliases->args.at("actions").as_array().size(), 4u);
  EXPECT_FALSE(cluster.indices.count("web-logs"));
  EXPECT_EQ(cluster.indices.at("partial-web-logs").aliases, (std::set<std::string>{"a", "b"}));
  EXPECT_TRUE(logs.has("Successfully migrated web-logs to the frozen tier as partial-web-logs"));
}

// Given index_settings are sent exactly as given and no nodes.info is asked, so no tier lookup is
// made. An index with no aliases gets no alias update, only a warning, and is still deleted.
TEST(Cold2Frozen, GivenSettingsAreSentUnchangedAndAnIndexWithoutAliasesOnlyWarns) {
  MountCluster cluster;
  cluster.add("web-logs", MountCluster::snapshot_settings("web-logs", false));
  cluster.install();
  IndexList list(cluster.client);
  const Object given{{"index.number_of_replicas", 0}};
  Cold2Frozen action(list, Options(Object{{"index_settings", given},
                                          {"ignore_index_settings", Array{"a", "b"}}}));
  LogCapture logs;
  action.do_action();
  EXPECT_EQ(cluster.client->count("nodes.info"), 0u);
  EXPECT_EQ(cluster.client->count("indices.update_aliases"), 0u);
  for (const auto& c : cluster.client->calls)
    if (c.operation == "searchable_snapshots.mount") {
      EXPECT_EQ(c.args.at("index_settings"), Value(given));
      EXPECT_EQ(c.args.at("ignore_index_settings"), Value(Array{"a", "b"}));
    }
  EXPECT_TRUE(logs.has(spdlog::level::warn, "No aliases associated with index web-logs"));
  EXPECT_FALSE(cluster.indices.count("web-logs"));
}

// Each refusal must come out the same in dry run and real run, with the exact kind and message and
// with no change made.
TEST(Cold2Frozen, RefusesIndicesItCannotMoveInBothModes) {
  struct Row {
    const char* name;
    Object settings;
    const char* kind;
    const char* message;
  };
  Object managed = MountCluster::snapshot_settings("web-logs", false);
  // A lifecycle name in the index settings marks the index as managed by a policy, which the
  // action refuses.
  managed["lifecycle"] = Object{{"name", "cold-policy"}};
  const Row rows[] = {
      {"lifecycle policy", managed, "SorvakException",
       "Index web-logs is associated with an ILM policy"},
      {"already partial", MountCluster::snapshot_settings("web-logs", true),
       "SearchableSnapshotException", "Index is already in frozen tier"},
      {"not a snapshot", Object{{"number_of_shards", "1"}}, "SearchableSnapshotException",
       "Index not a mounted searchable snapshot"},
  };
  for (const auto& row : rows) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (dry ? " dry run" : " real run"));
      MountCluster cluster;
      cluster.add("web-logs", row.settings, {"a"});
      cluster.install();
      IndexList list(cluster.client);
      Cold2Frozen action(list, Options());
      try {
        dry ? action.do_dry_run() : action.do_action();
        ADD_FAILURE() << "no error";
      } catch (const Error& err) {
        EXPECT_STREQ(err.kind(), row.kind);
        EXPECT_STREQ(err.what(), row.message);
      }
      EXPECT_TRUE(cluster.changes().empty());
    }
  }
}

// a-1 moves first. a-2 is already partial and stops the action, so a-3 is never reached, and a-1's
// finished move is not undone.
TEST(Cold2Frozen, StopsAtTheFirstIndexItCannotMoveKeepingEarlierMoves) {
  MountCluster cluster;
  cluster.add("a-1", MountCluster::snapshot_settings("a-1", false), {"x"});
  cluster.add("a-2", MountCluster::snapshot_settings("a-2", true), {"y"});
  cluster.add("a-3", MountCluster::snapshot_settings("a-3", false), {"z"});
  cluster.install();
  IndexList list(cluster.client);
  Cold2Frozen action(list, Options());
  EXPECT_THROW(action.do_action(), SearchableSnapshotException);
  EXPECT_TRUE(cluster.indices.count("partial-a-1"));
  EXPECT_FALSE(cluster.indices.count("a-1"));
  EXPECT_TRUE(cluster.indices.count("a-3"));
  EXPECT_FALSE(cluster.indices.count("partial-a-3"));
}

// Both rows fail after a successful mount, so the original and the mount both remain and the
// message must say what was left.
TEST(Cold2Frozen, FailuresAfterTheMountSayWhatWasLeft) {
  struct Row {
    const char* name;
    bool refuse_delete;
    bool mount_as_full;
    const char* carries;
  };
  const Row rows[] = {
      {"delete refused", true, false,
       "partial-web-logs is mounted and holds the aliases of web-logs, but web-logs could not "
       "be deleted and is still there."},
      {"mount is not partial", false, true, "Index partial-web-logs not a mounted searchable snapshot"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MountCluster cluster;
    cluster.add("web-logs", MountCluster::snapshot_settings("web-logs", false), {"a"});
    if (row.refuse_delete) cluster.refuse_delete.insert("web-logs");
    // The mount answers as accepted but creates a non-partial index, so the check after the mount
    // fails.
    cluster.mount_as_full = row.mount_as_full;
    cluster.install();
    IndexList list(cluster.client);
    Cold2Frozen action(list, Options());
    try {
      action.do_action();
      ADD_FAILURE() << "no error";
    } catch (const FailedExecution& err) {
      EXPECT_NE(std::string(err.what()).find(row.carries), std::string::npos) << err.what();
    }
    EXPECT_TRUE(cluster.indices.count("web-logs"));
    EXPECT_TRUE(cluster.indices.count("partial-web-logs"));
  }
}

// Whatever makes a read before the mount fail, the index is left as it is and the action
// fails: mounting without its aliases and deleting the original would lose them.
TEST(Cold2Frozen, AFailedReadBeforeTheMountChangesNothing) {
  struct Row {
    const char* what;
    const char* operation;
    std::function<Value(const Object&)> answer;
  };
  const Row rows[] = {
      {"aliases: 500", "indices.get_alias",
       [](const Object&) -> Value {
         throw ClusterApiError("ClusterApiError(500, 'illegal_state_exception')", 500,
                               "illegal_state_exception", Value());
       }},
      {"aliases: time-out", "indices.get_alias",
       [](const Object&) -> Value {
         throw ClusterTransportError("Unable to complete indices.get_alias: timed out",
                                     {"timed out"});
       }},
      {"aliases: not JSON", "indices.get_alias",
       [](const Object&) -> Value {
         throw ClusterTransportError("Unable to parse the cluster's answer to indices.get_alias",
                                     {"answer could not be parsed: syntax error"});
       }},
      {"aliases: wrong shape", "indices.get_alias",
       [](const Object&) -> Value { return Object{{"something", "else"}}; }},
      {"aliases: 413", "indices.get_alias",
       [](const Object&) -> Value {
         throw ClusterTransportError("The request of indices.get_alias was too large",
                                     {"413", "HTTP 413 Payload Too Large"});
       }},
      {"settings: 500", "indices.get_settings",
       [](const Object&) -> Value {
         throw ClusterApiError("ClusterApiError(500, 'illegal_state_exception')", 500,
                               "illegal_state_exception", Value());
       }},
      {"tiers: time-out", "nodes.info",
       [](const Object&) -> Value {
         throw ClusterTransportError("Unable to complete nodes.info: timed out", {"timed out"});
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MountCluster cluster;
    cluster.add("web-logs", MountCluster::snapshot_settings("web-logs", false), {"a", "b"});
    cluster.install();
    // Only this one answer is replaced after install(); the rest of the cluster behaves normally.
    cluster.client->on(row.operation, row.answer);
    IndexList list(cluster.client);
    Cold2Frozen action(list, Options());
    LogCapture logs;
    try {
      action.do_action();
      ADD_FAILURE() << "no error";
    } catch (const FailedExecution& err) {
      EXPECT_NE(std::string(err.what()).find("Nothing was changed for index web-logs."),
                std::string::npos)
          << err.what();
    }
    EXPECT_TRUE(cluster.changes().empty());
    EXPECT_FALSE(logs.contains("Successfully migrated"));
    EXPECT_EQ(cluster.indices.at("web-logs").aliases, (std::set<std::string>{"a", "b"}));
  }
}

// A mount whose answer is an error is never sent again: what the cluster holds decides.
TEST(Cold2Frozen, AFailedMountAnswerIsSettledByTheCluster) {
  struct Row {
    const char* what;
    bool mounted;             // the cluster made the mount before the answer failed
    const char* mounted_from; // the snapshot the index of that name comes from
    bool moves;               // the action goes on: aliases moved, the original deleted
    const char* carries;      // the failure's text, when it fails
  };
  const Row rows[] = {
      {"answer lost after the mount", true, "snap-1", true, ""},
      {"no mount made", false, "", false, "Nothing was changed for index web-logs."},
      {"another index of that name", true, "snap-0", false,
       "Index partial-web-logs exists but is not a mount of index web-logs of snapshot snap-1 in "
       "repository repo; web-logs is unchanged."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    MountCluster cluster;
    cluster.add("web-logs", MountCluster::snapshot_settings("web-logs", false), {"a"});
    cluster.install();
    // The mount answer fails with 502 in every row. Whether partial-web-logs exists afterwards,
    // and from which snapshot, decides the outcome.
    cluster.client->on("searchable_snapshots.mount", [&](const Object&) -> Value {
      if (row.mounted) {
        Object settings = MountCluster::snapshot_settings("web-logs", true);
        // Only the snapshot name differs, so an index of the expected name exists but is not a
        // mount of web-logs from snap-1.
        settings["store"].as_object()["snapshot"].as_object()["snapshot_name"] = row.mounted_from;
        cluster.add("partial-web-logs", settings);
      }
      throw ClusterApiError("ClusterApiError(502, 'Bad Gateway')", 502, "Bad Gateway", Value());
    });
    IndexList list(cluster.client);
    Cold2Frozen action(list, Options());
    LogCapture logs;
    if (row.moves) {
      EXPECT_NO_THROW(action.do_action());
      EXPECT_FALSE(cluster.indices.count("web-logs"));
      EXPECT_EQ(cluster.indices.at("partial-web-logs").aliases, (std::set<std::string>{"a"}));
      EXPECT_TRUE(logs.has("Successfully migrated web-logs to the frozen tier as partial-web-logs"));
    } else {
      try {
        action.do_action();
        ADD_FAILURE() << "no error";
      } catch (const FailedExecution& err) {
        EXPECT_NE(std::string(err.what()).find(row.carries), std::string::npos) << err.what();
      }
      EXPECT_TRUE(cluster.indices.count("web-logs"));
      EXPECT_EQ(cluster.indices.at("web-logs").aliases, (std::set<std::string>{"a"}));
    }
    // In every row the mount is sent exactly once, even when its answer failed.
    EXPECT_EQ(cluster.client->count("searchable_snapshots.mount"), 1u);
  }
}

// An empty listing is refused by the constructor, before do_action.
TEST(Cold2Frozen, EmptyListFailsAtConstruction) {
  MountCluster cluster;
  cluster.install();
  IndexList list(cluster.client);
  EXPECT_THROW(Cold2Frozen(list, Options()), NoIndices);
}

TEST(Cold2Frozen, DryRunDescribesEachMount) {
  MountCluster cluster;
  cluster.add("web-logs", MountCluster::snapshot_settings("web-logs", false), {"a"});
  // With a data_frozen node present, the tier preference in the logged settings is data_frozen
  // alone.
  cluster.roles = {"data_frozen"};
  cluster.install();
  IndexList list(cluster.client);
  Cold2Frozen action(list, Options());
  LogCapture logs;
  action.do_dry_run();
  EXPECT_TRUE(logs.has("DRY-RUN MODE.  No changes will be made."));
  EXPECT_TRUE(logs.has(
      "DRY-RUN: cold2frozen: from snapshot snap-1 in repository repo, mount index web-logs "
      "renamed as  partial-web-logs with index settings: {'routing': {'allocation': {'include': "
      "{'_tier_preference': 'data_frozen'}}}}  and ignoring settings: ['index.refresh_interval']. "
      "wait_for_completion: True. Restore aliases: {'a': {}}. Current index name: web-logs"));
  EXPECT_TRUE(cluster.changes().empty());
}

}  // namespace
}  // namespace sorvak
