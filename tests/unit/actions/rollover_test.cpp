/*
 * Tests for the Rollover action against a fake client that reports a cluster version and says
 * which index is the write index of alias "logs". The fake also answers the rollover request with
 * a canned or scripted result. They check that conditions and settings pass through unchanged, and
 * that the logged verdict follows the condition results in a dry run. They also check refusals of
 * conditions the cluster version predates, errors at construction, how a lost rollover answer is
 * resolved by reading the alias back, and how errors reach the caller.
 */
#include "support/fake_client.hpp"

#include "sorvak/actions/rollover.hpp"
#include "sorvak/connection/unclear_outcome.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <gtest/gtest.h>

namespace sorvak {
namespace {

using testing::FakeClient;

// A write alias over logs-000001, on a cluster of `version`, whose rollover request answers
// `answer`.
std::shared_ptr<FakeClient> write_alias(Value answer, const char* version = "8.13.4") {
  // The default version is recent enough for every condition these tests use.
  auto client = std::make_shared<FakeClient>();
  client->on("info", Value(Object{{"version", Object{{"number", version}}}}));
  client->on("indices.get_alias",
             Value(Object{{"logs-000001",
                           Object{{"aliases", Object{{"logs", Object{{"is_write_index", true}}}}}}}}));
  // The canned answer is returned for every rollover request, whether dry run or real.
  client->on("indices.rollover", std::move(answer));
  return client;
}

Object answer(bool dry_run, bool rolled_over, Object conditions) {
  return Object{{"old_index", "logs-000001"}, {"new_index", "logs-000002"},
                {"rolled_over", rolled_over}, {"dry_run", dry_run},
                {"conditions", std::move(conditions)}};
}

// "name" is the alias to roll over; keys in more overwrite the defaults.
Options rollover_options(Object conditions, Object more = {}) {
  Object opts{{"name", "logs"}, {"conditions", std::move(conditions)}};
  for (const auto& kv : more) opts[kv.key()] = kv.value();
  return Options(opts);
}

// Conditions go out as written, and extra_settings goes out as "settings". "%Y" in new_index is
// expanded like a strftime year, so the name starts with "next-2".
TEST(Rollover, RequestCarriesConditionsAsWritten) {
  auto client = write_alias(answer(false, true, {}));
  const Object conditions{{"max_age", "1d"}, {"max_primary_shard_size", "50gb"},
                          {"min_docs", 1}, {"min_primary_shard_docs", 10}};
  Rollover action(client, rollover_options(conditions, Object{{"new_index", "next-%Y"},
                                                              {"wait_for_active_shards", 0},
                                                              {"extra_settings",
                                                               Object{{"number_of_shards", 2}}}}));
  action.do_action();
  ASSERT_EQ(client->count("indices.rollover"), 1u);
  const Object& args = client->calls.back().args;
  EXPECT_EQ(args.at("alias"), "logs");
  EXPECT_EQ(args.at("conditions"), conditions);
  EXPECT_EQ(args.at("dry_run"), false);
  EXPECT_EQ(args.at("wait_for_active_shards"), 0);
  EXPECT_EQ(args.at("settings"), (Object{{"number_of_shards", 2}}));
  EXPECT_EQ(std::string(args.at("new_index").as_string()).rfind("next-2", 0), 0u);
}

// The verdict reported for what the cluster answered. A dry run is judged by the condition
// results, as the cluster would judge them for real: some maximum met (or none given) and every
// minimum met.
TEST(Rollover, ReportsTheClustersVerdict) {
  struct Row {
    const char* name;
    bool dry_run;
    bool rolled_over;
    Object conditions;
    const char* line;
  };
  const char* rolled = "Old index logs-000001 rolled over to new index logs-000002";
  const char* kept = "Rollover conditions not met. Index logs-000001 not rolled over.";
  const Row rows[] = {
      {"dry run, max met", true, false, {{"[max_docs: 100]", true}, {"[max_age: 7d]", false}},
       rolled},
      {"dry run, nothing met", true, false, {{"[max_docs: 100]", false}}, kept},
      {"dry run, max met but a min not", true, false,
       {{"[max_docs: 100]", true}, {"[min_age: 1d]", false}}, kept},
      {"dry run, only a min met", true, false,
       {{"[max_docs: 100]", false}, {"[min_docs: 1]", true}}, kept},
      {"dry run, no conditions", true, false, {}, rolled},
      {"real, rolled over", false, true, {{"[max_docs: 100]", true}}, rolled},
      {"real, not rolled over", false, false, {{"[max_docs: 100]", true}, {"[min_docs: 5]", false}},
       kept},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = write_alias(answer(row.dry_run, row.rolled_over, row.conditions));
    // The options are the same in every row; only the cluster's answer changes, so the log line
    // shows how that answer is read.
    Rollover action(client, rollover_options(Object{{"max_docs", 100}}));
    LogCapture logs;
    row.dry_run ? action.do_dry_run() : action.do_action();
    EXPECT_TRUE(logs.has(spdlog::level::info,
                         std::string(row.dry_run ? "DRY-RUN: " : "") + row.line));
    // Each mode sends its own dry_run flag; a dry run is the same request with the flag set.
    EXPECT_EQ(client->calls.back().args.at("dry_run"), row.dry_run);
  }
}

// A condition the cluster is too old for is refused before anything is sent, naming the
// condition and the version that first accepts it; the version is asked for only when some
// condition depends on it.
TEST(Rollover, RefusesConditionsTheClusterIsTooOldFor) {
  // The first row uses only conditions that no version limits, so info is never asked. Limits
  // shown: max_primary_shard_docs needs 8.2.0, max_primary_shard_size needs 7.13.0, and every min_
  // condition needs 8.4.0. "8.4.0-SNAPSHOT" counts as 8.4.0.
  struct Row {
    Object conditions;
    const char* version;
    const char* refusal;  // nullptr: sent
    bool asks_version = true;
  };
  const Row rows[] = {
      {{{"max_docs", 1}, {"max_age", "7d"}, {"max_size", "5gb"}}, "7.14.0", nullptr, false},
      {{{"max_primary_shard_docs", 100}}, "8.1.3",
       "Rollover condition \"max_primary_shard_docs\" needs a cluster of version 8.2.0 or later; "
       "the cluster is 8.1.3"},
      {{{"max_primary_shard_docs", 100}}, "8.2.0", nullptr},
      {{{"max_docs", 100}, {"min_age", "1d"}}, "7.17.0",
       "Rollover condition \"min_age\" needs a cluster of version 8.4.0 or later; the cluster is "
       "7.17.0"},
      {{{"max_docs", 100}, {"min_primary_shard_size", "1gb"}}, "8.3.3",
       "Rollover condition \"min_primary_shard_size\" needs a cluster of version 8.4.0 or later; "
       "the cluster is 8.3.3"},
      {{{"max_docs", 100}, {"min_docs", 1}}, "8.4.0-SNAPSHOT", nullptr},
      // Reached only with the version check switched off.
      {{{"max_primary_shard_size", "50gb"}}, "7.10.2",
       "Rollover condition \"max_primary_shard_size\" needs a cluster of version 7.13.0 or later; "
       "the cluster is 7.10.2"},
      // The first condition the cluster lacks, in the order written.
      {{{"min_docs", 1}, {"max_primary_shard_docs", 100}}, "8.0.0",
       "Rollover condition \"min_docs\" needs a cluster of version 8.4.0 or later; the cluster is "
       "8.0.0"},
      // A version the cluster does not state plainly leaves the verdict to the cluster.
      {{{"max_docs", 100}, {"min_docs", 1}}, "unknown", nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.version) + " " + literal(Value(row.conditions)));
    // Each mode gets a fresh client, and the action is built inside the try, so a refusal may come
    // from construction or from the run.
    for (const bool dry_run : {true, false}) {
      auto client = write_alias(answer(dry_run, !dry_run, {}), row.version);
      try {
        Rollover action(client, rollover_options(row.conditions));
        dry_run ? action.do_dry_run() : action.do_action();
        EXPECT_EQ(row.refusal, nullptr) << "not refused";
        EXPECT_EQ(client->count("indices.rollover"), 1u);
      } catch (const ActionError& err) {
        ASSERT_NE(row.refusal, nullptr) << err.what();
        EXPECT_EQ(std::string(err.what()), row.refusal);
        EXPECT_EQ(client->count("indices.rollover"), 0u);
      }
      // The version is asked for at most once per action, whether the request is refused or sent.
      EXPECT_EQ(client->count("info"), row.asks_version ? 1u : 0u);
    }
  }
}

TEST(Rollover, ConstructionFailures) {
  const Object two_without_writer{
      {"logs-000001", Object{{"aliases", Object{{"logs", Object{}}}}}},
      {"logs-000002", Object{{"aliases", Object{{"logs", Object{}}}}}}};
  const Object good_alias{
      {"logs-000001", Object{{"aliases", Object{{"logs", Object{{"is_write_index", true}}}}}}}};
  // kind is passed only for its type: decltype(kind) picks the exception type the catch expects,
  // and any other type escapes the lambda and fails the test.
  const auto fails_with = [](const Object& opts, const Value& aliases, auto kind,
                             const std::string& message) {
    auto client = std::make_shared<FakeClient>();
    client->on("indices.get_alias", aliases);
    try {
      Rollover action(client, Options(opts));
      ADD_FAILURE() << "no error";
    } catch (const decltype(kind)& err) {
      EXPECT_EQ(err.what(), message);
    }
    EXPECT_EQ(client->count("indices.rollover"), 0u);
  };
  fails_with(Object{{"name", "logs"}}, good_alias, ConfigurationError(""),
             "\"conditions\" must be a dictionary");
  fails_with(Object{{"name", "logs"}, {"conditions", Array{"max_docs"}}}, good_alias,
             ConfigurationError(""), "\"conditions\" must be a dictionary");
  fails_with(Object{{"name", "logs"}, {"conditions", Object{}}, {"extra_settings", Array{}}},
             good_alias, ConfigurationError(""), "\"extra_settings\" must be a dictionary or None");
  // When two indices hold the alias and neither is marked as the write index, the alias cannot be
  // rolled over.
  fails_with(Object{{"name", "logs"}, {"conditions", Object{}}}, two_without_writer,
             InvalidValueError(""),
             "Unable to perform index rollover with alias \"logs\". See previous logs for more "
             "details.");
}

// A rollover whose answer is lost is judged by where the alias writes now: moved means done (and
// reported as done, never as "conditions not met"); not moved means it was not carried out, and
// it is asked once more.
TEST(Rollover, LostAnswerIsReadBackFromTheAlias) {
  // The first request throws an unclear outcome; in the carried-out row it first moves the write
  // index to logs-000002. The action reads the alias back: a moved write index ends with one
  // request, and an unmoved one leads to a second request that succeeds.
  struct Row {
    const char* name;
    bool carried_out;  // the first request rolled the alias over before its answer was lost
    size_t rollovers;
  };
  const Row rows[] = {{"carried out", true, 1}, {"not carried out", false, 2}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto client = std::make_shared<FakeClient>();
    // Shared by both handlers: rollover moves it, and get_alias reports it as the write index.
    auto writer = std::make_shared<std::string>("logs-000001");
    client->on("indices.get_alias", [writer](const Object&) -> Value {
      return Object{{*writer, Object{{"aliases", Object{{"logs", Object{{"is_write_index", true}}}}}}}};
    });
    auto sent = std::make_shared<int>(0);
    const bool carried_out = row.carried_out;
    client->on("indices.rollover", [=](const Object&) -> Value {
      if ((*sent)++ == 0) {
        if (carried_out) *writer = "logs-000002";
        throw ClusterUnclearOutcome("The outcome of indices.rollover is unknown", {"dropped"});
      }
      *writer = "logs-000002";
      return answer(false, true, {});
    });
    // With no conditions, the version never matters, so the fake needs no info handler.
    Rollover action(client, rollover_options(Object{}));
    LogCapture logs;
    action.do_action();
    EXPECT_EQ(client->count("indices.rollover"), row.rollovers);
    EXPECT_TRUE(logs.has(spdlog::level::info,
                         "Old index logs-000001 rolled over to new index logs-000002"));
    EXPECT_FALSE(logs.contains("Rollover conditions not met"));
  }
}

// The same cluster error reaches the caller as ClusterRequestError from a dry run, but wrapped as
// FailedExecution from a real run.
TEST(Rollover, DryRunErrorsReachTheRunnerUnchanged) {
  // The null canned answer is replaced at once by a handler that throws a 400 error.
  auto client = write_alias(Value());
  client->on("indices.rollover", [](const Object&) -> Value {
    throw ClusterRequestError("bad", 400, "illegal_argument_exception", Object{});
  });
  Rollover action(client, rollover_options(Object{{"max_docs", 1}}));
  EXPECT_THROW(action.do_dry_run(), ClusterRequestError);
  EXPECT_THROW(action.do_action(), FailedExecution);
}

}  // namespace
}  // namespace sorvak
