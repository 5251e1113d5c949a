/*
 * Unit tests for the helper getters. Each test drives a helper against a FakeClient, which answers
 * named cluster calls with canned JSON or a throwing handler and records every call with its
 * arguments. Tests therefore check both the returned value and what the helper asked for, such as
 * the index pattern, wildcard expansion and filter path. Failure tests fix which error type each
 * helper passes through or wraps, and the exact message text. LogCapture checks the lines some
 * helpers log, and pure helpers such as byte_size and escape_dots are checked against tables of
 * inputs.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/getters.hpp"

#include "support/fake_client.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace sorvak {
namespace {

using testing::FakeClient;
using Names = std::vector<std::string>;

// Parses a JSON literal into a Value so canned answers can be written as raw strings.
Value json_of(const char* text) { return json::parse(text); }

// Builds the not-found error a cluster returns, with status 404 and a body whose error type is the
// given string, so a test can pick the type a helper must recognise.
ClusterNotFoundError missing(const char* type) {
  Object body{{"error", Object{{"type", type}, {"reason", "[x] missing"}}}, {"status", 404}};
  return ClusterNotFoundError("[x] missing", 404, type, body);
}

TEST(ByteSize, OneDecimalAndTheUnitPrefix) {
  struct Row {
    double bytes;
    const char* expected;
  };
  // Each step up divides by 1024 and moves to the next prefix: 1536 / 1024 = 1.5 gives 1.5KB,
  // 1024^5 gives 1.0PB, and 1e27 / 1024^8 ≈ 827.2 gives 827.2YB. A negative size keeps its sign,
  // and 1023 stays in bytes because it is under 1024.
  const Row rows[] = {
      {0, "0.0B"},        {512, "512.0B"},          {1023, "1023.0B"},
      {1024, "1.0KB"},    {1536, "1.5KB"},          {1073741824, "1.0GB"},
      {-2048, "-2.0KB"},  {1099511627776.0 * 1024, "1.0PB"},
      {1e27, "827.2YB"},
  };
  for (const auto& row : rows) EXPECT_EQ(byte_size(row.bytes), row.expected) << row.bytes;
  // The second argument replaces the suffix after the prefix letter, so 2048 reads as 2.0KiB.
  EXPECT_EQ(byte_size(2048, "iB"), "2.0KiB");
}

TEST(EscapeDots, EveryDotGetsABackslash) {
  // Every dot is escaped, not only the first; a name with no dot comes back unchanged.
  EXPECT_EQ(escape_dots("logs-2024.06.01"), R"(logs-2024\.06\.01)");
  EXPECT_EQ(escape_dots("plain"), "plain");
}

TEST(GetAliasActions, RemoveFromOldThenAddToNewPerAlias) {
  Object aliases{{"a1", Object{}}, {"a2", Object{{"is_write_index", true}}}};
  // For each alias in order, a remove from the old index comes before an add to the new one. The
  // is_write_index flag of a2 is not carried into its add.
  EXPECT_EQ(literal(Value(get_alias_actions("old", "new", aliases))),
            "[{'remove': {'index': 'old', 'alias': 'a1'}}, {'add': {'index': 'new', 'alias': "
            "'a1'}}, {'remove': {'index': 'old', 'alias': 'a2'}}, {'add': {'index': 'new', "
            "'alias': 'a2'}}]");
  // An empty alias map gives no actions at all.
  EXPECT_TRUE(get_alias_actions("old", "new", Object{}).empty());
}

TEST(GetIndices, OneListingRequestWithExclusionsAndColumns) {
  FakeClient client;
  client.on("cat.indices", json_of(R"([{"index": "logs-b", "status": "open"},
                                        {"index": "logs-a", "status": "close"}])"));
  // Both calls reuse the one canned answer. Names come back in answer order, not sorted, and the
  // closed index is kept.
  EXPECT_EQ(get_indices(client, "logs-*"), (Names{"logs-b", "logs-a"}));
  EXPECT_EQ(get_indices(client, "*", true), (Names{"logs-b", "logs-a"}));
  ASSERT_EQ(client.calls.size(), 2u);
  const Object& args = client.calls[0].args;
  std::string index(args.at("index").as_string());
  // The pattern is followed by a comma and then the system index exclusions.
  EXPECT_EQ(index, "logs-*," + std::string(system_index_exclusions()));
  EXPECT_EQ(args.at("expand_wildcards"), "open,closed");
  EXPECT_EQ(args.at("h"), "index,status");
  EXPECT_EQ(args.at("format"), "json");
  // Without the second argument hidden indices are not expanded; passing true adds hidden to the
  // expansion.
  EXPECT_EQ(client.calls[1].args.at("expand_wildcards"), "open,closed,hidden");
}

TEST(GetIndices, ExclusionListHasEightDotFamilies) {
  std::string list(system_index_exclusions());
  size_t elements = 0;
  // Splits the exclusion list on commas and requires every element to start with '-.' and end with
  // '*', giving eight exclusions in all.
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    std::string element = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    EXPECT_EQ(element.rfind("-.", 0), 0u) << element;
    EXPECT_EQ(element.back(), '*') << element;
    ++elements;
    // The last element has no comma after it, so the loop ends here.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  EXPECT_EQ(elements, 8u);
}

TEST(GetIndices, EmptyAnswerAndFailures) {
  FakeClient empty;
  empty.on("cat.indices", Value(Array{}));
  // An empty array answer gives no names rather than an error.
  EXPECT_TRUE(get_indices(empty).empty());

  FakeClient failing;
  failing.on("cat.indices", [](const Object&) -> Value { throw testing::not_found("nope"); });
  try {
    get_indices(failing, "nope");
    FAIL();
  } catch (const FailedExecution& err) {
    // A not-found from the client is wrapped in FailedExecution, and the message carries the
    // cause's text.
    EXPECT_STREQ(err.what(), "Failed to get indices. Error: no such index [nope]");
  }
  FakeClient malformed;
  malformed.on("cat.indices", json_of(R"([{"status": "open"}])"));
  // A row without an index key is also reported as FailedExecution.
  EXPECT_THROW(get_indices(malformed), FailedExecution);
}

TEST(GetRepository, AnswerOrSorvakExceptionForMissingRepository) {
  FakeClient client;
  client.on("snapshot.get_repository", [](const Object& args) -> Value {
    // Only the name gone fails, so the same client serves both the success calls and the failure
    // call.
    if (args.contains("name") && args.at("name") == "gone") throw missing("repository_missing_exception");
    return json_of(R"({"backups": {"type": "fs", "settings": {"location": "/mnt"}}})");
  });
  EXPECT_TRUE(get_repository(client, "backups").contains("backups"));
  EXPECT_TRUE(get_repository(client).contains("backups"));
  EXPECT_FALSE(client.calls[1].args.contains("name"));  // no name asks for all
  try {
    get_repository(client, "gone");
    FAIL();
  } catch (const SorvakException& err) {
    EXPECT_STREQ(err.what(), "Unable to get repository gone.  Error: [x] missing Check Ivantrel "
                             "logs for more information.");
  }
  FakeClient refused;
  refused.on("snapshot.get_repository", [](const Object&) -> Value {
    throw ClusterRequestError("denied", 403, "security_exception", Value());
  });
  // A 403 is not converted; it passes through as the client's own ClusterRequestError.
  EXPECT_THROW(get_repository(refused, "backups"), ClusterRequestError);
}

TEST(GetSnapshotData, ReadsEveryPageOfTheRepository) {
  FakeClient client;
  // The first call, which has no after argument, returns two snapshots and a next cursor. The
  // helper must send that cursor back as after and stop when remaining is 0, giving 2 + 1 = 3
  // snapshots in order.
  client.on("snapshot.get", [](const Object& args) -> Value {
    if (!args.contains("after"))
      return json_of(R"({"snapshots": [{"snapshot": "s1"}, {"snapshot": "s2"}],
                          "total": 3, "remaining": 1, "next": "cursor-2"})");
    EXPECT_EQ(args.at("after"), "cursor-2");
    return json_of(R"({"snapshots": [{"snapshot": "s3"}], "total": 3, "remaining": 0})");
  });
  Array snapshots = get_snapshot_data(client, "backups");
  ASSERT_EQ(snapshots.size(), 3u);
  EXPECT_EQ(snapshots[2].at("snapshot"), "s3");
  // The first request names the repository and asks for every snapshot with *.
  EXPECT_EQ(client.calls[0].args.at("repository"), "backups");
  EXPECT_EQ(client.calls[0].args.at("snapshot"), "*");
}

TEST(GetSnapshotData, AcceptsThePerRepositoryAnswerShape) {
  FakeClient client;
  // Snapshots nested per repository under responses are read as well.
  client.on("snapshot.get", json_of(R"({"responses": [{"repository": "backups",
                                          "snapshots": [{"snapshot": "s1"}]}]})"));
  EXPECT_EQ(get_snapshot_data(client, "backups").size(), 1u);
}

TEST(GetSnapshotData, Failures) {
  FakeClient client;
  // An empty repository name is rejected before any request is made.
  EXPECT_THROW(get_snapshot_data(client, ""), MissingArgument);
  EXPECT_TRUE(client.calls.empty());
  client.on("snapshot.get", [](const Object&) -> Value { throw missing("repository_missing_exception"); });
  try {
    get_snapshot_data(client, "gone");
    FAIL();
  } catch (const FailedExecution& err) {
    EXPECT_STREQ(err.what(),
                 "Unable to get snapshot information from repository: gone. Error: [x] missing");
  }
  FakeClient keyless;
  keyless.on("snapshot.get", Value(Object{}));
  // An answer with neither snapshots nor responses is a MissingKeyError, not an empty list.
  EXPECT_THROW(get_snapshot_data(keyless, "backups"), MissingKeyError);
}

// Returns a client whose nodes.info answer lists the given node roles.
FakeClient cluster_with_roles(const char* nodes) {
  FakeClient client;
  client.on("nodes.info", json_of(nodes));
  return client;
}

TEST(TierPreference, ColdestFirstFromTheTiersTheClusterHas) {
  const char* hot_warm_cold = R"({"nodes": {"n1": {"roles": ["data_hot", "master"]},
      "n2": {"roles": ["data_warm"]}, "n3": {"roles": ["data_cold"]}}})";
  const char* all_tiers = R"({"nodes": {"n1": {"roles": ["data_hot", "data_warm", "data_cold"]},
      "n2": {"roles": ["data_frozen"]}}})";
  const char* hot_warm = R"({"nodes": {"n1": {"roles": ["data_hot", "data_warm"]}}})";
  const char* plain = R"({"nodes": {"n1": {"roles": ["data", "master"]}}})";
  struct Row {
    const char* nodes;
    const char* target;
    const char* expected;
  };
  // A frozen target gives data_frozen alone when frozen nodes exist. Otherwise the target, or the
  // coldest tier the cluster has below it, comes first, followed by each warmer tier present down
  // to hot; hot_warm_cold with a frozen target gives cold,warm,hot. With no tier roles, or for the
  // target data_content, the result is data_content.
  const Row rows[] = {
      {hot_warm_cold, "data_frozen", "data_cold,data_warm,data_hot"},
      {all_tiers, "data_frozen", "data_frozen"},
      {all_tiers, "data_cold", "data_cold,data_warm,data_hot"},
      {hot_warm, "data_warm", "data_warm,data_hot"},
      {plain, "data_frozen", "data_content"},
      {all_tiers, "data_content", "data_content"},
  };
  for (const auto& row : rows) {
    FakeClient client = cluster_with_roles(row.nodes);
    EXPECT_EQ(get_tier_preference(client, row.target), row.expected) << row.nodes << row.target;
  }
  FakeClient client = cluster_with_roles(plain);
  // A tier name outside the known ones raises InvalidValueError.
  EXPECT_THROW(get_tier_preference(client, "data_lukewarm"), InvalidValueError);
}

TEST(GetWriteIndex, FlaggedIndexOrTheOnlyOne) {
  struct Row {
    const char* answer;
    std::optional<std::string> expected;
  };
  // The index flagged is_write_index true wins. If every index is flagged false there is no write
  // index, and a lone index without the flag is taken as the write index.
  const Row rows[] = {
      {R"({"logs-1": {"aliases": {"logs": {"is_write_index": false}}},
           "logs-2": {"aliases": {"logs": {"is_write_index": true}}}})", "logs-2"},
      {R"({"logs-1": {"aliases": {"logs": {"is_write_index": false}}},
           "logs-2": {"aliases": {"logs": {"is_write_index": false}}}})", std::nullopt},
      {R"({"logs-1": {"aliases": {"logs": {}}}})", "logs-1"},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on("indices.get_alias", json_of(row.answer));
    EXPECT_EQ(get_write_index(client, "logs"), row.expected) << row.answer;
    // The alias is sent as the index argument.
    EXPECT_EQ(client.calls[0].args.at("index"), "logs");
  }
}

TEST(GetWriteIndex, Failures) {
  FakeClient unflagged;
  // With several indices, one index lacking the flag makes the alias invalid, even though another
  // index is flagged true.
  unflagged.on("indices.get_alias", json_of(R"({"logs-1": {"aliases": {"logs": {}}},
      "logs-2": {"aliases": {"logs": {"is_write_index": true}}}})"));
  try {
    get_write_index(unflagged, "logs");
    FAIL();
  } catch (const FailedExecution& err) {
    EXPECT_STREQ(err.what(), "Invalid alias: is_write_index not found in 1 to many alias");
  }
  FakeClient gone;
  // aliases_not_found becomes a SorvakException that names the alias.
  gone.on("indices.get_alias", [](const Object&) -> Value { throw missing("aliases_not_found_exception"); });
  try {
    get_write_index(gone, "logs");
    FAIL();
  } catch (const SorvakException& err) {
    EXPECT_STREQ(err.what(), "Alias logs not found");
  }
}

TEST(IndexSize, AsksForOneNumberThroughAnEscapedFilterPath) {
  FakeClient client;
  client.on("indices.stats", json_of(R"({"indices": {"logs-2024.06.01": {
      "total": {"store": {"size_in_bytes": 409600}},
      "primaries": {"store": {"size_in_bytes": 204800}}}}})"));
  EXPECT_EQ(index_size(client, "logs-2024.06.01"), 409600);
  EXPECT_EQ(index_size(client, "logs-2024.06.01", "primaries"), 204800);
  // The index name's dots are escaped so the path's own dots stay separators. The path ends at the
  // single number asked for, and the third argument picks primaries over total.
  EXPECT_EQ(client.calls[0].args.at("filter_path"),
            R"(indices.logs-2024\.06\.01.total.store.size_in_bytes)");
  FakeClient empty;
  empty.on("indices.stats", Value(Object{}));
  // An empty answer has no size, so it raises MissingKeyError.
  EXPECT_THROW(index_size(empty, "x"), MissingKeyError);
}

TEST(IndexSize, SizeBeyondTheIntegerRangeIsHeldAtTheLargest) {
  constexpr int64_t largest = std::numeric_limits<int64_t>::max();
  // Sizes past the int64 maximum, written as an unsigned 64-bit integer or as a float, come back
  // as that maximum.
  for (std::string size : {"18446744073709551615", "1e30"}) {
    FakeClient client;
    client.on("indices.stats",
              json::parse(R"({"indices": {"big": {"total": {"store": {"size_in_bytes": )" + size +
                          "}}}}}"));
    EXPECT_EQ(index_size(client, "big"), largest) << size;
  }
}

TEST(MetaGetter, SettingsOrAliasesOfOneIndex) {
  FakeClient client;
  client.on("indices.get_settings", json_of(R"({"idx": {"settings": {"index": {"number_of_shards": "1"}}}})"));
  client.on("indices.get_alias", json_of(R"({"idx": {"aliases": {}}})"));
  // Settings are returned from under the index's settings.index object.
  EXPECT_EQ(literal(Value(meta_getter(client, "idx", "settings"))), "{'number_of_shards': '1'}");
  EXPECT_TRUE(meta_getter(client, "idx", "alias").empty());
  // Only settings and alias are accepted kinds; any other kind, including empty, raises
  // ConfigurationError.
  EXPECT_THROW(meta_getter(client, "idx", "mappings"), ConfigurationError);
  EXPECT_THROW(meta_getter(client, "idx", ""), ConfigurationError);
}

TEST(MetaGetter, FailuresByKind) {
  LogCapture capture;
  FakeClient gone;
  gone.on("indices.get_settings", [](const Object&) -> Value { throw testing::not_found("idx"); });
  // Each failure kind is logged at error level and rethrown with its own type.
  EXPECT_THROW(meta_getter(gone, "idx", "settings"), ClusterNotFoundError);
  EXPECT_TRUE(capture.has(spdlog::level::err, "Index idx was not found!"));

  FakeClient keyless;
  keyless.on("indices.get_settings", json_of(R"({"idx": {}})"));
  EXPECT_THROW(meta_getter(keyless, "idx", "settings"), MissingKeyError);
  EXPECT_TRUE(capture.has(spdlog::level::err, "Key not found: 'settings'"));

  FakeClient broken;
  broken.on("indices.get_alias", [](const Object&) -> Value {
    throw ClusterTransportError("timed out", {"N/A"});
  });
  // Never an empty mapping that would read as "no aliases".
  EXPECT_THROW(meta_getter(broken, "idx", "alias"), ClusterTransportError);
  EXPECT_TRUE(capture.has(spdlog::level::err, "Exception encountered: timed out"));
}

TEST(NodeLookups, NamesIdsAndRoles) {
  LogCapture capture;
  FakeClient client;
  // The handler answers by filter_path. The path nodes lists every name, and the id-specific paths
  // give one node's name or roles; any other path matches nothing and gets an empty object.
  client.on("nodes.info", [](const Object& args) -> Value {
    std::string path(args.at("filter_path").as_string());
    if (path == "nodes")
      return json_of(R"({"nodes": {"id1": {"name": "node-1"}, "id2": {"name": "node-2"}}})");
    if (path == "nodes.id2.name") return json_of(R"({"nodes": {"id2": {"name": "node-2"}}})");
    if (path == "nodes.id2.roles") return json_of(R"({"nodes": {"id2": {"roles": ["data_hot", "ingest"]}}})");
    return Value(Object{});  // a filter that matches nothing
  });
  EXPECT_EQ(name_to_node_id(client, "node-2"), "id2");
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Found node_id \"id2\" for name \"node-2\"."));
  // An unknown name gives nullopt and an error line, not an exception.
  EXPECT_EQ(name_to_node_id(client, "node-9"), std::nullopt);
  EXPECT_TRUE(capture.has(spdlog::level::err, "No node_id found matching name: \"node-9\""));

  EXPECT_EQ(node_id_to_name(client, "id2"), "node-2");
  EXPECT_TRUE(capture.has("Name associated with node_id \"id2\": node-2"));
  EXPECT_EQ(node_id_to_name(client, "id9"), std::nullopt);
  EXPECT_TRUE(capture.has(spdlog::level::err, "No node_id found matching: \"id9\""));

  EXPECT_EQ(node_roles(client, "id2"), (Names{"data_hot", "ingest"}));
  // Roles of an unknown id raise MissingKeyError, unlike the name lookups, which return nullopt.
  EXPECT_THROW(node_roles(client, "id9"), MissingKeyError);
}

TEST(DataTiers, ATierIsPresentWhenSomeNodeHasItsRole) {
  FakeClient client = cluster_with_roles(
      R"({"nodes": {"n1": {"roles": ["data_hot"]}, "n2": {"roles": ["data_frozen", "ml"]}}})");
  auto tiers = get_data_tiers(client);
  // A tier is true when at least one node lists its role. Other roles, such as ml, do not appear
  // in the map.
  EXPECT_EQ(tiers, (std::map<std::string, bool>{{"data_hot", true}, {"data_warm", false},
                                                 {"data_cold", false}, {"data_frozen", true}}));
}

}  // namespace
}  // namespace sorvak
