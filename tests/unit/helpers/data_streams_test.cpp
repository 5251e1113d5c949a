/*
 * Checks how stream names are read out of backing-index names, how glob patterns match, and how
 * data_streams_of and get_data_stream query a cluster. The query tests use a FakeClient that
 * records each call with its arguments and answers from a canned value or a lambda. refuse lets a
 * lambda fail with ClusterNotFoundError for 404 and ClusterApiError for any other status. Each
 * query test checks the streams returned and also the recorded calls: how many requests went out
 * and whether they named streams.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/core/wildcard.hpp"
#include "sorvak/helpers/data_streams.hpp"

#include "support/fake_client.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvak {
namespace {

using testing::FakeClient;

TEST(StreamInName, ReadsTheStreamFromBothNameForms) {
  struct Row {
    const char* index;
    std::optional<std::string> stream;
  };
  // Only the date right before the generation is cut, so in the metrics row 2024.06.01 goes and
  // 2024.05.30 stays in the stream. 2024.5.30 lacks two-digit fields and is not taken as a day.
  // Names without the .ds- prefix, without a generation, or with nothing between prefix and
  // generation give nullopt.
  const Row rows[] = {
      {".ds-logs-app-default-2024.05.30-000001", "logs-app-default"},
      {".ds-logs-app-default-000012", "logs-app-default"},   // before dates entered the name
      {".ds-metrics-2024.05.30-2024.06.01-000003", "metrics-2024.05.30"},
      {".ds-x-2024.5.30-000001", "x-2024.5.30"},             // not a day: part of the stream
      {".ds-2024.05.30-000001", "2024.05.30"},             // read as the older form
      {".ds-logs-default", std::nullopt},                   // no generation
      {".ds--000001", std::nullopt},
      {"logs-app-2024.05.30-000001", std::nullopt},
      {".ds-", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(stream_in_name(row.index), row.stream) << row.index;
}

TEST(GlobMatch, StarsStandForAnyRun) {
  struct Row {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // The run of a's holds no b, so the long row must be false although each star could claim many
  // splits of it; "**" matches the empty name while "a*" needs at least its a.
  const Row rows[] = {
      {"*", "logs-app-default", true},           {"logs-*", "logs-app-default", true},
      {"*-default", "logs-app-default", true},   {"logs-*-default", "logs-app-default", true},
      {"logs-app-default", "logs-app-default", true}, {"logs-app", "logs-app-default", false},
      {"logs-*-prod", "logs-app-default", false}, {"metrics-*", "logs-app-default", false},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"**", "", true},                          {"a*", "", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(glob_match(row.pattern, row.name), row.matches) << row.pattern << " " << row.name;
}

// Two streams as the endpoint answers them: logs-a with policy logs and two backing indices, and
// logs-b with no ilm_policy key, which must come back as nullopt.
Value two_streams() {
  return json::parse(R"({"data_streams": [
    {"name": "logs-a", "ilm_policy": "logs", "indices": [
      {"index_name": ".ds-logs-a-2024.05.01-000001"}, {"index_name": ".ds-logs-a-2024.05.08-000002"}]},
    {"name": "logs-b", "indices": [{"index_name": ".ds-logs-b-2024.05.01-000001"}]}]})");
}

// Marked noreturn so that lambdas declared to return Value can end in a call to it with no return
// statement.
[[noreturn]] void refuse(int status, const std::string& error) {
  Object body{{"error", error}, {"status", status}};
  if (status == 404) throw ClusterNotFoundError("missing", status, error, body);
  throw ClusterApiError("refused", status, error, body);
}

// The list holds a plain index and backing indices of two streams, logs-b's first. One request
// names each stream once, logs-a before logs-b, with expand_wildcards all. The write index is the
// last backing index the answer lists for a stream. A list with no backing-index names sends
// nothing.
TEST(DataStreamsOf, AsksOnceOverTheStreamNamesTheListCarries) {
  FakeClient client;
  client.on("indices.get_data_stream", two_streams());
  const auto streams = data_streams_of(
      client, {"logs-2024.05.01", ".ds-logs-b-2024.05.01-000001", ".ds-logs-a-2024.05.08-000002",
               ".ds-logs-a-2024.05.01-000001"});
  ASSERT_EQ(client.calls.size(), 1u);
  EXPECT_EQ(literal(client.calls[0].args.at("name")), literal(Value(Array{"logs-a", "logs-b"})));
  EXPECT_EQ(client.calls[0].args.at("expand_wildcards"), Value("all"));
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].write_index(), ".ds-logs-a-2024.05.08-000002");
  EXPECT_EQ(streams[0].ilm_policy, std::optional<std::string>("logs"));
  EXPECT_EQ(streams[1].ilm_policy, std::nullopt);

  FakeClient none;
  EXPECT_TRUE(data_streams_of(none, {"logs-2024.05.01", ".hidden-thing"}).empty());
  EXPECT_TRUE(none.calls.empty());
}

// A 404 on the named request costs a second call without names. A .ds- name that yields no stream,
// or 400 long names, skips the named request, so only one call without names is made.
TEST(DataStreamsOf, FallsBackToEveryStreamWhenNamesCannotBeUsed) {
  struct Row {
    const char* what;
    std::vector<std::string> names;
    bool named_refused;  // the request over the carried names answers 404
    size_t calls;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 400; ++i)
    many.push_back(".ds-some-rather-long-stream-name-" + std::to_string(i) + "-2024.05.01-000001");
  const Row rows[] = {
      {"a carried name is no stream", {".ds-logs-a-2024.05.01-000001", ".ds-gone-000001"}, true, 2},
      {"a backing-like name carries no stream", {".ds-logs-a-2024.05.01-000001", ".ds-odd"}, false, 1},
      {"more stream names than a request line holds", many, false, 1},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on("indices.get_data_stream", [&](const Object& args) -> Value {
      if (args.contains("name") && row.named_refused) refuse(404, "index_not_found_exception");
      return two_streams();
    });
    EXPECT_EQ(data_streams_of(client, row.names).size(), 2u) << row.what;
    ASSERT_EQ(client.calls.size(), row.calls) << row.what;
    EXPECT_FALSE(client.calls.back().args.contains("name")) << row.what;
  }
}

// A 400 whose reason says no handler exists for the endpoint reads as no streams and no stream. A
// 503 still throws, and an answer without data_streams throws MissingKeyError.
TEST(DataStreamsOf, AClusterWithoutTheEndpointHasNoStreamsButOtherFailuresStand) {
  FakeClient old;
  old.on("indices.get_data_stream", [](const Object&) -> Value {
    refuse(400, "no handler found for uri [/_data_stream/logs-a] and method [GET]");
  });
  EXPECT_TRUE(data_streams_of(old, {".ds-logs-a-000001"}).empty());
  EXPECT_EQ(get_data_stream(old, "logs-a"), std::nullopt);

  FakeClient busy;
  busy.on("indices.get_data_stream",
          [](const Object&) -> Value { refuse(503, "unavailable_shards_exception"); });
  EXPECT_THROW(data_streams_of(busy, {".ds-logs-a-000001"}), ClusterApiError);
  EXPECT_THROW(get_data_stream(busy, "logs-a"), ClusterApiError);

  FakeClient odd;
  odd.on("indices.get_data_stream", json::parse(R"({"streams": []})"));
  EXPECT_THROW(data_streams_of(odd, {".ds-logs-a-000001"}), MissingKeyError);
}

}  // namespace
}  // namespace sorvak
