/*
 * Checks the cluster query helpers against a `FakeClient`. The client answers each operation name
 * with a canned `Value` or a handler, and records every call with its arguments. `LogCapture`
 * collects log records, so the exact lines a helper logs can be asserted. Several helpers consult
 * more than one operation in a fixed order. For example, `ilm_policy_check` asks for the alias and
 * then for the settings of the index it picked, and the recorded calls are indexed in that order.
 */
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/testers.hpp"

#include "support/fake_client.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::FakeClient;

// `json_of` parses the text into a `Value`. `settings_of` also requires the top level to be an
// object, because `as_object` is applied to the result.
Value json_of(const char* text) { return json::parse(text); }
Object settings_of(const char* text) { return json::parse(text).as_object(); }

TEST(HasLifecycleName, NeedsANameInsideLifecycle) {
  EXPECT_TRUE(has_lifecycle_name(settings_of(R"({"lifecycle": {"name": "p"}})")));
  // Only the presence of `name` inside `lifecycle` counts, so a null name still passes. An empty
  // `lifecycle` or no `lifecycle` at all fails.
  EXPECT_TRUE(has_lifecycle_name(settings_of(R"({"lifecycle": {"name": null}})")));
  EXPECT_FALSE(has_lifecycle_name(settings_of(R"({"lifecycle": {}})")));
  EXPECT_FALSE(has_lifecycle_name(settings_of(R"({})")));
}

TEST(IsIdxPartial, ReadsStoreSnapshotPartial) {
  struct Row {
    const char* settings;
    bool partial;
  };
  const Row rows[] = {
      {R"({"store": {"snapshot": {"partial": "true"}}})", true},
      {R"({"store": {"snapshot": {"partial": true}}})", true},
      {R"({"store": {"snapshot": {"partial": "false"}}})", false},
      {R"({"store": {"snapshot": {"partial": ""}}})", false},
      {R"({"store": {"snapshot": {}}})", false},
  };
  // `partial` counts whether it is the string "true" or the boolean true. "false", the empty
  // string, or no key at all give false.
  for (const auto& row : rows) EXPECT_EQ(is_idx_partial(settings_of(row.settings)), row.partial) << row.settings;
  // Settings without a `store.snapshot` section must throw `SearchableSnapshotException` with this
  // exact text. `ADD_FAILURE` records a call that returned instead of throwing.
  for (const char* text : {R"({})", R"({"store": {"type": "fs"}})"}) {
    try {
      is_idx_partial(settings_of(text));
      ADD_FAILURE() << text;
    } catch (const SearchableSnapshotException& err) {
      EXPECT_STREQ(err.what(), "Index not a mounted searchable snapshot");
    }
  }
}

// Registers both lookups that `ilm_policy_check` needs: the alias answer, and the settings answer
// for the index it chooses.
FakeClient alias_cluster(const char* aliases, const char* settings) {
  FakeClient client;
  client.on("indices.get_alias", json_of(aliases));
  client.on("indices.get_settings", json_of(settings));
  return client;
}

TEST(IlmPolicyCheck, TrueWhenTheWriteIndexHasAPolicy) {
  const char* one = R"({"logs-1": {"aliases": {"logs": {}}}})";
  const char* unflagged_pair = R"({"logs-1": {"aliases": {"logs": {"is_write_index": false}}},
                                    "logs-2": {"aliases": {"logs": {"is_write_index": false}}}})";
  struct Row {
    const char* aliases;
    const char* settings;
    bool managed;
  };
  const Row rows[] = {
      {one, R"({"logs-1": {"settings": {"index": {"lifecycle": {"name": "p"}}}}})", true},
      {one, R"({"logs-1": {"settings": {"index": {}}}})", false},
      {one, R"({"logs-1": {"settings": {"index": {"lifecycle": {}}}}})", false},
      {unflagged_pair, R"({})", false},
  };
  // In the last row the alias points at two indices and neither is flagged as the write index.
  // False is expected while the settings answer is empty.
  for (const auto& row : rows) {
    FakeClient client = alias_cluster(row.aliases, row.settings);
    EXPECT_EQ(ilm_policy_check(client, "logs"), row.managed) << row.settings;
  }
  FakeClient client = alias_cluster(one, R"({"logs-1": {"settings": {"index": {}}}})");
  LogCapture capture;
  ilm_policy_check(client, "logs");
  EXPECT_TRUE(capture.has(spdlog::level::debug, "No ILM policies associated with logs"));
  // `calls[1]` is the settings request. It names "logs-1", the single index taken from the alias
  // answer.
  EXPECT_EQ(client.calls[1].args.at("index"), "logs-1");
}

TEST(IlmPolicyCheck, MissingAliasPassesTheLookupFailureOn) {
  FakeClient client;
  // A not-found alias lookup surfaces as `SorvakException`. It still does once a data stream
  // lookup is registered that fails the same way.
  client.on("indices.get_alias", [](const Object&) -> Value { throw testing::not_found("logs"); });
  EXPECT_THROW(ilm_policy_check(client, "logs"), SorvakException);
  client.on("indices.get_data_stream", [](const Object&) -> Value { throw testing::not_found("logs"); });
  EXPECT_THROW(ilm_policy_check(client, "logs"), SorvakException);
}

// A data stream's name answers the alias lookup with its backing indices, none flagged: the
// stream's own record tells, and it is also a rollover target of its own kind.
TEST(DataStreamTarget, PolicyAndRolloverKindComeFromTheStream) {
  const char* backing = R"({".ds-logs-000001": {"aliases": {}}, ".ds-logs-000002": {"aliases": {}}})";
  for (const bool managed : {true, false}) {
    FakeClient client;
    // A lookup that carries `name` asks for an alias called "logs", and none exists. A lookup
    // without `name` answers with the two backing indices, neither of which has an alias.
    client.on("indices.get_alias", [&](const Object& args) -> Value {
      if (args.contains("name")) throw testing::not_found("logs");  // no alias of that name
      return json_of(backing);
    });
    // Whether the stream is managed depends only on whether its record has an `ilm_policy`.
    client.on("indices.get_data_stream",
              json_of(managed ? R"({"data_streams": [{"name": "logs", "ilm_policy": "p",
                                  "indices": [{"index_name": ".ds-logs-000002"}]}]})"
                              : R"({"data_streams": [{"name": "logs",
                                  "indices": [{"index_name": ".ds-logs-000002"}]}]})"));
    EXPECT_EQ(ilm_policy_check(client, "logs"), managed);
    EXPECT_EQ(rollover_target(client, "logs"), RolloverTarget::data_stream);
  }
}

TEST(RepositoryExists, TrueOnlyForAKnownRepository) {
  FakeClient client;
  // "backups" is answered with its own key. "other" is answered under a different key, so it
  // counts as not found. Any other name throws a 404 carrying a `repository_missing_exception`
  // body.
  client.on("snapshot.get_repository", [](const Object& args) -> Value {
    if (args.at("name") == "backups") return json_of(R"({"backups": {"type": "fs"}})");
    if (args.at("name") == "other") return json_of(R"({"elsewhere": {"type": "fs"}})");
    Object body{{"error", Object{{"type", "repository_missing_exception"}}}, {"status", 404}};
    throw ClusterNotFoundError("[gone] missing", 404, "repository_missing_exception", body);
  });
  LogCapture capture;
  EXPECT_TRUE(repository_exists(client, "backups"));
  EXPECT_TRUE(capture.has("Repository backups exists."));
  EXPECT_FALSE(repository_exists(client, "other"));
  EXPECT_TRUE(capture.has("Repository other not found..."));
  EXPECT_FALSE(repository_exists(client, "gone"));
  EXPECT_TRUE(capture.contains("Unable to find repository \"gone\": Error: Unable to get repository gone."));
  // An empty repository name is refused with `MissingArgument`.
  EXPECT_THROW(repository_exists(client, ""), MissingArgument);
}

TEST(RollableAlias, WriteFlagOrOneIndexWithANumberedName) {
  struct Row {
    const char* answer;
    bool rollable;
  };
  // One index is rollable when its name ends in a hyphen followed by digits: "logs-000001" and
  // "logs-7" pass, while "logs", "logs-a1" and "7" do not. With two indices, the alias is rollable
  // only when one of them carries `is_write_index: true`.
  const Row rows[] = {
      {R"({"logs-000001": {"aliases": {"logs": {}}}})", true},
      {R"({"logs-7": {"aliases": {"logs": {}}}})", true},
      {R"({"logs": {"aliases": {"logs": {}}}})", false},
      {R"({"logs-a1": {"aliases": {"logs": {}}}})", false},
      {R"({"7": {"aliases": {"logs": {}}}})", false},
      {R"({"logs-1": {"aliases": {"logs": {"is_write_index": false}}},
           "logs-2": {"aliases": {"logs": {"is_write_index": true}}}})", true},
      {R"({"logs-1": {"aliases": {"logs": {}}}, "logs-2": {"aliases": {"logs": {}}}})", false},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on("indices.get_alias", json_of(row.answer));
    EXPECT_EQ(rollable_alias(client, "logs"), row.rollable) << row.answer;
    // The alias lookup is made by the alias name given.
    EXPECT_EQ(client.calls[0].args.at("name"), "logs");
  }
}

TEST(RollableAlias, LogsWhyItIsNot) {
  LogCapture capture;
  FakeClient pair;
  pair.on("indices.get_alias", json_of(R"({"a-1": {"aliases": {"logs": {}}}, "a-2": {"aliases": {"logs": {}}}})"));
  rollable_alias(pair, "logs");
  // The logged error renders the answer in a quoted-key dict style with single quotes, in the
  // answer's key order.
  EXPECT_TRUE(capture.has(spdlog::level::err,
                          "\"alias\" must only reference one index, but points to {'a-1': "
                          "{'aliases': {'logs': {}}}, 'a-2': {'aliases': {'logs': {}}}}"));
  FakeClient gone;
  gone.on("indices.get_alias", [](const Object&) -> Value { throw testing::not_found("logs"); });
  gone.on("indices.get_data_stream", [](const Object&) -> Value { throw testing::not_found("logs"); });
  // When neither an alias nor a data stream of that name exists, the result is false with an error
  // logged, not an exception.
  EXPECT_FALSE(rollable_alias(gone, "logs"));
  EXPECT_TRUE(capture.has(spdlog::level::err, "Alias \"logs\" not found."));
}

TEST(SnapshotRunning, NonEmptyStatusMeansRunning) {
  FakeClient idle;
  idle.on("snapshot.status", json_of(R"({"snapshots": []})"));
  // Only a non-empty `snapshots` list means a snapshot is running.
  EXPECT_FALSE(snapshot_running(idle));
  FakeClient busy;
  busy.on("snapshot.status", json_of(R"({"snapshots": [{"snapshot": "s1", "state": "STARTED"}]})"));
  EXPECT_TRUE(snapshot_running(busy));
  FakeClient broken;
  // A transport failure is rethrown as `FailedExecution`, whose text ends with the original error
  // message.
  broken.on("snapshot.status", [](const Object&) -> Value { throw ClusterTransportError("down", {"N/A"}); });
  try {
    snapshot_running(broken);
    FAIL();
  } catch (const FailedExecution& err) {
    EXPECT_STREQ(err.what(), "Exception encountered.  Rerun with loglevel DEBUG and/or check "
                             "Ivantrel logs for more information. Exception: down");
  }
}

TEST(VerifyRepository, SucceedsQuietlyOrNamesTheCause) {
  FakeClient good;
  // A successful verification logs the verifying nodes in the same single-quoted dict style.
  good.on("snapshot.verify_repository", json_of(R"({"nodes": {"n1": {"name": "node-1"}}})"));
  LogCapture capture;
  verify_repository(good, "backups");
  EXPECT_EQ(good.calls[0].args.at("name"), "backups");
  EXPECT_TRUE(capture.has("All nodes can write to the repository"));
  EXPECT_TRUE(capture.has("Nodes with verified repository access: {'n1': {'name': 'node-1'}}"));

  struct Row {
    std::function<Value(const Object&)> handler;
    const char* detail;
  };
  // Each kind of failure yields its own detail after the common prefix: a 404 names the repository
  // and the error type, another API error gives the status and type, and a transport error gives
  // only its message. In every case the `RepositoryException` keeps the original error as its
  // cause.
  const Row rows[] = {
      {[](const Object&) -> Value {
         throw ClusterNotFoundError("[backups] missing", 404, "repository_missing_exception", Value());
       },
       "--- Repository \"backups\" not found. Error: 404, repository_missing_exception"},
      {[](const Object&) -> Value {
         throw ClusterApiError("verification failed", 500, "repository_verification_exception", Value());
       },
       "--- Got a 500 response from Ivantrel.  Error message: repository_verification_exception"},
      {[](const Object&) -> Value { throw ClusterTransportError("Connection refused", {"N/A"}); },
       "--- Error message: Connection refused"},
  };
  for (const auto& row : rows) {
    FakeClient client;
    client.on("snapshot.verify_repository", row.handler);
    try {
      verify_repository(client, "backups");
      ADD_FAILURE() << row.detail;
    } catch (const RepositoryException& err) {
      EXPECT_EQ(err.what(), std::string("Failed to verify all nodes have repository access: ") + row.detail);
      EXPECT_TRUE(err.cause() != nullptr);
    }
  }
}

TEST(ObjectGuards, NullObjectsFailWithInvalidType) {
  LogCapture capture;
  try {
    // An empty `ClientPtr` is rejected with `InvalidTypeError`, and the same text is logged at
    // error level.
    verify_client_object(ClientPtr{});
    FAIL();
  } catch (const InvalidTypeError& err) {
    EXPECT_STREQ(err.what(), "Not a valid client object. Type: null was passed");
  }
  EXPECT_TRUE(capture.has(spdlog::level::err, "Not a valid client object. Type: null was passed"));
  // A live client passes the guard. Null index and snapshot lists are rejected the same way.
  EXPECT_NO_THROW(verify_client_object(std::make_shared<FakeClient>()));
  EXPECT_THROW(verify_index_list(nullptr), InvalidTypeError);
  EXPECT_THROW(verify_snapshot_list(nullptr), InvalidTypeError);
}

}  // namespace
}  // namespace sorvak
