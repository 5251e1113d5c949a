/*
 * Unit tests for the actions-file validator: each case parses YAML text, validates it against the
 * action catalogue, and checks either the completed document returned or the exact text of the
 * exception thrown. Passing cases show defaults filled in, null options replaced by their
 * defaults, alias add/remove blocks and reindex remote_filters handled like filter lists, and ids
 * kept in file order. Failing cases split between FailedValidation for schema problems and
 * ConfigurationError for filtertype misfits, bad expressions and bad UTF-8. A last group checks
 * index, alias and snapshot names against naming rules.
 */
#include "sorvak/helpers/action_validation.hpp"
#include "sorvak/actions/registry.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include "sorvak/core/yaml.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sorvak {
namespace {

// Parses with the label "actions.yml" and validates against the whole catalogue, so every test
// sees the same defaults and the same list of allowed actions.
Value validate_yaml(const std::string& text) {
  return validate_actions(action_catalogue(), parse_yaml(text, "actions.yml"));
}

// The message of the failure of validating `text`, with its kind; "" when it passes.
template <typename Failure>
std::string failure_of(const std::string& text) {
  // Only Failure is caught; any other exception kind escapes and fails the test, so a row
  // expecting the wrong kind cannot pass by matching text alone.
  try {
    validate_yaml(text);
  } catch (const Failure& e) {
    return e.what();
  }
  // An empty result means validation passed, so a row whose expected message is nonempty fails
  // when nothing is thrown.
  return "";
}

// A delete action with two filters comes back with a default description, the full set of default
// options, and each filter completed: exclude false on both, and the age filter also given epoch
// null and stats_result min_value.
TEST(ValidateActions, CompletesATypicalDeleteAction) {
  Value clean = validate_yaml(R"(
actions:
  1:
    action: delete_indices
    filters:
    - filtertype: pattern
      kind: prefix
      value: logs-
    - filtertype: age
      source: name
      timestring: '%Y.%m.%d'
      direction: older
      unit: days
      unit_count: 30
)");
  // Comparing the whole document also proves no other keys are added; the YAML id 1 becomes the
  // string key "1".
  EXPECT_EQ(clean, json::parse(R"({"actions": {"1": {
      "action": "delete_indices",
      "description": "No description given",
      "options": {"allow_ilm_indices": false, "continue_if_exception": false,
                  "disable_action": false, "ignore_empty_list": false, "include_hidden": false,
                  "timeout_override": null, "search_pattern": "*"},
      "filters": [
        {"filtertype": "pattern", "kind": "prefix", "value": "logs-", "exclude": false},
        {"filtertype": "age", "source": "name", "timestring": "%Y.%m.%d", "direction": "older",
         "unit": "days", "unit_count": 30, "epoch": null, "exclude": false,
         "stats_result": "min_value"}]}}})"));
}

TEST(ValidateActions, FillsMissingPartsAndDropsNullOptions) {
  Value clean = validate_yaml(R"(
actions:
  1:
    action: close
  2:
    action: replicas
    description: two copies
    options:
      count: '2'
      wait_interval:
      timeout_override: '300'
  3:
    action: delete_snapshots
    options: {repository: backups}
    filters:
    - {filtertype: state, exclude: }
)");
  // Action 1 wrote neither options nor filters: filters becomes a single none filter,
  // timeout_override defaults to 180, and close gets its own delete_aliases default.
  const Value& close = clean.at("actions").at("1");
  EXPECT_EQ(close.at("filters"), json::parse(R"([{"filtertype": "none"}])"));
  EXPECT_EQ(close.at("options").at("timeout_override"), Value(180));
  EXPECT_EQ(close.at("options").at("delete_aliases"), Value(false));
  const Value& replicas = clean.at("actions").at("2");
  EXPECT_EQ(replicas.at("description"), Value("two copies"));
  // Numbers written as quoted text, such as '2' and '300', come back as integers; wait_interval
  // was left null and is replaced by its default of 3.
  EXPECT_EQ(replicas.at("options").at("count"), Value(2));
  EXPECT_EQ(replicas.at("options").at("wait_interval"), Value(3));
  EXPECT_EQ(replicas.at("options").at("timeout_override"), Value(300));
  // The state filter's null exclude becomes false, and its missing state defaults to SUCCESS.
  EXPECT_EQ(clean.at("actions").at("3").at("filters"),
            json::parse(R"([{"filtertype": "state", "state": "SUCCESS", "exclude": false}])"));
}

TEST(ValidateActions, AliasKeepsOnlyTheFiltersOfItsBlocks) {
  Value clean = validate_yaml(R"(
actions:
  2:
    action: alias
    options: {name: current}
    add:
      filters:
      - {filtertype: state}
    remove:
      filters:
      - {filtertype: closed}
      note: ignored
)");
  // An alias action keeps no top-level filters key; each of its add and remove blocks is reduced
  // to its filters list, so the unknown note key under remove is dropped.
  const Value& alias = clean.at("actions").at("2");
  EXPECT_FALSE(alias.as_object().contains("filters"));
  EXPECT_EQ(alias.at("add"),
            json::parse(R"({"filters": [{"filtertype": "state", "state": "SUCCESS", "exclude": false}]})"));
  // A closed filter gets exclude true by default, unlike the false given to state and pattern
  // filters.
  EXPECT_EQ(alias.at("remove"), json::parse(R"({"filters": [{"filtertype": "closed", "exclude": true}]})"));
  // A block the file does not write, here remove, is not created.
  Value only_add = validate_yaml("actions: {1: {action: alias, options: {name: a}, add: {filters: []}}}");
  EXPECT_FALSE(only_add.at("actions").at("1").as_object().contains("remove"));
}

TEST(ValidateActions, RefusesWithWhatAndWhere) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* message;
  };
  // Each message names the section being checked, the location (root, Action ID, action name,
  // filter index counted from zero, so the third filter is #2) and the offending key or value.
  // Found values are written in log literal form, so null reads None and a list reads ['a']. A
  // near miss on an action or filtertype name adds a "did you mean" suggestion.
  const Row rows[] = {
      {"no actions key", "other: 1\n",
       R"(Schema error in Actions File at root: required key "actions" is missing)"},
      {"empty file", "",
       R"(Schema error in Actions File at root: expected a mapping of ['actions'], found None)"},
      {"list at root", "- a\n",
       R"(Schema error in Actions File at root: expected a mapping of ['actions'], found ['a'])"},
      {"extra root key", "actions: {}\nextra: 1\n",
       R"(Schema error in Actions File at root: key "extra": this key is not allowed here)"},
      {"unknown action", "actions: {1: {action: explode}}\n",
       R"(Schema error in action type at Action ID "1": key "action": action must be one of ['alias', 'allocation', 'close', 'cluster_routing', 'cold2frozen', 'create_index', 'delete_indices', 'delete_snapshots', 'forcemerge', 'index_settings', 'open', 'reindex', 'replicas', 'restore', 'rollover', 'shrink', 'snapshot'])"},
      {"misspelt action", "actions: {1: {action: delete_indice}}\n",
       R"(Schema error in action type at Action ID "1": key "action": action must be one of ['alias', 'allocation', 'close', 'cluster_routing', 'cold2frozen', 'create_index', 'delete_indices', 'delete_snapshots', 'forcemerge', 'index_settings', 'open', 'reindex', 'replicas', 'restore', 'rollover', 'shrink', 'snapshot']; did you mean 'delete_indices'?)"},
      {"action not a mapping", "actions: {1: delete_indices}\n",
       R"(Schema error in action type at Action ID "1": expected a mapping of ['action'], found 'delete_indices')"},
      {"rollover with filters",
       "actions: {1: {action: rollover, options: {name: a}, filters: []}}\n",
       R"(Schema error in structure at Action ID "1": key "filters": this key is not allowed here)"},
      {"alias with filters", "actions: {1: {action: alias, options: {name: a}, filters: []}}\n",
       R"(Schema error in structure at Action ID "1": key "filters": this key is not allowed here)"},
      {"null options", "actions: {1: {action: close, options: }}\n",
       R"(Schema error in structure at Action ID "1": key "options": expected a mapping, found None)"},
      {"null filters", "actions: {1: {action: close, filters: }}\n",
       R"(Schema error in structure at Action ID "1": key "filters": expected a sequence, found None)"},
      {"null description", "actions: {1: {action: close, description: }}\n",
       R"(Schema error in structure at Action ID "1": key "description": expected a text, found None)"},
      {"bad option", "actions: {1: {action: replicas, options: {count: 11}}}\n",
       R"(Schema error in options at Action ID "1", action "replicas": key "count": expected a whole number from 0 to 10, found 11)"},
      {"third filter bad",
       "actions:\n  1:\n    action: close\n    filters:\n    - {filtertype: closed}\n"
       "    - {filtertype: opened}\n    - {filtertype: pattern, kind: prefix}\n",
       R"(Schema error in filter at Action ID "1", action "close", filter #2: {'filtertype': 'pattern', 'kind': 'prefix'}: required key "value" is missing)"},
      {"bad filtertype", "actions: {1: {action: close, filters: [{filtertype: sideways}]}}\n",
       R"(Schema error in filters at Action ID "1", action "close", "filters": filtertype must be one of ['age', 'alias', 'allocated', 'closed', 'count', 'data_stream', 'empty', 'forcemerged', 'ilm', 'lumaro', 'none', 'opened', 'pattern', 'period', 'shards', 'size', 'space', 'state'])"},
      {"misspelt filtertype", "actions: {1: {action: close, filters: [{filtertype: pattren}]}}\n",
       R"(Schema error in filters at Action ID "1", action "close", "filters": filtertype must be one of ['age', 'alias', 'allocated', 'closed', 'count', 'data_stream', 'empty', 'forcemerged', 'ilm', 'lumaro', 'none', 'opened', 'pattern', 'period', 'shards', 'size', 'space', 'state']; did you mean 'pattern'?)"},
      {"filter not a mapping", "actions: {1: {action: close, filters: [closed]}}\n",
       R"(Schema error in filters at Action ID "1", action "close", "filters": filter #0 must be a mapping, found 'closed')"},
      {"alias block without filters",
       "actions: {2: {action: alias, options: {name: a}, add: {filtres: []}}}\n",
       R"(Schema error in "add" filters at Action ID "2", action "alias", "filters": required key "filters" is missing)"},
      {"alias remove block filters null",
       "actions: {2: {action: alias, options: {name: a}, remove: {filters: }}}\n",
       R"(Schema error in "remove" filters at Action ID "2", action "alias", "filters": expected a sequence of filters, found None)"},
      {"remote_filters written as null",
       "actions: {1: {action: reindex, options: {remote_filters: , request_body: "
       "{source: {index: a}, dest: {index: b}}}}}\n",
       R"(Schema error in remote_filters at Action ID "1", action "reindex", "remote_filters": expected a sequence of filters, found None)"},
  };
  // The row name is streamed so a failure shows which case broke.
  for (const auto& row : rows)
    EXPECT_EQ(failure_of<FailedValidation>(row.yaml), row.message) << row.name;
}

// A bad expression in a late action once stopped the run only after earlier actions had
// deleted indices; every expression is compiled before anything runs.
TEST(ValidateActions, EveryFilterExpressionIsCompiledBeforeAnythingRuns) {
  // Actions 1 and 2 are valid; the text ends at the key of action 3, so each row's body must start
  // at the indentation of an action's fields.
  const std::string first_two =
      "actions:\n"
      "  1:\n    action: delete_indices\n    filters: [{filtertype: pattern, kind: prefix, value: logs-}]\n"
      "  2:\n    action: close\n    filters: [{filtertype: opened}]\n"
      "  3:\n";
  struct Row {
    const char* name;
    const char* action3;
    const char* message;
  };
  // Most rows check only the location prefix, because the regex engine's own wording follows the
  // colon; the count row without a capture group checks its whole text. Alias blocks add "add" and
  // reindex adds "remote_filters" to the location.
  const Row rows[] = {
      {"regex", "    action: delete_indices\n    filters: [{filtertype: opened}, {filtertype: pattern, kind: regex, value: '^logs-(\\d+'}]\n",
       R"(Action ID "3", action "delete_indices", filter #1: )"},
      {"excluding prefix", "    action: delete_indices\n    filters: [{filtertype: pattern, kind: prefix, value: 'a[', exclude: true}]\n",
       R"(Action ID "3", action "delete_indices", filter #0: )"},
      {"count pattern", "    action: delete_indices\n    filters: [{filtertype: count, count: 2, pattern: '^(logs'}]\n",
       R"(Action ID "3", action "delete_indices", filter #0: )"},
      {"count pattern without a group", "    action: delete_indices\n    filters: [{filtertype: count, count: 2, pattern: '^logs-.*$'}]\n",
       R"(Action ID "3", action "delete_indices", filter #0: Unable to process pattern: "^logs-.*$". Error: No regular expression group found in ^logs-.*$)"},
      {"unit count pattern", "    action: delete_indices\n    filters: [{filtertype: age, source: creation_date, direction: older, unit: days, unit_count: 1, unit_count_pattern: '-(\\d+'}]\n",
       R"(Action ID "3", action "delete_indices", filter #0: )"},
      {"alias add block", "    action: alias\n    options: {name: a}\n    add: {filters: [{filtertype: pattern, kind: regex, value: '*'}]}\n",
       R"(Action ID "3", action "alias", "add", filter #0: )"},
      {"remote filters", "    action: reindex\n    options: {request_body: {source: {index: a}, dest: {index: b}}, remote_filters: [{filtertype: pattern, kind: suffix, value: '(x'}]}\n",
       R"(Action ID "3", action "reindex", "remote_filters", filter #0: )"},
  };
  for (const auto& row : rows) {
    const std::string message = failure_of<ConfigurationError>(first_two + row.action3);
    // rfind with start position 0 only matches at the beginning, so this tests that the message
    // starts with the expected prefix.
    EXPECT_EQ(message.rfind(row.message, 0), 0u) << row.name << ": " << message;
  }
  // Good expressions of the same kinds pass.
  EXPECT_NO_THROW(validate_yaml(
      first_two + "    action: delete_indices\n    filters: [{filtertype: count, count: 2, "
                  "pattern: '^(.*)-\\d+$'}, {filtertype: pattern, kind: timestring, value: "
                  "'%Y.%m'}, {filtertype: age, source: name, timestring: '%Y.%m.%d', direction: "
                  "older, unit: days, unit_count: 1, unit_count_pattern: '-(\\d+)d$'}]\n"));
}

TEST(ValidateActions, InvalidUtf8AndNegativeTimeoutOverrideAreRefused) {
  // The reader refuses invalid bytes in the file; a variable can still bring some in.
  ::setenv("SORVAK_VALIDATION_TEST_LATIN1", "caf\xE9", 1);
  // The message path follows the document's keys, "actions", "1", "filters"[0], "value", and is
  // checked only up to the text before the bad byte.
  const std::string utf8 = failure_of<ConfigurationError>(
      "actions:\n  1:\n    action: delete_indices\n    filters: [{filtertype: pattern, kind: "
      "prefix, value: '${SORVAK_VALIDATION_TEST_LATIN1}'}]\n");
  EXPECT_EQ(utf8.rfind(R"(Actions File, "actions", "1", "filters"[0], "value": invalid UTF-8 in 'caf)", 0), 0u) << utf8;
  ::unsetenv("SORVAK_VALIDATION_TEST_LATIN1");

  // A negative timeout_override is a schema error on that key; the message must name
  // timeout_override itself and not request_timeout.
  const std::string timeout = failure_of<FailedValidation>(
      "actions:\n  1:\n    action: delete_indices\n    options: {timeout_override: -1}\n"
      "    filters: [{filtertype: opened}]\n");
  EXPECT_NE(timeout.find("key \"timeout_override\""), std::string::npos) << timeout;
  EXPECT_EQ(timeout.find("request_timeout"), std::string::npos) << timeout;
}

TEST(ValidateActions, RefusalNeverShowsAPassword) {
  std::string message = failure_of<FailedValidation>(R"(
actions:
  1:
    action: reindex
    options:
      request_body:
        source: {index: a, remote: {host: 'https://old:9200', username: u, password: 918273645}}
        dest: {index: b}
)");
  // The password is a number, so it fails the expected-text check; the message still shows the
  // dotted key path but replaces the found value with 'REDACTED'.
  EXPECT_NE(message.find(R"(key "request_body.source.remote.password": expected a text, found 'REDACTED')"),
            std::string::npos)
      << message;
  // The written value must appear nowhere in the message.
  EXPECT_EQ(message.find("918273645"), std::string::npos);
}

TEST(ValidateActions, FiltertypeProblemsAreConfigurationErrors) {
  struct Row {
    const char* name;
    const char* yaml;
    const char* message;
  };
  // Unlike schema failures, a missing or null filtertype and a filtertype the action cannot use
  // throw ConfigurationError with these short messages; closed is refused for a snapshot action,
  // and state for index actions, including inside reindex remote_filters.
  const Row rows[] = {
      {"missing filtertype", "actions: {1: {action: close, filters: [{kind: prefix, value: a}]}}\n",
       R"(Missing key "filtertype")"},
      {"filtertype written as null", "actions: {1: {action: close, filters: [{filtertype: }]}}\n",
       R"(Missing key "filtertype")"},
      {"closed for snapshots",
       "actions: {1: {action: delete_snapshots, options: {repository: r}, filters: "
       "[{filtertype: closed}]}}\n",
       R"("closed" filtertype is not compatible with action "delete_snapshots")"},
      {"state for indices", "actions: {1: {action: delete_indices, filters: [{filtertype: state}]}}\n",
       R"("state" filtertype is not compatible with action "delete_indices")"},
      {"state in remote_filters",
       "actions: {1: {action: reindex, options: {remote_filters: [{filtertype: state}], "
       "request_body: {source: {index: a}, dest: {index: b}}}}}\n",
       R"("state" filtertype is not compatible with action "reindex")"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(failure_of<ConfigurationError>(row.yaml), row.message) << row.name;
}

TEST(ValidateActions, ChecksWrittenRemoteFiltersAndKeepsTheDefaultUnchecked) {
  Value written = validate_yaml(R"(
actions:
  1:
    action: reindex
    options:
      remote_filters:
      - {filtertype: pattern, kind: prefix, value: logs-}
      request_body: {source: {index: a, remote: {host: 'https://old:9200'}}, dest: {index: b}}
)");
  // Written remote_filters are completed like any filter list, gaining exclude false.
  EXPECT_EQ(written.at("actions").at("1").at("options").at("remote_filters"),
            json::parse(R"([{"filtertype": "pattern", "kind": "prefix", "value": "logs-",
                             "exclude": false}])"));
  Value defaulted = validate_yaml(
      "actions: {1: {action: reindex, options: {request_body: {source: {index: a}, dest: {index: b}}}}}\n");
  // With none written, the default is an excluding regex .* pattern, returned exactly as shown
  // with no fields added.
  EXPECT_EQ(defaulted.at("actions").at("1").at("options").at("remote_filters"),
            json::parse(R"([{"filtertype": "pattern", "kind": "regex", "value": ".*",
                             "exclude": true}])"));
}

TEST(ValidateActions, LogsEachCheckedFilterNumberedFromZero) {
  LogCapture capture;
  validate_yaml("actions: {1: {action: open, filters: [{filtertype: none}, {filtertype: closed}]}}\n");
  // Each filter is logged at debug level with its defaults already added, numbered from zero in
  // log literal form; the closed filter's line shows the exclude True default.
  EXPECT_TRUE(capture.has(spdlog::level::debug, "Filter #0: {'filtertype': 'none'}"));
  EXPECT_TRUE(capture.has(spdlog::level::debug,
                          "Filter #1: {'filtertype': 'closed', 'exclude': True}"));
}

TEST(ValidateActions, CompatibilityCheckByActionKind) {
  // validate_filters takes a catalogue entry and returns a reference; dereferencing find assumes
  // the action name is in the catalogue.
  const auto validate_filters = [](const char* action, const Value& filters) -> const Value& {
    return sorvak::validate_filters(*action_catalogue().find(action), filters);
  };
  Value index_filters = json::parse(R"([{"filtertype": "closed"}, {"filtertype": "age"}])");
  Value snapshot_filters = json::parse(R"([{"filtertype": "state"}, {"filtertype": "count"}])");
  // Comparing addresses shows a passing list is returned as the same object.
  EXPECT_EQ(&validate_filters("delete_indices", index_filters), &index_filters);
  EXPECT_NO_THROW(validate_filters("restore", snapshot_filters));
  // snapshot refuses the state and count filters that restore accepts, and restore refuses the
  // closed and age filters that delete_indices accepts.
  EXPECT_THROW(validate_filters("snapshot", snapshot_filters), ConfigurationError);
  EXPECT_THROW(validate_filters("restore", index_filters), ConfigurationError);
  // The check stops at the first misfit, in list order.
  try {
    // none passes for open, state fails, and the unknown foo after it is never examined.
    validate_filters("open", json::parse(R"([{"filtertype": "none"}, {"filtertype": "state"},
                                             {"filtertype": "foo"}])"));
    // Reached only if no exception is thrown.
    ADD_FAILURE();
  } catch (const ConfigurationError& e) {
    EXPECT_STREQ(e.what(), R"("state" filtertype is not compatible with action "open")");
  }
}

TEST(ValidateActions, KeepsIdsAsWrittenInFileOrder) {
  // Ids 10, 2 and x come out as strings in file order, neither sorted nor refused for being
  // non-numeric.
  Value clean = validate_yaml("actions:\n  10: {action: open}\n  2: {action: close}\n  x: {action: open}\n");
  std::vector<std::string> ids;
  for (const auto& entry : clean.at("actions").as_object()) ids.emplace_back(entry.key());
  EXPECT_EQ(ids, (std::vector<std::string>{"10", "2", "x"}));
}

}  // namespace
}  // namespace sorvak

namespace sorvak {
namespace {

// Names the file gives to indices, aliases and snapshots are judged by the cluster's own rules
// before anything is sent: the cluster would refuse them halfway through a run.
TEST(NameRules, FollowTheClustersRules) {
  enum Kind { index, alias, snapshot };
  struct Row {
    Kind kind;
    const char* name;
    const char* refusal;  // nullptr: accepted
  };
  // Index names must be lowercase, may not start with -, _ or +, may not be . or .., and may not
  // hold spaces, commas, colons or asterisks; % patterns and <...> date-math names are accepted,
  // but date math must still be lowercase. Aliases allow uppercase but refuse #, and snapshots
  // refuse a leading _, uppercase and spaces.
  const Row rows[] = {
      {index, "logs-2024.01.31", nullptr},
      {index, "logs-%Y.%m.%d", nullptr},
      {index, "<logs-{now/d{yyyy.MM.dd|+12:00}}>", nullptr},
      {index, "<Logs-{now/d}>", "it must be lowercase"},
      {index, "Logs-2024", "it must be lowercase"},
      {index, "-logs", "it must not begin with any of -_+"},
      {index, "_logs", "it must not begin with any of -_+"},
      {index, "..", "\".\" and \"..\" are not names"},
      {index, "logs 2024", "it must not hold a space"},
      {index, "logs,other", "it must not hold ','"},
      {index, "logs:x", "it must not hold ':'"},
      {index, "logs-*", "it must not hold '*'"},
      {index, "", "it is empty"},
      {alias, "Current-Logs", nullptr},
      {alias, "current#logs", "it must not hold '#'"},
      {snapshot, "nightly-%Y.%m.%d", nullptr},
      {snapshot, "_nightly", "it must not begin with any of _"},
      {snapshot, "Nightly", "it must be lowercase"},
      {snapshot, "night ly", "it must not hold a space"},
  };
  // Each row is checked only as its own kind; a refusal must contain the row's phrase, and an
  // accepted row must expect nullptr.
  for (const auto& row : rows) {
    try {
      if (row.kind == index) check_index_name("name", row.name);
      if (row.kind == alias) check_alias_name("name", row.name);
      if (row.kind == snapshot) check_snapshot_name("name", row.name);
      EXPECT_EQ(row.refusal, nullptr) << row.name << " accepted";
    } catch (const ConfigurationError& err) {
      // ASSERT stops this row's checks when no refusal was expected, so find is never called with
      // a null pointer.
      ASSERT_NE(row.refusal, nullptr) << row.name << ": " << err.what();
      EXPECT_NE(std::string(err.what()).find(row.refusal), std::string::npos)
          << row.name << ": " << err.what();
    }
  }
  // 255 characters is the longest index name accepted; 256 is refused.
  EXPECT_THROW(check_index_name("name", std::string(256, 'a')), ConfigurationError);
  EXPECT_NO_THROW(check_index_name("name", std::string(255, 'a')));
}

}  // namespace
}  // namespace sorvak
