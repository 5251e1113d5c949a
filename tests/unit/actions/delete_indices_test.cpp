#include "support/sim_client.hpp"

#include "sorvak/actions/delete_indices.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>



namespace sorvak {
namespace {

using testing::SimClient;
using testing::SimCluster;
using testing::SimIndex;
using Names = std::vector<std::string>;

// The `index` arguments of every delete request, in order.
std::vector<std::string> deletes(const SimClient& client) {
  std::vector<std::string> out;
  for (const auto& c : client.calls)
    if (c.operation == "indices.delete") out.emplace_back(c.args.at("index").as_string());
  return out;
}

// Deletes naming `spared` that the cluster answers unacknowledged without deleting those: the
// other names of such a request (`gone`) are deleted, the spared ones stay. `count` -1: every
// such delete.
void spare(SimCluster& cluster, const Names& spared, const Names& gone, int count) {
  Array vanish;
  for (const auto& n : gone) vanish.emplace_back(n);
  for (const auto& n : spared)
    cluster.fault(json::serialize(Object{{"op", "indices.delete"},
                                         {"index", n},
                                         {"count", count},
                                         {"status", 200},
                                         {"body", Object{{"acknowledged", false}}},
                                         {"vanish", vanish}}));
}

size_t errors_logged(const LogCapture& logs) {
  size_t n = 0;
  for (const auto& r : logs.records()) n += r.level == spdlog::level::err;
  return n;
}

TEST(DeleteIndices, OneIndexDeletedAtOnce) {
  SimCluster cluster;
  cluster.add("logs-1");
  IndexList list(cluster.client);
  DeleteIndices action(list, Options());
  cluster.client->calls.clear();
  LogCapture logs;
  action.do_action();
  EXPECT_FALSE(cluster.exists("logs-1"));
  EXPECT_EQ(deletes(*cluster.client), (Names{"logs-1"}));
  EXPECT_EQ(cluster.client->calls.size(), 2u);  // the delete and one presence check
  EXPECT_EQ(cluster.client->calls[0].args.at("master_timeout"), "30s");
  EXPECT_TRUE(logs.has(spdlog::level::info, "Deleting 1 selected indices: ['logs-1']"));
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Successfully deleted all indices on try #1"));
  EXPECT_EQ(errors_logged(logs), 0u);
}

TEST(DeleteIndices, RetriesOnlySurvivors) {
  SimCluster cluster;
  for (const char* n : {"a", "b", "c", "d", "e"}) cluster.add(n);
  IndexList list(cluster.client);
  spare(cluster, {"b"}, {"a", "c", "e"}, 1);
  DeleteIndices action(list, Options());
  LogCapture logs;
  action.do_action();
  EXPECT_EQ(deletes(*cluster.client), (Names{"a,b,c,d,e", "b,d"}));
  EXPECT_TRUE(logs.has(spdlog::level::err, "The following indices failed to delete on try #1:"));
  EXPECT_TRUE(logs.has(spdlog::level::err, "---b"));
  EXPECT_TRUE(logs.has(spdlog::level::debug, "Successfully deleted all indices on try #2"));
  for (const char* n : {"a", "b", "c", "d", "e"}) EXPECT_FALSE(cluster.exists(n)) << n;
}

// Survivors of the third try no longer pass as a success: the other chunks still get their
// turn, then the action fails naming what is left, so cron and monitoring see it.
TEST(DeleteIndices, SurvivorsOfTheLastTryFailTheActionAfterEveryChunk) {
  SimCluster cluster;
  Names names;
  for (int i = 0; i < 600; ++i) {
    names.push_back(fmt::format("logs-{:06}", i));
    cluster.add(names.back());
  }
  IndexList list(cluster.client);
  const auto chunks = chunk_index_list(list.indices());
  ASSERT_EQ(chunks.size(), 3u);
  const std::string keep = chunks[0][3];
  Names others;
  for (const auto& n : chunks[0])
    if (n != keep) others.push_back(n);
  spare(cluster, {keep}, others, -1);
  DeleteIndices action(list, Options());
  LogCapture logs;
  try {
    action.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    EXPECT_NE(std::string(err.what()).find("599 of 600 selected indices deleted; not deleted: ['" +
                                           keep + "']"),
              std::string::npos)
        << err.what();
  }
  const auto sent = deletes(*cluster.client);
  // The first try sends every chunk; the second and third only the survivor.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3], keep);
  EXPECT_EQ(sent[4], keep);
  for (int t = 1; t <= 3; ++t)
    EXPECT_TRUE(logs.has(spdlog::level::err,
                         fmt::format("The following indices failed to delete on try #{}:", t)));
  EXPECT_TRUE(logs.has(spdlog::level::err,
                       "Unable to delete the following indices after 3 attempts: ['" + keep + "']"));
  EXPECT_EQ(cluster.names(), Names{keep});
}

// A delete whose answer never came, or that the cluster refused as too large, is not a failure
// when the indices are gone in the end: the survivor check decides.
TEST(DeleteIndices, UnclearOrOversizedDeletesAreJudgedByWhatIsLeft) {
  struct Row {
    const char* name;
    const char* fault;  // one /_sim/faults entry
    size_t deletes;     // delete requests sent, the refused one included
  };
  const Row rows[] = {
      {"answer lost after the cluster applied it",
       R"({"op": "indices.delete", "index": "logs-03", "applied": true, "drop": true})", 1},
      {"refused as too large by a proxy, sent in slices",
       R"({"op": "indices.delete", "status": 413, "text": "<html>413</html>"})", 1 + 3},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    SimCluster cluster;
    for (int i = 0; i < 25; ++i) cluster.add(fmt::format("logs-{:02}", i));
    IndexList list(cluster.client);
    cluster.fault(row.fault);
    DeleteIndices action(list, Options());
    EXPECT_NO_THROW(action.do_action());
    EXPECT_TRUE(cluster.names().empty());
    size_t sent = 0;
    for (const auto& c : cluster.client->calls) sent += c.operation == "indices.delete";
    EXPECT_EQ(sent, row.deletes);
  }
}

TEST(DeleteIndices, HiddenSurvivorIsReported) {
  SimCluster cluster;
  SimIndex hidden;
  hidden.name = "hidden-logs";
  hidden.hidden = true;
  cluster.add(hidden);
  IndexList list(cluster.client, "*", true);
  spare(cluster, {"hidden-logs"}, {}, 1);
  DeleteIndices action(list, Options());
  LogCapture logs;
  action.do_action();
  // A listing without hidden indices would have called it deleted after the first try.
  EXPECT_TRUE(logs.has(spdlog::level::err, "The following indices failed to delete on try #1:"));
  EXPECT_EQ(deletes(*cluster.client).size(), 2u);
  EXPECT_FALSE(cluster.exists("hidden-logs"));
}

TEST(DeleteIndices, ChunksStayApartAndAFailureStopsTheRest) {
  SimCluster cluster;
  Names names;
  for (int i = 0; i < 600; ++i) {
    names.push_back(fmt::format("logs-{:06}", i));  // 11 characters: about 256 per chunk
    cluster.add(names.back());
  }
  IndexList list(cluster.client);
  const auto chunks = chunk_index_list(list.indices());
  ASSERT_EQ(chunks.size(), 3u);
  cluster.fault(json::serialize(Object{
      {"op", "indices.delete"}, {"index", chunks[1][5]}, {"count", -1}, {"status", 400}}));
  DeleteIndices action(list, Options());
  try {
    action.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    const std::string text = err.what();
    EXPECT_EQ(text.rfind("Exception encountered.  Rerun with loglevel DEBUG", 0), 0u);
    // A failed run says what it did: the first chunk was deleted, the rest was not.
    EXPECT_NE(text.find(fmt::format("{} of 600 selected indices deleted; not deleted: {} ... {} "
                                    "({} indices)",
                                    chunks[0].size(), literal(chunks[1].front()),
                                    literal(chunks[2].back()), 600 - chunks[0].size())),
              std::string::npos)
        << text;
  }
  for (const auto& n : chunks[0]) EXPECT_FALSE(cluster.exists(n)) << n;
  for (const auto& n : chunks[1]) EXPECT_TRUE(cluster.exists(n)) << n;
  for (const auto& n : chunks[2]) EXPECT_TRUE(cluster.exists(n)) << n;
  const auto sent = deletes(*cluster.client);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], *to_csv(chunks[0]));
  EXPECT_EQ(sent[1], *to_csv(chunks[1]));
}

TEST(DeleteIndices, EmptyListSendsNothing) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client, "nothing-*");
  DeleteIndices action(list, Options());
  EXPECT_THROW(action.do_action(), NoIndices);
  EXPECT_TRUE(deletes(*cluster.client).empty());
}

TEST(DeleteIndices, MasterTimeoutMustBeWholeSeconds) {
  SimCluster cluster;
  cluster.add("a");
  IndexList list(cluster.client);
  DeleteIndices(list, Options(Object{{"master_timeout", 45}})).do_action();
  EXPECT_EQ(cluster.client->calls.back().operation, "indices.get_settings");
  bool sent = false;
  for (const auto& c : cluster.client->calls)
    if (c.operation == "indices.delete") sent = c.args.at("master_timeout") == "45s";
  EXPECT_TRUE(sent);
  try {
    DeleteIndices(list, Options(Object{{"master_timeout", "30"}}));
    FAIL() << "no error";
  } catch (const InvalidTypeError& err) {
    EXPECT_STREQ(err.what(), "Incorrect type for \"master_timeout\": text. Should be integer value.");
  }
}

TEST(DeleteIndices, DryRunMarksClosedAndDeletesNothing) {
  SimCluster cluster;
  cluster.add("a");
  SimIndex closed;
  closed.name = "b";
  closed.state = "close";
  cluster.add(closed);
  IndexList list(cluster.client);
  DeleteIndices action(list, Options());
  LogCapture logs;
  action.do_dry_run();
  EXPECT_TRUE(logs.has("DRY-RUN: delete_indices: a with arguments: {}"));
  EXPECT_TRUE(logs.has("DRY-RUN: delete_indices: b (CLOSED) with arguments: {}"));
  EXPECT_TRUE(deletes(*cluster.client).empty());
  EXPECT_TRUE(cluster.exists("a"));
}

// A whole delete_indices run (pattern, age by name, the implicit ilm filter, the delete) over a
// large cluster: the requests grow with the chunks.
TEST(DeleteIndicesScale, HundredThousandIndicesInBoundedRequests) {
  const int n = 100000;
  SimCluster cluster;
  for (int i = 0; i < n; ++i)
    cluster.add(fmt::format("logs-{:04}.{:02}.{:02}-{:06}", 2020 + i % 3, 1 + i % 12, 1 + i % 28, i));
  cluster.add("metrics-2020.01.01");
  SimIndex managed;
  managed.name = "logs-2020.01.01-managed";
  managed.policy = "p";
  cluster.add(managed);

  IndexList list(cluster.client);
  Array filters{Object{{"filtertype", "pattern"}, {"kind", "prefix"}, {"value", "logs-"}},
                Object{{"filtertype", "age"}, {"source", "name"}, {"timestring", "%Y.%m.%d"},
                       {"direction", "older"}, {"unit", "days"}, {"unit_count", 30}},
                Object{{"filtertype", "ilm"}}};
  list.iterate_filters(Object{{"filters", filters}});
  ASSERT_EQ(list.indices().size(), static_cast<size_t>(n));
  const size_t chunks = chunk_index_list(list.all_indices()).size();
  DeleteIndices action(list, Options());
  action.do_action();

  EXPECT_EQ(cluster.names(), (Names{"logs-2020.01.01-managed", "metrics-2020.01.01"}));
  // Requests grow with the chunks, never with the names: the listing, one settings request
  // over the pattern, a delete per chunk and one survivor check. The time it takes is
  // measured in bench/, not here.
  EXPECT_LE(cluster.client->calls.size(), 3 + chunks);
}

}  // namespace
}  // namespace sorvak
