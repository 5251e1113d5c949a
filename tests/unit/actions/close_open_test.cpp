#include "actions/state_cluster.hpp"

#include "sorvak/actions/close.hpp"
#include "sorvak/actions/open.hpp"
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

// 600 names of 11 characters: three chunks.
Names add_many(StateCluster& cluster, int n = 600) {
  Names names;
  for (int i = 0; i < n; ++i) {
    names.push_back(fmt::format("logs-{:06}", i));
    cluster.add(names.back());
  }
  return names;
}

void add_index(StateCluster& cluster, const std::string& name, const std::string& state,
               Names aliases = {}) {
  FixtureIndex ix;
  ix.name = name;
  ix.state = state;
  ix.aliases = std::move(aliases);
  cluster.add(ix);
}

TEST(Close, FlushesEachChunkJustBeforeClosingIt) {
  struct Row {
    const char* name;
    bool skip_flush;
    Names per_chunk;
  };
  const Row rows[] = {
      {"flush first", false, {"indices.flush", "indices.close"}},
      {"skip_flush", true, {"indices.close"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StateCluster cluster;
    add_many(cluster);
    IndexList list(cluster.client);
    const auto chunks = chunk_index_list(list.indices());
    ASSERT_EQ(chunks.size(), 3u);
    Close action(list, Options(Object{{"skip_flush", row.skip_flush}}));
    action.do_action();
    Names expected;
    for (size_t i = 0; i < chunks.size(); ++i)
      expected.insert(expected.end(), row.per_chunk.begin(), row.per_chunk.end());
    EXPECT_EQ(cluster.changes(), expected);
    for (size_t i = 0; i < chunks.size(); ++i)
      EXPECT_EQ(cluster.targets("indices.close")[i], *to_csv(chunks[i]));
    for (const auto& [name, ix] : cluster.indices) EXPECT_EQ(ix.state, "close") << name;
    for (const auto& c : cluster.client->calls) {
      if (c.operation == "indices.close") {
        EXPECT_EQ(c.args.at("ignore_unavailable"), true);
      }
      if (c.operation == "indices.flush") {
        EXPECT_EQ(c.args.at("ignore_unavailable"), true);
        EXPECT_EQ(c.args.at("force"), true);
      }
    }
  }
}

TEST(Close, DeleteAliasesTakesAliasesOffOrWarnsWhenThereAreNone) {
  struct Row {
    const char* name;
    Names aliases;
    bool warning;
  };
  const Row rows[] = {
      {"indices without aliases: the refusal is a warning", {}, true},
      {"indices with aliases lose them", {"search"}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StateCluster cluster;
    add_index(cluster, "a", "open", row.aliases);
    add_index(cluster, "b", "open");
    IndexList list(cluster.client);
    Close action(list, Options(Object{{"delete_aliases", true}}));
    LogCapture logs;
    action.do_action();
    EXPECT_EQ(cluster.changes(), (Names{"indices.delete_alias", "indices.flush", "indices.close"}));
    EXPECT_EQ(logs.contains("Some indices may not have had aliases.  Exception: "), row.warning);
    EXPECT_TRUE(logs.has(spdlog::level::info, "Deleting aliases from indices before closing."));
    EXPECT_TRUE(cluster.indices.at("a").aliases.empty());
    EXPECT_EQ(cluster.indices.at("a").state, "close");
    EXPECT_EQ(cluster.indices.at("b").state, "close");
  }
}

// Closing indices that keep the aliases the operator asked to remove is not a success.
TEST(Close, AliasRemovalRefusedForAnotherReasonStopsBeforeTheClose) {
  StateCluster cluster;
  add_index(cluster, "a", "open", {"search"});
  cluster.refuse["indices.delete_alias"] = {"a"};
  IndexList list(cluster.client);
  Close action(list, Options(Object{{"delete_aliases", true}}));
  EXPECT_THROW(action.do_action(), FailedExecution);
  EXPECT_EQ(cluster.changes(), (Names{"indices.delete_alias"}));
  EXPECT_EQ(cluster.indices.at("a").state, "open");
}

// An index gone since the listing must not keep the others of its chunk from losing their
// aliases.
TEST(Close, VanishedIndexDoesNotKeepTheOthersAliases) {
  StateCluster cluster;
  add_index(cluster, "a", "open", {"search"});
  add_index(cluster, "b", "open", {"search"});
  IndexList list(cluster.client);
  // "b" goes between the state fetch and the alias removal.
  bool gone = false;
  cluster.client->on("indices.delete_alias", [&](const Object& args) -> Value {
    if (!gone) {
      gone = true;
      cluster.drop("b");
      throw testing::not_found("b");
    }
    for (const auto& n : StateCluster::names_of(args)) cluster.indices.at(n).aliases.clear();
    return Object{{"acknowledged", true}};
  });
  Close action(list, Options(Object{{"delete_aliases", true}}));
  action.do_action();
  EXPECT_TRUE(cluster.indices.at("a").aliases.empty());
  EXPECT_EQ(cluster.indices.at("a").state, "close");
  EXPECT_EQ(cluster.targets("indices.delete_alias"), (Names{"a,b", "a"}));
}

TEST(Close, FailingChunkEndsTheActionAndLeavesLaterChunksUntouched) {
  struct Row {
    const char* name;
    const char* operation;
  };
  const Row rows[] = {{"flush refused", "indices.flush"}, {"close refused", "indices.close"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StateCluster cluster;
    add_many(cluster);
    IndexList list(cluster.client);
    const auto chunks = chunk_index_list(list.indices());
    cluster.refuse[row.operation] = {chunks[0][0]};
    Close action(list, Options());
    try {
      action.do_action();
      FAIL() << "no error";
    } catch (const FailedExecution& err) {
      EXPECT_NE(std::string(err.what()).find("0 of 600 selected indices closed; not closed: "),
                std::string::npos)
          << err.what();
    }
    EXPECT_EQ(cluster.targets("indices.flush").size(), 1u);
    for (const auto& n : chunks[1]) EXPECT_EQ(cluster.indices.at(n).state, "open") << n;
  }
}

// A close answer that names an index as not closed is a refusal: the action stops there.
TEST(Close, IndicesTheClusterDidNotCloseStopTheActionAtThatChunk) {
  StateCluster cluster;
  add_many(cluster);
  IndexList list(cluster.client);
  const auto chunks = chunk_index_list(list.indices());
  cluster.stay_open = {chunks[0][1]};
  Close action(list, Options());
  try {
    action.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    EXPECT_NE(std::string(err.what()).find(fmt::format("{} of 600 selected indices closed; not "
                                                       "closed: ",
                                                       chunks[0].size() - 1)),
              std::string::npos)
        << err.what();
  }
  EXPECT_EQ(cluster.targets("indices.close").size(), 1u);
  for (const auto& n : chunks[1]) EXPECT_EQ(cluster.indices.at(n).state, "open") << n;
}

// A proxy that refuses a chunk as too large gets it again in slices of ten.
TEST(CloseOpen, ChunksRefusedAsTooLargeAreSentInSlices) {
  struct Row {
    const char* name;
    const char* operation;
    bool close;
  };
  const Row rows[] = {{"flush", "indices.flush", true},
                      {"close", "indices.close", true},
                      {"alias removal", "indices.delete_alias", true},
                      {"open", "indices.open", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    StateCluster cluster;
    for (int i = 0; i < 25; ++i)
      add_index(cluster, fmt::format("logs-{:02}", i), row.close ? "open" : "close", {"search"});
    cluster.max_names[row.operation] = 15;
    IndexList list(cluster.client);
    if (row.close)
      Close(list, Options(Object{{"delete_aliases", true}})).do_action();
    else
      Open(list, Options()).do_action();
    // The refused request, then slices of ten: 10, 10, 5.
    EXPECT_EQ(cluster.targets(row.operation).size(), 1u + 3u);
    for (const auto& [name, ix] : cluster.indices)
      EXPECT_EQ(ix.state, row.close ? "close" : "open") << name;
  }
}

TEST(Close, NothingOpenMeansNoIndicesAndNoRequest) {
  StateCluster cluster;
  add_index(cluster, "a", "close");
  add_index(cluster, "b", "close");
  IndexList list(cluster.client);
  Close action(list, Options());
  EXPECT_THROW(action.do_action(), NoIndices);
  EXPECT_TRUE(cluster.changes().empty());
}

TEST(Close, DryRunShowsDeleteAliasesButNotSkipFlush) {
  StateCluster cluster;
  add_index(cluster, "a", "open");
  add_index(cluster, "b", "close");
  IndexList list(cluster.client);
  Close action(list, Options(Object{{"delete_aliases", true}, {"skip_flush", true}}));
  LogCapture logs;
  action.do_dry_run();
  EXPECT_TRUE(logs.has("DRY-RUN: close: a with arguments: {'delete_aliases': True}"));
  EXPECT_TRUE(logs.has("DRY-RUN: close: b (CLOSED) with arguments: {'delete_aliases': True}"));
  EXPECT_TRUE(cluster.changes().empty());
}

TEST(Open, SendsEveryIndexOncePerChunkOpenOrNot) {
  StateCluster cluster;
  const Names names = add_many(cluster);
  for (int i = 0; i < 600; i += 2) cluster.indices.at(names[i]).state = "close";
  IndexList list(cluster.client);
  const auto chunks = chunk_index_list(list.indices());
  Open action(list, Options());
  LogCapture logs;
  action.do_action();
  Names expected;
  for (const auto& c : chunks) expected.push_back(*to_csv(c));
  EXPECT_EQ(cluster.targets("indices.open"), expected);
  EXPECT_EQ(cluster.changes().size(), chunks.size());
  for (const auto& [name, ix] : cluster.indices) EXPECT_EQ(ix.state, "open") << name;
  EXPECT_TRUE(logs.contains("Opening 600 selected indices: ['logs-000000', "));
}

TEST(Open, FailureAndEmptyListAndDryRun) {
  {
    StateCluster cluster;
    add_many(cluster);
    IndexList list(cluster.client);
    const auto chunks = chunk_index_list(list.indices());
    cluster.refuse["indices.open"] = {chunks[1][0]};
    Open action(list, Options());
    try {
      action.do_action();
      FAIL() << "no error";
    } catch (const FailedExecution& err) {
      EXPECT_NE(std::string(err.what())
                    .find(fmt::format("{} of 600 selected indices opened", chunks[0].size())),
                std::string::npos)
          << err.what();
    }
    EXPECT_EQ(cluster.targets("indices.open").size(), 2u);
  }
  {
    StateCluster cluster;
    cluster.add("a");
    IndexList list(cluster.client, "nothing-*");
    EXPECT_THROW(Open(list, Options()).do_action(), NoIndices);
    EXPECT_TRUE(cluster.changes().empty());
  }
  {
    StateCluster cluster;
    add_index(cluster, "a", "close");
    IndexList list(cluster.client);
    LogCapture logs;
    Open(list, Options()).do_dry_run();
    EXPECT_TRUE(logs.has("DRY-RUN: open: a (CLOSED) with arguments: {}"));
    EXPECT_TRUE(cluster.changes().empty());
  }
}

// Closing and opening a large cluster: requests grow with the chunks of names, never with the
// names (listing and state fetch aside: one flush and one close per chunk).
TEST(CloseOpenScale, HundredThousandIndicesInBoundedRequests) {
  const int n = 100000;
  StateCluster cluster;
  add_many(cluster, n);
  IndexList list(cluster.client);
  const size_t chunks = chunk_index_list(list.indices()).size();
  Close(list, Options()).do_action();
  EXPECT_LE(cluster.client->calls.size(), 1 + 4 * chunks);
  EXPECT_EQ(cluster.targets("indices.close").size(), chunks);
  EXPECT_EQ(cluster.targets("indices.flush").size(), chunks);

  cluster.client->calls.clear();
  IndexList closed(cluster.client);
  Open(closed, Options()).do_action();
  EXPECT_EQ(cluster.targets("indices.open").size(), chunks);
  EXPECT_LE(cluster.client->calls.size(), 1 + chunks);
  for (const auto& [name, ix] : cluster.indices) ASSERT_EQ(ix.state, "open") << name;
}

}  // namespace
}  // namespace sorvak
