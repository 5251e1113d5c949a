/*
 * Unit tests for the CreateIndex action, run against a FakeClient whose "indices.create" handler
 * is replaced for each case by cluster_answering. Each test builds the action from an Options
 * object and, where it matters, captures log output with LogCapture. It then calls do_action or
 * do_dry_run and checks the recorded calls, the captured log lines and the type and text of any
 * exception. refusal builds a status-400 cluster error whose body carries the given error type, so
 * each already-exists case and each other refusal can be driven from a table row.
 */
#include "support/fake_client.hpp"

#include "sorvak/actions/create_index.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <fmt/chrono.h>
#include <gtest/gtest.h>

#include <ctime>

namespace sorvak {
namespace {

using testing::FakeClient;

// The type string is passed as the first and third constructor arguments and also as error.type in
// the body, with status 400, so whichever of these the action inspects sees the same value.
ClusterRequestError refusal(const std::string& type) {
  return ClusterRequestError(type, 400, type, Object{{"error", Object{{"type", type}}}});
}

// Registers a handler for the one operation the action should send; tests either return a body
// from it or throw from it to make the create fail.
std::shared_ptr<FakeClient> cluster_answering(std::function<Value(const Object&)> create) {
  auto client = std::make_shared<FakeClient>();
  client->on("indices.create", std::move(create));
  return client;
}

TEST(CreateIndex, NameAndPartsSent) {
  struct Row {
    const char* name;
    std::string sent;
  };
  // Expected rendering of the strftime-style name: today's UTC date formatted as year.month.day,
  // appended to the literal prefix.
  const std::string today = fmt::format("{:%Y.%m.%d}", fmt::gmtime(std::time(nullptr)));
  const Row rows[] = {
      {"logs-%Y.%m.%d", "logs-" + today},
      // The cluster renders date math itself; the client percent-encodes it.
      {"<logs-{now/d}>", "<logs-{now/d}>"},
  };
  const Object settings{{"number_of_shards", 1}};
  const Object mappings{{"properties", Object{{"@timestamp", Object{{"type", "date"}}}}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh client per row keeps calls[0] the only create request of that row.
    auto client = cluster_answering([](const Object&) { return Value(Object{}); });
    // Only the settings and mappings keys of extra_settings are expected in the request; the
    // unrelated key must be dropped.
    CreateIndex action(client, Options(Object{
                                   {"name", row.name},
                                   {"extra_settings", Object{{"settings", settings},
                                                             {"mappings", mappings},
                                                             {"unrelated", true}}}}));
    LogCapture logs;
    action.do_action();
    ASSERT_EQ(client->calls.size(), 1u);
    const Object& args = client->calls[0].args;
    EXPECT_EQ(args, (Object{{"index", row.sent}, {"settings", settings}, {"mappings", mappings}}));
    // The doubled brace is fmt's escape, so the checked text ends with the literal opening brace
    // of the logged settings.
    EXPECT_TRUE(logs.contains(fmt::format("Creating index \"{}\" with settings: {{", row.sent)));
  }
}

// Covers both already-exists error types with and without ignore_existing. Ignored ones end
// normally with a warning, and unignored ones fail with a fixed message. Any other type fails even
// when ignoring.
TEST(CreateIndex, Refusals) {
  struct Row {
    const char* type;
    bool ignore_existing;
    const char* error;  // empty: ends normally
  };
  const Row rows[] = {
      {"resource_already_exists_exception", true, ""},
      {"index_already_exists_exception", true, ""},
      {"resource_already_exists_exception", false, "Index logs-1 already exists."},
      {"index_already_exists_exception", false, "Index logs-1 already exists."},
      {"invalid_index_name_exception", true,
       "Unable to create index \"logs-1\". Error: invalid_index_name_exception"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + (row.ignore_existing ? " ignored" : ""));
    // Captures row by reference; the handler only runs inside do_action in the same iteration, so
    // the reference stays valid.
    auto client = cluster_answering([&](const Object&) -> Value { throw refusal(row.type); });
    CreateIndex action(client, Options(Object{{"name", "logs-1"},
                                              {"ignore_existing", row.ignore_existing}}));
    LogCapture logs;
    try {
      action.do_action();
      // Reaching this line means nothing was thrown, which only rows with an empty error expect.
      EXPECT_STREQ(row.error, "");
      EXPECT_TRUE(logs.has(spdlog::level::warn, "Index logs-1 already exists."));
    } catch (const FailedExecution& err) {
      EXPECT_STREQ(err.what(), row.error);
    }
  }
}

TEST(CreateIndex, OtherErrorsGoThroughTheFailureReport) {
  // A ClusterApiError with status 503 is not an already-exists refusal, so ignore_existing must
  // not swallow it.
  auto client = cluster_answering([](const Object&) -> Value {
    throw ClusterApiError("master not discovered", 503, "master_not_discovered_exception",
                          Object{});
  });
  CreateIndex action(client, Options(Object{{"name", "logs-1"}, {"ignore_existing", true}}));
  try {
    action.do_action();
    FAIL() << "no error";
  } catch (const FailedExecution& err) {
    // rfind from position 0 tests for a prefix only, since the rest of the message comes from the
    // generic failure report.
    EXPECT_EQ(std::string(err.what()).rfind("Exception encountered.", 0), 0u) << err.what();
  }
}

TEST(CreateIndex, DryRunSendsNothing) {
  auto client = std::make_shared<FakeClient>();
  CreateIndex action(client, Options(Object{{"name", "logs-1"},
                                            {"extra_settings", Object{{"settings", Object{}}}}}));
  LogCapture logs;
  // No create handler is registered, so the empty call list shows the dry run never reached the
  // client.
  action.do_dry_run();
  EXPECT_TRUE(client->calls.empty());
  EXPECT_TRUE(logs.has(spdlog::level::info, "DRY-RUN MODE.  No changes will be made."));
  EXPECT_TRUE(logs.has(spdlog::level::info,
                       "DRY-RUN: create_index \"logs-1\" with arguments: {'settings': {}}"));
}

TEST(CreateIndex, NameIsRequired) {
  auto client = std::make_shared<FakeClient>();
  // A missing key, an empty string and a null all count as not provided, and the constructor
  // throws, so do_action is never reached.
  for (const Object& opts : {Object{}, Object{{"name", ""}}, Object{{"name", nullptr}}}) {
    try {
      CreateIndex action(client, Options(opts));
      FAIL() << "no error";
    } catch (const ConfigurationError& err) {
      EXPECT_STREQ(err.what(), "Value for \"name\" not provided.");
    }
  }
}

}  // namespace
}  // namespace sorvak
