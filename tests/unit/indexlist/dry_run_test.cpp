/*
 * Checks the dry-run report against a simulated cluster that has one closed index. The report logs
 * a header and a closed-index warning, then one line per index in name order with its arguments,
 * marking closed ones. It asks the cluster nothing once the listing has given each index's state.
 */
#include "support/sim_client.hpp"

#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::SimCluster;
using testing::SimIndex;

// Keeps only info-level messages of the sorvak.helpers.utils logger, so lines from other loggers
// or levels cannot upset the exact-sequence comparisons.
std::vector<std::string> info_lines(const LogCapture& logs) {
  std::vector<std::string> out;
  for (const auto& r : logs.records())
    if (r.logger == "sorvak.helpers.utils" && r.level == spdlog::level::info)
      out.push_back(r.message);
  return out;
}

// Indices are added as b, c, a, so the expected a, b, c lines show that the report sorts by name;
// only logs-c is closed.
SimCluster cluster_with_closed() {
  SimCluster cluster;
  cluster.add("logs-b");
  SimIndex closed;
  closed.name = "logs-c";
  closed.state = "close";
  cluster.add(closed);
  cluster.add("logs-a");
  return cluster;
}

TEST(ShowDryRun, ListsNamesInOrderMarkingClosedOnes) {
  auto cluster = cluster_with_closed();
  IndexList list(cluster.client);
  // Clearing here drops the constructor's listing request, so the count below measures only what
  // the report asks.
  cluster.client->calls.clear();
  LogCapture logs;
  show_dry_run(list, "replicas", Object{{"count", 2}});
  EXPECT_EQ(info_lines(logs),
            (std::vector<std::string>{
                "DRY-RUN MODE.  No changes will be made.",
                "(CLOSED) indices may be shown that may not be acted on by action \"replicas\".",
                "DRY-RUN: replicas: logs-a with arguments: {'count': 2}",
                "DRY-RUN: replicas: logs-b with arguments: {'count': 2}",
                "DRY-RUN: replicas: logs-c (CLOSED) with arguments: {'count': 2}",
            }));
  EXPECT_EQ(cluster.client->calls.size(), 0u);  // the listing said which are closed

  // With the state known, the report asks nothing.
  cluster.client->calls.clear();
  show_dry_run(list, "close");
  EXPECT_TRUE(cluster.client->calls.empty());
}

TEST(ShowDryRun, KnownSettingsWithoutStateStillMarkClosed) {
  auto cluster = cluster_with_closed();
  IndexList list(cluster.client);
  list.get_index_settings();  // records exist, but hold no state yet
  LogCapture logs;
  show_dry_run(list, "delete_indices");
  EXPECT_TRUE(logs.has("DRY-RUN: delete_indices: logs-c (CLOSED) with arguments: {}"));
}

TEST(ShowDryRun, EmptyListWritesOnlyTheHeader) {
  auto cluster = cluster_with_closed();
  IndexList list(cluster.client, "nothing-*");
  cluster.client->calls.clear();
  LogCapture logs;
  show_dry_run(list, "open");
  // With nothing listed, only the header and the closed-index warning are written.
  EXPECT_EQ(info_lines(logs).size(), 2u);
  EXPECT_TRUE(cluster.client->calls.empty());
}

}  // namespace
}  // namespace sorvak
