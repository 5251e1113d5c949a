/*
 * Checks the option schema of every catalogue action. options_for parses the fewest options an
 * action needs, lays a row's extra keys over them, runs SchemaCheck with that action's get_schema,
 * and returns the checked object, or nullopt when FailedValidation is thrown. The tests cover
 * run-control defaults and per-action time-outs, the selection limits, conversion of text to
 * numbers and booleans, ranges, choices, nested mappings such as the reindex request body, and
 * per-action defaults of the wait options.
 */
#include "sorvak/actions/registry.hpp"
#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/validators/options.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace sorvak {
namespace {

// The fewest options each action needs to pass.
const std::map<std::string, const char*>& minimal_options() {
  // Built once, on the first call. Its keys must be the catalogue's action names, because at() in
  // options_for throws std::out_of_range for a name with no entry.
  static const std::map<std::string, const char*> table = {
      {"alias", R"({"name": "a"})"},
      {"allocation", R"({"key": "k"})"},
      {"close", "{}"},
      {"cluster_routing", R"({"routing_type": "allocation", "setting": "enable", "value": "all"})"},
      {"cold2frozen", "{}"},
      {"create_index", R"({"name": "i"})"},
      {"delete_indices", "{}"},
      {"delete_snapshots", R"({"repository": "r"})"},
      {"forcemerge", R"({"max_num_segments": 1})"},
      {"index_settings", R"({"index_settings": {"index": {}}})"},
      {"open", "{}"},
      {"reindex", R"({"request_body": {"source": {"index": "a"}, "dest": {"index": "b"}}})"},
      {"replicas", R"({"count": 1})"},
      {"restore", R"({"repository": "r"})"},
      {"rollover", R"({"name": "a"})"},
      {"shrink", R"({"shrink_node": "DETERMINISTIC"})"},
      {"snapshot", R"({"repository": "r"})"},
  };
  return table;
}

// The minimal options of `action` with `extra_json`'s keys laid over them, checked.
std::optional<Value> options_for(const std::string& action, const char* extra_json) {
  // The minimal text must be a JSON object for as_object to hold.
  Object options = json::parse(minimal_options().at(action)).as_object();
  Value extra = json::parse(extra_json);
  // Extra keys replace minimal ones of the same name and add the rest. replicas starts from
  // {"count": 1}, so the extra {"count": 11} gives {"count": 11}, which the range then refuses.
  for (const auto& entry : extra.as_object()) options[entry.key()] = entry.value();
  try {
    // find is dereferenced without a null check, so the action must be in the catalogue.
    return SchemaCheck(options, get_schema(*action_catalogue().find(action)), "options", "test").result();
  } catch (const FailedValidation&) {
    return std::nullopt;
  }
}

TEST(OptionSchemas, EveryActionPassesWithItsRequiredOptionsAndRefusesUnknownOnes) {
  // The sizes are equal, and at() throws for any catalogue name missing from the table, so the
  // table and the catalogue name exactly the same actions.
  ASSERT_EQ(minimal_options().size(), action_catalogue().names().size());
  for (const auto& action : action_catalogue().names()) {
    EXPECT_TRUE(options_for(action, "{}")) << action;
    // One unknown key is enough for a refusal, for every action.
    EXPECT_FALSE(options_for(action, R"({"no_such_option": 1})")) << action;
  }
}

TEST(OptionSchemas, RunControlDefaultsAndTimeoutOverridePerAction) {
  // Actions not listed here must leave timeout_override null.
  const std::map<std::string, Value> timeouts = {
      {"forcemerge", 21600}, {"restore", 21600}, {"snapshot", 21600},
      {"close", 180},        {"delete_snapshots", 300}};
  for (const auto& action : action_catalogue().names()) {
    auto got = options_for(action, "{}");
    ASSERT_TRUE(got) << action;
    // All five run-control flags default to false for every action.
    for (const char* flag : {"allow_ilm_indices", "continue_if_exception", "disable_action",
                             "ignore_empty_list", "include_hidden"})
      EXPECT_EQ(got->at(flag), Value(false)) << action << " " << flag;
    auto expected = timeouts.count(action) ? timeouts.at(action) : Value(nullptr);
    EXPECT_EQ(got->at("timeout_override"), expected) << action;
  }
}

// Every action on a list takes the selection limits; the three built from the client alone
// refuse them. Absent, they stay absent: nothing is limited by default.
TEST(OptionSchemas, SelectionLimitsBelongToTheActionsOnAList) {
  for (const auto& action : action_catalogue().names()) {
    // cluster_routing, create_index and rollover do not work on a list, and the catalogue's
    // works_on_a_list must agree.
    const bool on_a_list =
        action != "cluster_routing" && action != "create_index" && action != "rollover";
    EXPECT_EQ(action_catalogue().find(action)->works_on_a_list(), on_a_list) << action;
    const auto limited = options_for(action, R"({"max_selected": 5, "max_selected_percent": 50})");
    // Both limits together are accepted exactly when the action works on a list.
    EXPECT_EQ(limited.has_value(), on_a_list) << action;
    // Absent limits are not filled in, not even with a null.
    if (const auto plain = options_for(action, "{}")) {
      EXPECT_FALSE(plain->as_object().contains("max_selected")) << action;
      EXPECT_FALSE(plain->as_object().contains("max_selected_percent")) << action;
    }
  }
  struct Row {
    const char* options;
    bool accepted;
  };
  // max_selected takes a whole number of at least 0, including text such as "12", and a null is
  // accepted. max_selected_percent takes 1 to 100 inclusive.
  const Row rows[] = {
      {R"({"max_selected": 0})", true},          {R"({"max_selected": "12"})", true},
      {R"({"max_selected": -1})", false},        {R"({"max_selected": 1.5})", false},
      {R"({"max_selected_percent": 1})", true},  {R"({"max_selected_percent": 100})", true},
      {R"({"max_selected_percent": 0})", false}, {R"({"max_selected_percent": 101})", false},
      {R"({"max_selected": null})", true},
  };
  for (const auto& row : rows)
    EXPECT_EQ(options_for("delete_indices", row.options).has_value(), row.accepted) << row.options;
}

TEST(OptionSchemas, ConvertRefuseAndFillOptionValues) {
  struct Row {
    const char* action;
    const char* options;
    const char* key;
    const char* expected;  // nullptr: the options are refused
  };
  // Ranges read off the rows: replicas count runs from 0 to 10, forcemerge max_num_segments from 1
  // to 32768, and allocation wait_interval from 1 to 30, while max_wait accepts both -1 and 600.
  // forcemerge delay "12.5" becomes 12.5, 3600.5 is refused, and an absent delay defaults to 0.0.
  const Row rows[] = {
      // Whole numbers and their ranges.
      {"replicas", R"({"count": "3"})", "count", "3"},
      {"replicas", R"({"count": 0})", "count", "0"},
      {"replicas", R"({"count": 11})", "count", nullptr},
      {"replicas", R"({"count": "three"})", "count", nullptr},
      {"forcemerge", R"({"max_num_segments": 32768})", "max_num_segments", "32768"},
      {"forcemerge", R"({"max_num_segments": 32769})", "max_num_segments", nullptr},
      {"forcemerge", R"({"max_num_segments": 0})", "max_num_segments", nullptr},
      {"delete_snapshots", R"({"retry_count": 101})", "retry_count", nullptr},
      {"delete_snapshots", R"({"retry_interval": 0})", "retry_interval", nullptr},
      {"delete_snapshots", R"({})", "retry_interval", "120"},
      {"shrink", R"({"number_of_shards": 100})", "number_of_shards", nullptr},
      {"shrink", R"({"number_of_replicas": 11})", "number_of_replicas", nullptr},
      {"reindex", R"({"slices": 501})", "slices", nullptr},
      {"reindex", R"({"slices": null})", "slices", "null"},
      {"reindex", R"({})", "timeout", "60"},
      {"reindex", R"({})", "requests_per_second", "-1"},
      // Numbers.
      {"forcemerge", R"({"delay": 3600.5})", "delay", nullptr},
      {"forcemerge", R"({"delay": "12.5"})", "delay", "12.5"},
      {"forcemerge", R"({})", "delay", "0.0"},
      // Run-control.
      {"delete_indices", R"({"timeout_override": "300"})", "timeout_override", "300"},
      {"delete_indices", R"({"disable_action": "yes"})", "disable_action", "true"},
      // Booleans.
      {"allocation", R"({"wait_for_completion": "true"})", "wait_for_completion", "true"},
      {"allocation", R"({"wait_for_completion": 1})", "wait_for_completion", nullptr},
      // Waits.
      {"allocation", R"({"max_wait": -1})", "max_wait", "-1"},
      {"allocation", R"({"max_wait": 600})", "max_wait", "600"},
      {"allocation", R"({"wait_interval": 0})", "wait_interval", nullptr},
      {"allocation", R"({"wait_interval": 31})", "wait_interval", nullptr},
      {"allocation", R"({"wait_interval": 30})", "wait_interval", "30"},
      // Texts and their choices.
      {"snapshot", R"({})", "name", R"("sorvak-%Y%m%d%H%M%S")"},
      {"snapshot", R"({"name": 2024})", "name", nullptr},
      {"allocation", R"({})", "value", "null"},
      {"allocation", R"({})", "allocation_type", R"("require")"},
      {"allocation", R"({"allocation_type": "prefer"})", "allocation_type", nullptr},
      {"cluster_routing", R"({"value": "sometimes"})", "value", nullptr},
      {"cluster_routing", R"({"value": "new_primaries"})", "value", R"("new_primaries")"},
      {"cluster_routing", R"({"setting": "disable"})", "setting", nullptr},
      {"cluster_routing", R"({"routing_type": "move"})", "routing_type", nullptr},
      {"shrink", R"({})", "shrink_suffix", R"("-shrink")"},
      {"shrink", R"({})", "shrink_prefix", R"("")"},
      {"reindex", R"({})", "migration_prefix", R"("")"},
      // Mappings with given keys.
      {"index_settings", R"({"index_settings": {"index": {"refresh_interval": "5s"}}})",
       "index_settings", R"({"index": {"refresh_interval": "5s"}})"},
      {"index_settings", R"({"index_settings": {"refresh_interval": "5s"}})", "index_settings",
       nullptr},
      {"cold2frozen", R"({})", "index_settings", "null"},
      {"cold2frozen", R"({"index_settings": {"anything": 1}})", "index_settings",
       R"({"anything": 1})"},
      {"shrink", R"({})", "node_filters", R"({"permit_masters": false, "exclude_nodes": []})"},
      {"shrink", R"({"node_filters": {"permit_masters": "true"}})", "node_filters",
       R"({"permit_masters": true, "exclude_nodes": []})"},
      {"shrink", R"({"node_filters": {"exclude": ["a"]}})", "node_filters", nullptr},
      {"shrink", R"({})", "post_allocation", "{}"},
      {"shrink", R"({"post_allocation": {}})", "post_allocation", "{}"},
      {"shrink", R"({"post_allocation": {"allocation_type": "include"}})", "post_allocation",
       nullptr},
      {"shrink", R"({"post_allocation": {"key": "zone"}})", "post_allocation",
       R"({"key": "zone", "allocation_type": "require", "value": null})"},
      {"rollover", R"({"conditions": {"max_age": "1d", "max_docs": "100"}})", "conditions",
       R"({"max_age": "1d", "max_docs": 100})"},
      {"rollover", R"({"conditions": {"max_primary_shard_size": "1gb", "min_docs": "5"}})",
       "conditions", R"({"max_primary_shard_size": "1gb", "min_docs": 5})"},
      {"rollover", R"({"conditions": {"max_shard_count": 1}})", "conditions", nullptr},
      {"rollover", R"({"conditions": {"min_primary_shard_docs": "many"}})", "conditions", nullptr},
      {"alias", R"({})", "extra_settings", "{}"},
      // Alternatives.
      {"reindex", R"({"wait_for_active_shards": "all"})", "wait_for_active_shards", R"("all")"},
      {"reindex", R"({"wait_for_active_shards": "some"})", "wait_for_active_shards", nullptr},
      {"reindex", R"({"wait_for_active_shards": "2"})", "wait_for_active_shards", "2"},
      // Options an action does not take.
      {"reindex", R"({"search_pattern": "logs-*"})", "search_pattern", nullptr},
      {"alias", R"({"search_pattern": "logs-*"})", "search_pattern", nullptr},
      {"close", R"({"search_pattern": "logs-*"})", "search_pattern", R"("logs-*")"},
      {"delete_indices", R"({})", "search_pattern", R"("*")"},
  };
  for (const auto& row : rows) {
    auto got = options_for(row.action, row.options);
    std::string label = std::string(row.action) + " " + row.options;
    if (!row.expected) {
      // The message with *got is built only when the expectation fails, that is, when got holds a
      // value.
      EXPECT_FALSE(got) << label << " accepted: " << json::serialize(*got);
      continue;
    }
    ASSERT_TRUE(got) << label << " refused";
    Value expected = json::parse(row.expected);
    EXPECT_EQ(got->at(row.key), expected) << label;
    // The kind check makes "0.0" demand a floating delay and "3" a whole count, not just equal
    // values.
    EXPECT_EQ(got->at(row.key).kind(), expected.kind()) << label;
  }
}

TEST(OptionSchemas, PerActionDefaultsOfWaitOptions) {
  struct Row {
    const char* action;
    const char* key;
    // expected is already a Value, so it is compared without a kind check.
    Value expected;
  };
  const Row rows[] = {
      {"allocation", "wait_for_completion", false},  {"cluster_routing", "wait_for_completion", false},
      {"replicas", "wait_for_completion", false},    {"snapshot", "wait_for_completion", true},
      {"restore", "wait_for_completion", true},      {"shrink", "wait_for_completion", true},
      {"reindex", "wait_for_completion", true},      {"cold2frozen", "wait_for_completion", true},
      {"restore", "wait_interval", 9},               {"snapshot", "wait_interval", 9},
      {"reindex", "wait_interval", 9},               {"shrink", "wait_interval", 9},
      {"allocation", "wait_interval", 3},            {"replicas", "wait_interval", 3},
      {"cluster_routing", "wait_interval", 3},       {"reindex", "wait_for_active_shards", 1},
      {"shrink", "wait_for_active_shards", 1},       {"rollover", "wait_for_active_shards", 0},
      {"snapshot", "include_global_state", true},    {"restore", "include_global_state", false},
      {"restore", "skip_repo_fs_check", true},       {"shrink", "delete_after", true},
      {"shrink", "wait_for_rebalance", true},        {"reindex", "refresh", true},
      {"snapshot", "max_wait", -1},
  };
  for (const auto& row : rows) {
    auto got = options_for(row.action, "{}");
    ASSERT_TRUE(got) << row.action;
    EXPECT_EQ(got->at(row.key), row.expected) << row.action << " " << row.key;
  }
  // `name` of restore has no default at all.
  EXPECT_FALSE(options_for("restore", "{}")->as_object().contains("name"));
}

TEST(OptionSchemas, ReindexBodyIsCheckedAtEveryLevel) {
  struct Row {
    const char* body;
    bool accepted;
  };
  // A body needs both source and dest, and source needs its index. version_type "newest",
  // conflicts "ignore", script lang "lua", an empty slice and a remote with a port are each
  // refused.
  const Row rows[] = {
      {R"({"source": {"index": ["a", "b"]}, "dest": {"index": "c"}})", true},
      {R"({"source": {"index": "a", "remote": {"host": "https://old:9200", "username": "u",
          "password": "p"}, "query": {"match_all": {}}, "size": "100", "_source": "false"},
          "dest": {"index": "c", "version_type": "external_gte", "op_type": "create"},
          "conflicts": "proceed", "max_docs": 10, "script": {"source": "x", "lang": "painless"}})",
       true},
      {R"({"source": {"index": "a"}})", false},
      {R"({"dest": {"index": "c"}})", false},
      {R"({"source": {}, "dest": {"index": "c"}})", false},
      {R"({"source": {"index": "a", "remote": {"host": "h", "port": 1}}, "dest": {"index": "c"}})",
       false},
      {R"({"source": {"index": "a"}, "dest": {"index": "c", "version_type": "newest"}})", false},
      {R"({"source": {"index": "a"}, "dest": {"index": "c"}, "conflicts": "ignore"})", false},
      {R"({"source": {"index": "a"}, "dest": {"index": "c"}, "script": {"lang": "lua"}})", false},
      {R"({"source": {"index": "a"}, "dest": {"index": "c"}, "slice": {}})", false},
  };
  for (const auto& row : rows) {
    // The body becomes the value of request_body in a one-key object, which is laid over reindex's
    // minimal options.
    std::string options = std::string(R"({"request_body": )") + row.body + "}";
    EXPECT_EQ(options_for("reindex", options.c_str()).has_value(), row.accepted) << row.body;
  }
  auto got = options_for("reindex", R"({"request_body": {"source": {"index": "a", "size": "5",
      "_source": "false"}, "dest": {"index": "b"}}})");
  ASSERT_TRUE(got);
  // Texts inside the nested source are converted too: size "5" becomes 5 and _source "false"
  // becomes false.
  EXPECT_EQ(got->at("request_body").at("source").at("size"), Value(5));
  EXPECT_EQ(got->at("request_body").at("source").at("_source"), Value(false));
  // remote_filters is filled in with one regex pattern filter on ".*" with exclude true.
  EXPECT_EQ(got->at("remote_filters"),
            json::parse(R"([{"filtertype": "pattern", "kind": "regex", "value": ".*",
                              "exclude": true}])"));
}

TEST(OptionSchemas, ActionListsAndDefaultOptions) {
  // Seventeen names in alphabetical order, the same set as minimal_options.
  EXPECT_EQ(action_catalogue().names(),
            (std::vector<std::string>{"alias", "allocation", "close", "cluster_routing",
                                      "cold2frozen", "create_index", "delete_indices",
                                      "delete_snapshots", "forcemerge", "index_settings", "open",
                                      "reindex", "replicas", "restore", "rollover", "shrink",
                                      "snapshot"}));
  // The default run-control options are five false flags and a null timeout_override.
  EXPECT_EQ(Value(default_options()),
            json::parse(R"({"allow_ilm_indices": false, "continue_if_exception": false,
                            "disable_action": false, "ignore_empty_list": false,
                            "include_hidden": false, "timeout_override": null})"));
  // A name outside the actions has no table.
  EXPECT_EQ(action_catalogue().find("explode"), nullptr);
}

}  // namespace
}  // namespace sorvak
