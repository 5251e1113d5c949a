// The rehearsal's plan and configuration: outcomes read from the run loop's lines, long lists
// cut, and a configuration that can reach nothing but the simulator.
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/rehearsal/plan.hpp"
#include "sorvak/rehearsal/rehearse.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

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

TEST(RehearsalPlan, AListCutInTheLogIsOutlinedInTheTextAndWholeInTheJson) {
  std::vector<std::string> names;
  for (int i = 0; i < 10000; ++i) names.push_back(fmt::format("logs-{:05}", i));
  const Logger log = get_logger("sorvak.actions.delete_indices");
  LogCapture lines;
  log->info("Preparing Action ID: 1, \"delete_indices\"");
  info_names(log, names, "indices", [](const std::string& listed) {
    return "Deleting 10000 selected indices: " + listed;
  });
  log->info("Action ID: 1, \"delete_indices\" completed.");
  const auto outcomes = action_outcomes(lines.records());
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_EQ(outcomes[0].notes.size(), 1u);

  std::ostringstream out;
  print_plan(out, outcomes, Object{}, 0);
  const std::string outline =
      "      Deleting 10000 selected indices: ['logs-00000', 'logs-00001', 'logs-00002', "
      "'logs-00003', 'logs-00004', ..., 'logs-09995', 'logs-09996', 'logs-09997', "
      "'logs-09998', 'logs-09999'] (10,000 indices)\n";
  EXPECT_NE(out.str().find(outline), std::string::npos) << out.str();

  const Value json = plan_json(outcomes, Object{}, 0);
  EXPECT_EQ(json.at("actions").at(0).at("notes"),
            Value(Array{Value("Deleting 10000 selected indices: " + literal(names))}));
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
