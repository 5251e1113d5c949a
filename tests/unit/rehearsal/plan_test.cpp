// The rehearsal's plan and configuration: outcomes as the run loop tells them, long lists
// cut, and a configuration that can reach nothing but the simulator.
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/rehearsal/plan.hpp"
#include "sorvak/rehearsal/rehearse.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sstream>

namespace sorvak {
namespace {


// Log lines and recorder calls are interleaved as a run loop would make them. Each expected
// outcome has exactly one note, so the debug line and most of the info lines written while an
// action is open never become notes.
TEST(RehearsalPlan, OutcomesFollowWhatTheRunLoopTells) {
  const Logger log = get_logger("sorvak.cli");
  PlanRecorder plan;
  log->info("Preparing Action ID: 1, \"close\"");
  // An action is opened by id and name; every later call up to action_ended or the next
  // action_started belongs to it.
  plan.action_started("1", "close");
  log->info("Creating client object and testing connection");
  plan.progress_logged();
  log->info("Funnel: search_pattern=*: 2 found");
  plan.selection()->listed("search_pattern=*", 2);
  log->debug("a debug line is no note");
  log->info("Closing 2 selected indices: ['a', 'b']");
  plan.action_ended(ActionResult::completed);
  log->info("Action ID: 1, \"close\" completed.");
  log->info("Action ID: 2: \"open\" not performed because \"disable_action\" is set to True");
  // Action 2 is never started. action_disabled alone is enough for it to appear in the outcomes,
  // between 1 and 3, as "skipped" with one note.
  plan.action_disabled("2", "open");
  log->info("Preparing Action ID: 3, \"delete_indices\"");
  plan.action_started("3", "delete_indices");
  log->info("Funnel: pattern kind=prefix value=x: 5 -> 0");
  // The selection step went from 5 candidates to 0. That empty result is what leads to the skipped
  // outcome reported just below.
  plan.selection()->step_ended(5, 0);
  log->info("Skipping action \"delete_indices\" due to empty list: NoIndices");
  plan.action_ended(ActionResult::skipped);
  log->info("Action ID: 3, \"delete_indices\" completed.");
  log->info("Preparing Action ID: 4, \"delete_indices\"");
  // Action 4 is started but never ended. The run stops on the error line inside it.
  plan.action_started("4", "delete_indices");
  // The run ends inside the action, with no word from the loop about its end.
  log->error("Unable to complete action \"delete_indices\".  No actionable items in list: NoIndices");
  // outcomes() is read while action 4 is still open. The expected rows show that such an action
  // counts as "failed".
  const auto outcomes = plan.outcomes();
  struct Row {
    const char* id;
    const char* result;
    size_t notes;
  };
  // Rows follow the order in which the actions were reported, not the order of their results.
  const std::vector<Row> expected = {{"1", "completed", 1}, {"2", "skipped", 1}, {"3", "skipped", 1}, {"4", "failed", 1}};
  ASSERT_EQ(outcomes.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(outcomes[i].id, expected[i].id);
    EXPECT_EQ(outcomes[i].result, expected[i].result) << "Action ID " << expected[i].id;
    EXPECT_EQ(outcomes[i].notes.size(), expected[i].notes) << "Action ID " << expected[i].id;
  }
}

// From 120 names the summary keeps the first four (i0 to i3) and the last two (i118, i119), then
// adds the total. Two names are short enough to be joined whole, with no count.
TEST(RehearsalPlan, LongListsKeepTheFirstAndLastNamesAndACount) {
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) names.push_back("i" + std::to_string(i));
  EXPECT_EQ(summarise_names(names), "i0, i1, i2, i3, ..., i118, i119 (120 in all)");
  EXPECT_EQ(summarise_names({"a", "b"}), "a, b");
}

TEST(RehearsalPlan, AListCutInTheLogIsOutlinedInTheTextAndWholeInTheJson) {
  std::vector<std::string> names;
  // "{:05}" pads to five digits, so 7 becomes "logs-00007" and the names sort in the same order as
  // their numbers.
  for (int i = 0; i < 10000; ++i) names.push_back(fmt::format("logs-{:05}", i));
  const Logger log = get_logger("sorvak.actions.delete_indices");
  PlanRecorder plan;
  plan.action_started("1", "delete_indices");
  // info_names gets the whole list and a callback that builds the message around whatever listed
  // text it is handed. The test shows that the note keeps every name.
  info_names(log, names, "indices", [](const std::string& listed) {
    return "Deleting 10000 selected indices: " + listed;
  });
  plan.action_ended(ActionResult::completed);
  const auto outcomes = plan.outcomes();
  ASSERT_EQ(outcomes.size(), 1u);
  ASSERT_EQ(outcomes[0].notes.size(), 1u);

  std::ostringstream out;
  // An empty changes object is passed, so only the action's notes reach the text.
  print_plan(out, outcomes, Object{}, 0);
  // The printed text keeps five quoted names from each end and writes the count with a thousands
  // separator (10,000). It is indented six spaces under its action.
  const std::string outline =
      "      Deleting 10000 selected indices: ['logs-00000', 'logs-00001', 'logs-00002', "
      "'logs-00003', 'logs-00004', ..., 'logs-09995', 'logs-09996', 'logs-09997', "
      "'logs-09998', 'logs-09999'] (10,000 indices)\n";
  EXPECT_NE(out.str().find(outline), std::string::npos) << out.str();

  // The JSON note holds literal(names), the complete list, so nothing is lost there even though
  // the text is cut.
  const Value json = plan_json(outcomes, Object{}, 0);
  EXPECT_EQ(json.at("actions").at(0).at("notes"),
            Value(Array{Value("Deleting 10000 selected indices: " + literal(names))}));
}

// An empty group ("closed") and an empty list ("settings") print nothing. A group with entries
// prints its count and its items.
TEST(RehearsalPlan, GroupsWithoutChangesAreLeftOut) {
  const Value changes = boost::json::parse(
      R"({"indices":{"deleted":["x"],"closed":[]},"aliases":{"added":[{"alias":"w","index":"y"}]},"settings":[]})");
  std::ostringstream out;
  print_plan(out, {}, changes, 0);
  EXPECT_NE(out.str().find("indices deleted (1): x\n"), std::string::npos) << out.str();
  // An added alias is written as "alias -> index".
  EXPECT_NE(out.str().find("aliases added (1): w -> y\n"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("closed"), std::string::npos) << out.str();
}

// The client section is rebuilt: hosts becomes only the simulator URL, and cloud_id, certificates,
// keys and credentials are dropped. request_timeout and skip_version_test survive, and the logging
// section passes through unchanged.
TEST(RehearsalConfig, OnlyTheSimulatorIsReachable) {
  const Value given = boost::json::parse(R"({
    "ivantrel": {
      "client": {"hosts": ["https://prod:9200"], "cloud_id": "c", "ca_certs": "/ca", "client_key": "/k", "request_timeout": 60},
      "other_settings": {"username": "u", "password": "p", "api_key": {"id": "i", "api_key": "k"}, "skip_version_test": true}
    },
    "logging": {"loglevel": "INFO"}})");
  const Object config = rehearsal_configdict(given.as_object(), "http://127.0.0.1:4242");
  // Comparing the serialized text also fixes key order: request_timeout comes before hosts in the
  // result.
  EXPECT_EQ(boost::json::serialize(config.at("ivantrel")),
            R"({"client":{"request_timeout":60,"hosts":["http://127.0.0.1:4242"]},"other_settings":{"skip_version_test":true}})");
  EXPECT_EQ(boost::json::serialize(config.at("logging")), R"({"loglevel":"INFO"})");
}

}  // namespace
}  // namespace sorvak
