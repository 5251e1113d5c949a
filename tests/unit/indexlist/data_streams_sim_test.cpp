// The index list and data streams, against the simulator's cluster model in process: which
// selected indices back a stream, what the write-index guard takes out, and at what cost.
#include "support/sim_client.hpp"

#include "sorvak/indexlist/index_list.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

// Two streams of three weekly generations, one ordinary hidden index named like a backing
// index, and an ordinary open one.
const char* kCluster = R"(
now: 2024-06-30T00:00:00Z
indices:
  - {name: logs-2024.04.01}
  - {name: .ds-fake-000001, hidden: true}
data_streams:
  - {name: logs-web-default, generations: 3, start: 2024-06-10, step: 7d}
  - {name: metrics-db-default, generations: 3, start: 2024-04-01, step: 7d}
)";

const std::string kWebWrite = ".ds-logs-web-default-2024.06.24-000003";
const std::string kMetricsWrite = ".ds-metrics-db-default-2024.04.15-000003";

TEST(IndexListDataStreams, GuardTakesOutWriteIndicesOnlyAndSaysWhy) {
  auto cluster = testing::sim_client(kCluster);
  IndexList list(cluster, ".ds-*");
  ASSERT_EQ(list.indices().size(), 7u);
  list.leave_out_write_indices();
  EXPECT_FALSE(list.contains(kWebWrite));
  EXPECT_FALSE(list.contains(kMetricsWrite));
  EXPECT_TRUE(list.contains(".ds-logs-web-default-2024.06.10-000001"));
  EXPECT_TRUE(list.contains(".ds-fake-000001"));
  EXPECT_EQ(list.indices().size(), 5u);
  ASSERT_EQ(list.left_out().size(), 2u);
  for (const auto& [index, reason] : list.left_out())
    EXPECT_NE(reason.find("the write index of data stream "), std::string::npos) << index;
  const IndexInfo* record = list.info(".ds-metrics-db-default-2024.04.01-000001");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->data_stream, std::optional<std::string>("metrics-db-default"));
  EXPECT_FALSE(record->write_index);

  // The filter reuses what the guard learnt; the fake stays out of every stream. Its name
  // carries a stream the cluster does not know, so the read over the carried names was
  // refused and every stream was read instead: two requests, once.
  list.filter_data_stream(std::nullopt);
  EXPECT_FALSE(list.contains(".ds-fake-000001"));
  EXPECT_EQ(list.indices().size(), 4u);
  EXPECT_EQ(cluster->count("indices.get_data_stream"), 2u);
}

TEST(IndexListDataStreams, DataStreamFilterByNamePatternAndExclude) {
  struct Row {
    const char* what;
    std::optional<std::string> value;
    bool exclude;
    size_t kept;
  };
  const Row rows[] = {
      {"a name", "logs-web-default", false, 3},
      {"a pattern", "*-default", false, 6},
      {"a pattern matching nothing", "nothing-*", false, 0},
      {"any stream", std::nullopt, false, 6},
      {"exclude a name", "logs-web-default", true, 5},
  };
  for (const auto& row : rows) {
    auto cluster = testing::sim_client(kCluster);
    IndexList list(cluster, "*", /*include_hidden=*/true);
    list.filter_data_stream(row.value, row.exclude);
    EXPECT_EQ(list.indices().size(), row.kept) << row.what;
  }
}

TEST(IndexListDataStreams, NoRequestWithoutBackingIndexNames) {
  auto cluster = testing::sim_client(kCluster);
  IndexList list(cluster, "logs-*");
  list.leave_out_write_indices();
  list.filter_data_stream("logs-*", true);
  EXPECT_EQ(list.indices(), std::vector<std::string>{"logs-2024.04.01"});
  EXPECT_EQ(cluster->count("indices.get_data_stream"), 0u);
}

}  // namespace
}  // namespace sorvak
