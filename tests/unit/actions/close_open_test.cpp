/*
 * Tests for the Close and Open actions, run against a simulated cluster that records every client
 * call and each index's state, and that can be given faults before an action runs. Each test
 * builds the cluster with add_many or add_index, lists it with an IndexList, then calls do_action
 * or do_dry_run. It then checks three things: the ordered list of changing operations from
 * changes(), the comma-joined names each operation was sent from targets(), and the final
 * per-index states. Expectations are computed per chunk from chunk_index_list on the same listing,
 * so they follow the action's own request boundaries rather than single names.
 */
#include "support/sim_client.hpp"

#include "sorvak/actions/close.hpp"
#include "sorvak/actions/open.hpp"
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

// 600 names of 11 characters: three chunks.
Names add_many(SimCluster& cluster, int n = 600) {
  Names names;
  for (int i = 0; i < n; ++i) {
    // {:06} pads i to six digits, so i = 7 gives logs-000007 and n up to 1000000 keeps every name
    // the same length.
    names.push_back(fmt::format("logs-{:06}", i));
    cluster.add(names.back());
  }
  return names;
}

// Sets an explicit state ("open" or "close") and optional aliases; indices from add_many carry
// neither, and the later tests show they start open.
void add_index(SimCluster& cluster, const std::string& name, const std::string& state,
               Names aliases = {}) {
  SimIndex ix;
  ix.name = name;
  ix.state = state;
  ix.aliases = std::move(aliases);
  cluster.add(ix);
}

// With flush on, each chunk gets a flush and then its close, so three chunks expect flush, close,
// flush, close, flush, close. With skip_flush only the three closes remain.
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
    SimCluster cluster;
    add_many(cluster);
    IndexList list(cluster.client);
    // Chunks come from the same listing the action reads, so the action's requests are expected to
    // fall on these boundaries.
    const auto chunks = chunk_index_list(list.indices());
    // ASSERT rather than EXPECT, because every expected list below is built from exactly three
    // chunks.
    ASSERT_EQ(chunks.size(), 3u);
    Close action(list, Options(Object{{"skip_flush", row.skip_flush}}));
    action.do_action();
    Names expected;
    for (size_t i = 0; i < chunks.size(); ++i)
      expected.insert(expected.end(), row.per_chunk.begin(), row.per_chunk.end());
    EXPECT_EQ(cluster.changes(), expected);
    // Close request i must name exactly the comma-joined indices of chunk i, in chunk order.
    for (size_t i = 0; i < chunks.size(); ++i)
      EXPECT_EQ(cluster.targets("indices.close")[i], *to_csv(chunks[i]));
    for (const auto& [name, state] : cluster.states()) EXPECT_EQ(state, "close") << name;
    // The option checks run on every recorded call: both operations need ignore_unavailable, and a
    // flush must also be forced.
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

// delete_aliases adds one alias removal before the flush and close. When no selected index has an
// alias, the cluster refuses that removal and the action must log a warning and still close.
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
    SimCluster cluster;
    add_index(cluster, "a", "open", row.aliases);
    add_index(cluster, "b", "open");
    IndexList list(cluster.client);
    Close action(list, Options(Object{{"delete_aliases", true}}));
    LogCapture logs;
    action.do_action();
    // One removal, one flush and one close, because two indices fit in a single chunk.
    EXPECT_EQ(cluster.changes(), (Names{"indices.delete_alias", "indices.flush", "indices.close"}));
    EXPECT_EQ(logs.contains("Some indices may not have had aliases.  Exception: "), row.warning);
    EXPECT_TRUE(logs.has(spdlog::level::info, "Deleting aliases from indices before closing."));
    EXPECT_TRUE(cluster.aliases("a").empty());
    EXPECT_EQ(cluster.state("a"), "close");
    EXPECT_EQ(cluster.state("b"), "close");
  }
}

// Closing indices that keep the aliases the operator asked to remove is not a success.
TEST(Close, AliasRemovalRefusedForAnotherReasonStopsBeforeTheClose) {
  // The earlier test treats a refusal caused by missing aliases as a warning. Here the 400 refusal
  // comes while "a" has an alias, so it must raise FailedExecution before any flush or close and
  // leave "a" open.
  SimCluster cluster;
  add_index(cluster, "a", "open", {"search"});
  IndexList list(cluster.client);
  cluster.fault(R"({"op": "indices.delete_alias", "index": "a", "count": -1, "status": 400})");
  Close action(list, Options(Object{{"delete_aliases", true}}));
  EXPECT_THROW(action.do_action(), FailedExecution);
  EXPECT_EQ(cluster.changes(), (Names{"indices.delete_alias"}));
  EXPECT_EQ(cluster.state("a"), "open");
}

// An index gone since the listing must not keep the others of its chunk from losing their
// aliases.
TEST(Close, VanishedIndexDoesNotKeepTheOthersAliases) {
  SimCluster cluster;
  add_index(cluster, "a", "open", {"search"});
  add_index(cluster, "b", "open", {"search"});
  IndexList list(cluster.client);
  // Another client deletes "b" between the state fetch and the alias removal.
  cluster.fault(R"({"op": "indices.delete_alias", "vanish": ["b"]})");
  Close action(list, Options(Object{{"delete_aliases", true}}));
  action.do_action();
  EXPECT_TRUE(cluster.aliases("a").empty());
  EXPECT_EQ(cluster.state("a"), "close");
  // The first removal names both indices. After "b" disappears, the removal is sent again with
  // only "a", so "a" still loses its alias and closes.
  EXPECT_EQ(cluster.targets("indices.delete_alias"), (Names{"a,b", "a"}));
}

// A refusal on the first name of chunk 0, whether at flush or at close, must report 0 of 600
// closed and leave every later chunk open.
TEST(Close, FailingChunkEndsTheActionAndLeavesLaterChunksUntouched) {
  struct Row {
    const char* name;
    const char* operation;
  };
  const Row rows[] = {{"flush refused", "indices.flush"}, {"close refused", "indices.close"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimCluster cluster;
    add_many(cluster);
    IndexList list(cluster.client);
    const auto chunks = chunk_index_list(list.indices());
    cluster.fault(json::serialize(Object{
        {"op", row.operation}, {"index", chunks[0][0]}, {"count", -1}, {"status", 400}}));
    Close action(list, Options());
    try {
      action.do_action();
      FAIL() << "no error";
    } catch (const FailedExecution& err) {
      EXPECT_NE(std::string(err.what()).find("0 of 600 selected indices closed; not closed: "),
                std::string::npos)
          << err.what();
    }
    // One flush in both rows: when the close fails, chunk 0 was already flushed, but no second
    // chunk gets a flush.
    EXPECT_EQ(cluster.targets("indices.flush").size(), 1u);
    const auto states = cluster.states();
    for (const auto& n : chunks[1]) EXPECT_EQ(states.at(n), "open") << n;
  }
}

// A close answer that names an index as not closed is a refusal: the action stops there.
TEST(Close, IndicesTheClusterDidNotCloseStopTheActionAtThatChunk) {
  SimCluster cluster;
  add_many(cluster);
  IndexList list(cluster.client);
  const auto chunks = chunk_index_list(list.indices());
  // The close_fails fault makes the close answer list chunk 0's second index as not closed, while
  // the rest of that chunk does close.
  cluster.fault(json::serialize(Object{{"kind", "close_fails"}, {"index", chunks[0][1]}}));
  Close action(list, Options());
  try {
    action.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    // The closed count is chunk 0's size minus one; a chunk of 200 names would read "199 of 600
    // selected indices closed".
    EXPECT_NE(std::string(err.what()).find(fmt::format("{} of 600 selected indices closed; not "
                                                       "closed: ",
                                                       chunks[0].size() - 1)),
              std::string::npos)
        << err.what();
  }
  EXPECT_EQ(cluster.targets("indices.close").size(), 1u);
  const auto states = cluster.states();
  EXPECT_EQ(states.at(chunks[0][1]), "open");
  for (const auto& n : chunks[1]) EXPECT_EQ(states.at(n), "open") << n;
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
    SimCluster cluster;
    // Every index gets an alias so the alias-removal row has something to send. Closing rows start
    // open, and the open row starts closed.
    for (int i = 0; i < 25; ++i)
      add_index(cluster, fmt::format("logs-{:02}", i), row.close ? "open" : "close", {"search"});
    IndexList list(cluster.client);
    // A proxy in front of the cluster refuses the first request as too large.
    cluster.fault(json::serialize(
        Object{{"op", row.operation}, {"status", 413}, {"text", "<html>413</html>"}}));
    // Alias removal is only sent with delete_aliases, which is why the close path sets it.
    if (row.close)
      Close(list, Options(Object{{"delete_aliases", true}})).do_action();
    else
      Open(list, Options()).do_action();
    // The refused request, then slices of ten: 10, 10, 5.
    EXPECT_EQ(cluster.targets(row.operation).size(), 1u + 3u);
    // Every one of the 25 indices reaching the target state shows the three slices together
    // covered all names.
    for (const auto& [name, state] : cluster.states())
      EXPECT_EQ(state, row.close ? "close" : "open") << name;
  }
}

// With every index already closed, Close raises NoIndices and sends nothing that changes the
// cluster.
TEST(Close, NothingOpenMeansNoIndicesAndNoRequest) {
  SimCluster cluster;
  add_index(cluster, "a", "close");
  add_index(cluster, "b", "close");
  IndexList list(cluster.client);
  Close action(list, Options());
  EXPECT_THROW(action.do_action(), NoIndices);
  EXPECT_TRUE(cluster.changes().empty());
}

// The dry-run line marks already closed indices with (CLOSED) and shows delete_aliases but leaves
// skip_flush out; nothing is sent.
TEST(Close, DryRunShowsDeleteAliasesButNotSkipFlush) {
  SimCluster cluster;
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

// Open does not filter by state. With every other index closed, each chunk still goes out once
// with all its names, and every index ends open.
TEST(Open, SendsEveryIndexOncePerChunkOpenOrNot) {
  SimCluster cluster;
  for (int i = 0; i < 600; ++i) add_index(cluster, fmt::format("logs-{:06}", i), i % 2 ? "open" : "close");
  IndexList list(cluster.client);
  const auto chunks = chunk_index_list(list.indices());
  Open action(list, Options());
  LogCapture logs;
  action.do_action();
  Names expected;
  for (const auto& c : chunks) expected.push_back(*to_csv(c));
  EXPECT_EQ(cluster.targets("indices.open"), expected);
  EXPECT_EQ(cluster.changes().size(), chunks.size());
  for (const auto& [name, state] : cluster.states()) EXPECT_EQ(state, "open") << name;
  EXPECT_TRUE(logs.contains("Opening 600 selected indices: ['logs-000000', "));
}

TEST(Open, FailureAndEmptyListAndDryRun) {
  {
    SimCluster cluster;
    add_many(cluster);
    IndexList list(cluster.client);
    const auto chunks = chunk_index_list(list.indices());
    // The fault hits chunk 1's first name, so chunk 0 has already opened. The message must give
    // chunk 0's size as the opened count, and exactly two open requests are sent.
    cluster.fault(json::serialize(
        Object{{"op", "indices.open"}, {"index", chunks[1][0]}, {"count", -1}, {"status", 400}}));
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
    SimCluster cluster;
    cluster.add("a");
    // The "nothing-*" argument matches no index here, so the list is empty and Open raises
    // NoIndices before any request.
    IndexList list(cluster.client, "nothing-*");
    EXPECT_THROW(Open(list, Options()).do_action(), NoIndices);
    EXPECT_TRUE(cluster.changes().empty());
  }
  {
    SimCluster cluster;
    add_index(cluster, "a", "close");
    IndexList list(cluster.client);
    LogCapture logs;
    Open(list, Options()).do_dry_run();
    // Open has no options, so the logged arguments are {}.
    EXPECT_TRUE(logs.has("DRY-RUN: open: a (CLOSED) with arguments: {}"));
    EXPECT_TRUE(cluster.changes().empty());
  }
}

// Closing and opening a large cluster: requests grow with the chunks of names, never with the
// names (listing and state fetch aside: one flush and one close per chunk).
TEST(CloseOpenScale, HundredThousandIndicesInBoundedRequests) {
  const int n = 100000;
  SimCluster cluster;
  add_many(cluster, n);
  IndexList list(cluster.client);
  const size_t chunks = chunk_index_list(list.indices()).size();
  Close(list, Options()).do_action();
  // Besides up to four calls per chunk, one more call is allowed. If chunking gave 500 chunks,
  // 2001 calls would pass whatever the number of names.
  EXPECT_LE(cluster.client->calls.size(), 1 + 4 * chunks);
  EXPECT_EQ(cluster.targets("indices.close").size(), chunks);
  EXPECT_EQ(cluster.targets("indices.flush").size(), chunks);

  // Clearing the record measures the open phase on its own. The new IndexList reads the indices
  // that are now all closed.
  cluster.client->calls.clear();
  IndexList closed(cluster.client);
  Open(closed, Options()).do_action();
  EXPECT_EQ(cluster.targets("indices.open").size(), chunks);
  // Open allows one call besides one open per chunk, with no flush.
  EXPECT_LE(cluster.client->calls.size(), 1 + chunks);
  for (const auto& [name, state] : cluster.states()) ASSERT_EQ(state, "open") << name;
}

}  // namespace
}  // namespace sorvak
