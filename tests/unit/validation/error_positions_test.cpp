// A refusal of the action file ends with the line and column of the element at fault, and
// says before that exactly what it says without them.
#include "sorvak/helpers/action_validation.hpp"
#include "sorvak/actions/registry.hpp"

#include "sorvak/connection/config.hpp"
#include "sorvak/core/yaml.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace sorvak {
namespace {

// Runs the whole action-file check and returns the refusal's message, or an empty string when the
// content is accepted. The test calls it once with null positions and once with the parsed ones,
// so it can see exactly what the positions add.
std::string refusal(const Value& content, const Positions* positions) {
  try {
    validate_actions(action_catalogue(), content, positions);
  } catch (const std::exception& failure) {
    return failure.what();
  }
  return "";
}

// One action file per row, each with a single fault. `says` must appear in the message made
// without positions, and `suffix` must be all that the message with positions gains at its end.
struct Row {
  const char* name;
  const char* text;
  const char* says;    // a part of the refusal's own words
  const char* suffix;  // what the positions add at its end
};

const Row kRows[] = {
    {"a bad value points at its key",
     "actions:\n"
     "  1:\n"
     "    action: replicas\n"
     "    options:\n"
     "      count: many\n",
     "key \"count\": expected", " (line 5, column 7)"},
    {"an unknown key points at itself, after the did-you-mean",
     "actions:\n"
     "  1:\n"
     "    action: replicas\n"
     "    options:\n"
     "      count: 2\n"
     "      wait_for_completoin: true\n",
     "did you mean \"wait_for_completion\"?", " (line 6, column 7)"},
    {"a missing key points at the mapping that lacks it",
     "actions:\n"
     "  1:\n"
     "    action: close\n"
     "  2:\n"
     "    description: nothing to do\n",
     "required key \"action\" is missing", " (line 4, column 3)"},
    {"a bad element of the second action's third filter",
     "actions:\n"
     "  1:\n"
     "    action: close\n"
     "  2:\n"
     "    action: delete_indices\n"
     "    filters:\n"
     "    - filtertype: pattern\n"
     "      kind: prefix\n"
     "      value: logs-\n"
     "    - filtertype: closed\n"
     "    - filtertype: age\n"
     "      source: creation_date\n"
     "      direction: older\n"
     "      unit: dayz\n"
     "      unit_count: 3\n",
     "key \"unit\": expected", " (line 14, column 7)"},
    {"a value from the environment points where the variable is written",
     "actions:\n"
     "  1:\n"
     "    action: replicas\n"
     "    options: {count: '${SORVAK_POSITION_TEST_COUNT}'}\n",
     "found 'many'", " (line 4, column 15)"},
    {"flow style",
     "actions: {1: {action: replicas, options: {count: 2, wait_interval: soon}}}\n",
     "key \"wait_interval\": expected", " (line 1, column 53)"},
    {"a filter check after the schemas points at the element",
     "actions:\n"
     "  1:\n"
     "    action: delete_indices\n"
     "    filters:\n"
     "    - filtertype: age\n"
     "      source: creation_date\n"
     "      direction: older\n"
     "      unit: days\n"
     "      unit_count: -3\n",
     "\"unit_count\" -3 is negative", " (line 9, column 7)"},
    {"an option check after the schemas points at the option",
     "actions:\n"
     "  1:\n"
     "    action: create_index\n"
     "    options:\n"
     "      name: Logs-Today\n",
     "it must be lowercase", " (line 5, column 7)"},
    {"a missing option points at the options that lack it",
     "actions:\n"
     "  1:\n"
     "    action: allocation\n"
     "    options:\n"
     "      value: warm\n",
     "required key \"key\" is missing", " (line 4, column 5)"},
    {"a filtertype that does not fit the action",
     "actions:\n"
     "  1:\n"
     "    action: delete_snapshots\n"
     "    options: {repository: backups}\n"
     "    filters:\n"
     "    - {filtertype: state, state: SUCCESS}\n"
     "    - {filtertype: closed}\n",
     "\"closed\" filtertype is not compatible", " (line 7, column 8)"},
    {"an alias block's filter",
     "actions:\n"
     "  1:\n"
     "    action: alias\n"
     "    options: {name: current}\n"
     "    add:\n"
     "      filters:\n"
     "      - filtertype: pattern\n"
     "        kind: prefx\n"
     "        value: logs-\n",
     "did you mean 'prefix'?", " (line 8, column 9)"},
    {"a key merged from an anchor points at the merge",
     "actions:\n"
     "  1:\n"
     "    action: replicas\n"
     "    options: &shared {count: 2}\n"
     "  2:\n"
     "    action: close\n"
     "    options:\n"
     "      <<: *shared\n",
     "key \"count\": this key is not allowed here", " (line 8, column 7)"},
};

TEST(ErrorPositions, RefusalsEndWithTheLineAndColumnOfTheElementAtFault) {
  // The variable is set before any row is parsed or checked, so the
  // '${SORVAK_POSITION_TEST_COUNT}' row reads 'many' and is refused as a bad count. The third
  // argument overwrites any value already set.
  setenv("SORVAK_POSITION_TEST_COUNT", "many", 1);
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    const YamlDocument document = parse_yaml_document(row.text, "actions.yml");
    const std::string plain = refusal(document.value, nullptr);
    // This also fails when the content was accepted, since an empty message holds none of the
    // rows' phrases.
    ASSERT_NE(plain.find(row.says), std::string::npos) << plain;
    // Exact equality shows that the positions change nothing but the tail of the message.
    EXPECT_EQ(refusal(document.value, &document.positions), plain + row.suffix);
  }
  // Removes the variable so that later tests see the environment without it.
  unsetenv("SORVAK_POSITION_TEST_COUNT");
}

TEST(ErrorPositions, ConfigurationFileRefusalsPointAtTheSetting) {
  const YamlDocument document = parse_yaml_document(
      "ivantrel:\n  client:\n    hosts: http://127.0.0.1:9200\n    max_retries: 11\n",
      "sorvak.yml");
  try {
    // The file name and positions are passed together. The refusal must name the setting by its
    // dotted path under the top-level key, and end with the position of max_retries, the fourth
    // line's key after four spaces.
    check_config(document.value, "sorvak.yml", &document.positions);
    // Reached only when check_config returns without throwing.
    FAIL() << "accepted";
  } catch (const std::exception& failure) {
    const std::string message = failure.what();
    EXPECT_NE(message.find("key \"ivantrel.client.max_retries\""), std::string::npos) << message;
    EXPECT_TRUE(message.ends_with(" (line 4, column 5)")) << message;
  }
}

}  // namespace
}  // namespace sorvak
