// The rehearsal's plan and configuration: outcomes read from the run loop's lines, long lists
// cut, and a configuration that can reach nothing but the simulator.
#include "sorvak/rehearsal/plan.hpp"
#include "sorvak/rehearsal/rehearse.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace sorvak {
namespace {

using spdlog::level::level_enum;

TEST(RehearsalPlan, OutcomesFollowTheRunLoopsLines) {
  const auto line = [](level_enum level, std::string message) { return LogRecord{"sorvak.cli", level, std::move(message)}; };
  const std::vector<LogRecord> records = {
      line(level_enum::info, "Preparing Action ID: 1, \"close\""),
      line(level_enum::debug, "a debug line is no note"),
      line(level_enum::info, "Closing 2 selected indices: ['a', 'b']"),
      line(level_enum::info, "Action ID: 1, \"close\" completed."),
      line(level_enum::info, "Action ID: 2: \"open\" not performed because \"disable_action\" is set to True"),
      line(level_enum::info, "Preparing Action ID: 3, \"delete_indices\""),
      line(level_enum::info, "Skipping action \"delete_indices\" due to empty list: NoIndices"),
      line(level_enum::info, "Action ID: 3, \"delete_indices\" completed."),
      line(level_enum::info, "Preparing Action ID: 4, \"delete_indices\""),
      line(level_enum::err, "Unable to complete action \"delete_indices\".  No actionable items in list: NoIndices"),
  };
  const auto outcomes = action_outcomes(records);
  struct Row {
    const char* id;
    const char* result;
    size_t notes;
  };
  const std::vector<Row> expected = {{"1", "completed", 1}, {"2", "skipped", 1}, {"3", "skipped", 1}, {"4", "failed", 1}};
  ASSERT_EQ(outcomes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(outcomes[i].id, expected[i].id);
    EXPECT_EQ(outcomes[i].result, expected[i].result) << "Action ID " << expected[i].id;
    EXPECT_EQ(outcomes[i].notes.size(), expected[i].notes) << "Action ID " << expected[i].id;
  }
}

TEST(RehearsalPlan, LongListsKeepTheFirstAndLastNamesAndACount) {
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) names.push_back("i" + std::to_string(i));
  EXPECT_EQ(summarise_names(names), "i0, i1, i2, i3, ..., i118, i119 (120 in all)");
  EXPECT_EQ(summarise_names({"a", "b"}), "a, b");
}

TEST(RehearsalPlan, GroupsWithoutChangesAreLeftOut) {
  const Value changes = boost::json::parse(
      R"({"indices":{"deleted":["x"],"closed":[]},"aliases":{"added":[{"alias":"w","index":"y"}]},"settings":[]})");
  std::ostringstream out;
  print_plan(out, {}, changes, 0);
  EXPECT_NE(out.str().find("indices deleted (1): x\n"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("aliases added (1): w -> y\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("closed"), std::string::npos) << out.str();
}

TEST(RehearsalConfig, OnlyTheSimulatorIsReachable) {
  const Value given = boost::json::parse(R"({
    "ivantrel": {
      "client": {"hosts": ["https://prod:9200"], "cloud_id": "c", "ca_certs": "/ca", "client_key": "/k", "request_timeout": 60},
      "other_settings": {"username": "u", "password": "p", "api_key": {"id": "i", "api_key": "k"}, "skip_version_test": true}
    },
    "logging": {"loglevel": "INFO"}})");
  const Object config = rehearsal_configdict(given.as_object(), "http://127.0.0.1:4242");
  EXPECT_EQ(boost::json::serialize(config.at("ivantrel")),
            R"({"client":{"request_timeout":60,"hosts":["http://127.0.0.1:4242"]},"other_settings":{"skip_version_test":true}})");
  EXPECT_EQ(boost::json::serialize(config.at("logging")), R"({"loglevel":"INFO"})");
}

}  // namespace
}  // namespace sorvak
