// The min/max search that age filters with source field_stats send: values come from the
// documents of the open indices the search names.
#include "sim_fixture.hpp"

namespace sim::testing {
namespace {

// The emptied index has a wider timestamp range than full at both ends. If indices without
// documents counted, the combined search would return 2023 or 2025 instead of full's range.
TEST(DateFieldSearch, MinAndMaxComeOnlyFromIndicesWithDocuments) {
  SimServer server(parse_yaml(R"(
cluster: {version: 8.13.4}
indices:
  - {name: full, docs: 10, timestamps: {"@timestamp": [2024-01-10T00:00:00Z, 2024-01-12T00:00:00Z]}}
  - {name: emptied, docs: 0, timestamps: {"@timestamp": [2023-01-01T00:00:00Z, 2025-01-01T00:00:00Z]}}
  - {name: unmapped, docs: 5}
)"),
                   {});
  struct Row {
    const char* target;
    // Null is expected where no index in the search holds a document with @timestamp, as for
    // emptied (no documents) and unmapped (no timestamps).
    Value min, max;  // epoch milliseconds, or null
  };
  // 2024-01-10T00:00:00Z is 1704844800 seconds after the epoch, which gives 1704844800000.0 ms.
  // Two days later adds 172800000 ms, which gives the max.
  const Row rows[] = {
      {"/full/_search", 1704844800000.0, 1705017600000.0},
      {"/emptied/_search", nullptr, nullptr},
      {"/unmapped/_search", nullptr, nullptr},
      {"/full,emptied/_search", 1704844800000.0, 1705017600000.0},
  };
  for (const auto& row : rows) {
    HttpRequest request;
    request.method = "POST";
    request.target = row.target;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = R"({"size": 0, "aggs": {"min": {"min": {"field": "@timestamp"}},
                                          "max": {"max": {"field": "@timestamp"}}}})";
    HttpResponse response = server.handle(request);
    // ASSERT ends the test on a non-200 answer, because that body would have no aggregations to
    // read.
    ASSERT_EQ(response.status, 200) << row.target << ": " << response.body;
    const Value answer = boost::json::parse(response.body);
    EXPECT_EQ(answer.at("aggregations").at("min").at("value"), row.min) << row.target;
    EXPECT_EQ(answer.at("aggregations").at("max").at("value"), row.max) << row.target;
  }
}

}  // namespace
}  // namespace sim::testing
