/*
 * Checks filter elements the way an action file's filters are checked. A JSON filter becomes a
 * one-element list, SchemaCheck runs it against validfilters for the named action's filter list,
 * and the checked element is read back to see what was converted, defaulted or refused. Only
 * FailedValidation is caught and turned into nullopt; anything else thrown ends the test. A looser
 * structural schema, the age filter's log line and a few lookup tables are pinned down as well.
 */
#include "sorvak/actions/registry.hpp"
#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/validators/filter_functions.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sorvak {
namespace {

// One filter of `action` through the filter-list check; nullopt when it is refused.
std::optional<Value> filter_for(const char* action, const char* filter_json) {
  // The filter is the only element, so at(0) below reads back its checked form.
  Array filters{json::parse(filter_json)};
  try {
    // find is dereferenced without a null check, so rows must name catalogue actions. The action's
    // filter list is the only thing the action changes here, which is why an age filter with
    // source creation_date and a field is refused for delete_snapshots but keeps field "@ts" for
    // delete_indices.
    const Lists list = action_catalogue().find(action)->filter_list();
    Value checked =
        SchemaCheck(filters, validfilters(list, "Action ID \"1\""), "filters", "test").result();
    return checked.at(0);
  } catch (const FailedValidation&) {
    return std::nullopt;
  }
}

TEST(FilterSchemas, ElementsDefaultsAndRefusals) {
  struct Row {
    const char* action;
    const char* filter;
    const char* key;       // checked element, when accepted
    const char* expected;  // nullptr: the filter is refused
  };
  // Text is converted to the element's kind rather than kept. For example, count "3" must come
  // back as the whole number 3, and size_threshold "2" as 2.0. exclude defaults differ by
  // filtertype: true for closed, false for empty.
  const Row rows[] = {
      // Defaults of exclude by filtertype.
      {"delete_indices", R"({"filtertype": "closed"})", "exclude", "true"},
      {"delete_indices", R"({"filtertype": "opened"})", "exclude", "true"},
      {"delete_indices", R"({"filtertype": "ilm"})", "exclude", "true"},
      {"delete_indices", R"({"filtertype": "lumaro"})", "exclude", "true"},
      {"delete_indices", R"({"filtertype": "empty"})", "exclude", "false"},
      {"delete_indices", R"({"filtertype": "pattern", "kind": "prefix", "value": "logs-"})",
       "exclude", "false"},
      {"delete_indices", R"({"filtertype": "forcemerged", "max_num_segments": 2})", "exclude",
       "true"},
      {"delete_indices", R"({"filtertype": "allocated", "key": "box", "value": "hot"})",
       "allocation_type", R"("require")"},
      {"delete_indices", R"({"filtertype": "closed", "exclude": "False"})", "exclude", "false"},
      {"delete_indices", R"({"filtertype": "closed", "exclude": 1})", "exclude", nullptr},
      // count.
      {"delete_indices", R"({"filtertype": "count", "count": "3"})", "count", "3"},
      {"delete_indices", R"({"filtertype": "count", "count": 3})", "reverse", "true"},
      {"delete_indices", R"({"filtertype": "count", "count": 3})", "exclude", "true"},
      {"delete_indices", R"({"filtertype": "count", "count": 0})", "count", nullptr},
      {"delete_indices", R"({"filtertype": "count", "count": 3, "use_age": true})", "count",
       nullptr},
      {"delete_indices",
       R"({"filtertype": "count", "count": 3, "use_age": true, "source": "creation_date"})",
       "stats_result", R"("min_value")"},
      // No upper bound on counts of filters, unlike the options of the same names.
      {"delete_indices", R"({"filtertype": "forcemerged", "max_num_segments": 100000})",
       "max_num_segments", "100000"},
      {"delete_indices", R"({"filtertype": "shards", "number_of_shards": 1000})",
       "shard_filter_behavior", R"("greater_than")"},
      {"delete_indices", R"({"filtertype": "shards", "number_of_shards": 0})", "exclude", nullptr},
      {"delete_indices",
       R"({"filtertype": "shards", "number_of_shards": 2, "shard_filter_behavior": "more"})",
       "exclude", nullptr},
      // age and the age rule.
      {"delete_indices", R"({"filtertype": "age", "direction": "older", "unit": "days",
         "unit_count": 30})", "exclude", nullptr},
      {"delete_indices", R"({"filtertype": "age", "source": "name", "direction": "older",
         "unit": "days", "unit_count": "30"})", "unit_count", nullptr},
      {"delete_indices", R"({"filtertype": "age", "source": "name", "timestring": "%Y.%m.%d",
         "direction": "older", "unit": "days", "unit_count": "30"})", "unit_count", "30"},
      {"delete_indices", R"({"filtertype": "age", "source": "name", "timestring": "%Y.%m.%d",
         "field": "@timestamp", "direction": "older", "unit": "days", "unit_count": 30})",
       "exclude", nullptr},
      {"delete_indices", R"({"filtertype": "age", "source": "field_stats", "direction": "older",
         "unit": "days", "unit_count": 30})", "exclude", nullptr},
      {"delete_indices", R"({"filtertype": "age", "source": "field_stats", "field": "@ts",
         "direction": "older", "unit": "days", "unit_count": 30})", "stats_result",
       R"("min_value")"},
      {"delete_indices", R"({"filtertype": "age", "source": "creation_date",
         "direction": "younger", "unit": "hours", "unit_count": 1})", "timestring", "null"},
      {"delete_indices", R"({"filtertype": "age", "source": "creation_date", "field": "@ts",
         "direction": "older", "unit": "days", "unit_count": 1})", "field", R"("@ts")"},
      {"delete_indices", R"({"filtertype": "age", "source": "creation_date",
         "direction": "older", "unit": "fortnights", "unit_count": 1})", "exclude", nullptr},
      {"delete_indices", R"({"filtertype": "age", "source": "creation_date",
         "direction": "sideways", "unit": "days", "unit_count": 1})", "exclude", nullptr},
      {"delete_indices", R"({"filtertype": "age", "source": "creation_date", "epoch": "1700000000",
         "direction": "older", "unit": "days", "unit_count": 1})", "epoch", "1700000000"},
      {"delete_snapshots", R"({"filtertype": "age", "source": "field_stats", "field": "@ts",
         "direction": "older", "unit": "days", "unit_count": 30})", "exclude", nullptr},
      {"delete_snapshots", R"({"filtertype": "age", "source": "creation_date", "field": "@ts",
         "direction": "older", "unit": "days", "unit_count": 30})", "exclude", nullptr},
      {"delete_snapshots", R"({"filtertype": "age", "source": "creation_date",
         "direction": "older", "unit": "days", "unit_count": 30})", "exclude", "false"},
      {"restore", R"({"filtertype": "age", "source": "creation_date", "stats_result": "max_value",
         "direction": "older", "unit": "days", "unit_count": 30})", "exclude", nullptr},
      // period.
      {"delete_indices", R"({"filtertype": "period", "unit": "days", "range_from": -1,
         "range_to": -1, "source": "creation_date"})", "week_starts_on", R"("sunday")"},
      {"delete_indices", R"({"filtertype": "period", "unit": "weeks", "range_from": -1,
         "range_to": -1, "source": "creation_date", "week_starts_on": "MONDAY"})",
       "period_type", R"("relative")"},
      {"delete_indices", R"({"filtertype": "period", "unit": "weeks", "range_from": -1,
         "range_to": -1, "source": "creation_date", "week_starts_on": "mOnday"})", "unit",
       nullptr},
      {"delete_indices", R"({"filtertype": "period", "unit": "weeks", "range_from": -1,
         "range_to": -1, "source": "creation_date", "week_starts_on": "tuesday"})", "unit",
       nullptr},
      {"delete_indices", R"({"filtertype": "period", "unit": "days", "range_from": -1,
         "range_to": -1, "source": "creation_date", "intersect": "true"})", "intersect", "true"},
      {"delete_snapshots", R"({"filtertype": "period", "unit": "days", "range_from": -1,
         "range_to": -1, "source": "creation_date", "intersect": true})", "unit", nullptr},
      {"delete_indices", R"({"filtertype": "period", "unit": "days", "source": "creation_date",
         "period_type": "absolute", "date_from": "2024.01", "date_from_format": "%Y.%m",
         "date_to": "2024.02", "date_to_format": "%Y.%m"})", "date_to", R"("2024.02")"},
      // space and size.
      {"delete_indices", R"({"filtertype": "space", "disk_space": "1.5"})", "disk_space", "1.5"},
      {"delete_indices", R"({"filtertype": "space", "disk_space": 2})", "threshold_behavior",
       R"("greater_than")"},
      {"delete_indices", R"({"filtertype": "space", "disk_space": 2, "use_age": "yes"})",
       "exclude", nullptr},
      {"delete_indices", R"({"filtertype": "size", "size_threshold": "2"})", "size_threshold",
       "2.0"},
      {"delete_indices", R"({"filtertype": "size", "size_threshold": 2})", "size_behavior",
       R"("primary")"},
      // alias, state, pattern, none.
      {"delete_indices", R"({"filtertype": "alias", "aliases": "a"})", "aliases", R"("a")"},
      {"delete_indices", R"({"filtertype": "alias", "aliases": ["a", "b"]})", "exclude", "false"},
      {"delete_indices", R"({"filtertype": "alias", "aliases": 5})", "aliases", nullptr},
      {"delete_snapshots", R"({"filtertype": "state"})", "state", R"("SUCCESS")"},
      {"delete_snapshots", R"({"filtertype": "state", "state": "DONE"})", "state", nullptr},
      {"delete_indices", R"({"filtertype": "pattern", "kind": "glob", "value": "x"})", "kind",
       nullptr},
      {"delete_indices", R"({"filtertype": "pattern", "kind": "regex", "value": "x",
         "pattern": "y"})", "kind", nullptr},
      {"delete_indices", R"({"filtertype": "none", "exclude": true})", "exclude", nullptr},
      // data_stream: one stream name or pattern, or none at all.
      {"delete_indices", R"({"filtertype": "data_stream"})", "exclude", "false"},
      {"delete_indices", R"({"filtertype": "data_stream", "value": "logs-*"})", "value",
       R"("logs-*")"},
      {"delete_indices", R"({"filtertype": "data_stream", "value": "a,b"})", "value", nullptr},
      {"delete_indices", R"({"filtertype": "data_stream", "value": ""})", "value", nullptr},
      {"delete_indices", R"({"filtertype": "data_stream", "value": 5})", "value", nullptr},
      // A null element counts as absent and takes its default.
      {"delete_indices", R"({"filtertype": "closed", "exclude": null})", "exclude", "true"},
      {"delete_indices", R"({"filtertype": "age", "source": "creation_date", "timestring": null,
         "direction": "older", "unit": "days", "unit_count": 1})", "timestring", "null"},
  };
  // A refusal row passes only when filter_for gives nullopt. An accepted row must hold the key
  // with the expected value.
  for (const auto& row : rows) {
    auto got = filter_for(row.action, row.filter);
    std::string label = std::string(row.action) + " " + row.filter;
    if (!row.expected) {
      // The streamed message is built only when the expectation fails, that is, when got holds a
      // value, so *got then reads a filled optional.
      EXPECT_FALSE(got) << label << " accepted: " << json::serialize(*got);
      continue;
    }
    // ASSERT ends the whole test at the first wrongly refused row, because the lines after it read
    // *got.
    ASSERT_TRUE(got) << label << " refused";
    Value expected = json::parse(row.expected);
    EXPECT_EQ(got->at(row.key), expected) << label;
    // The kind is compared as well, so "2.0" passes only on a value of the same kind that
    // json::parse gives for 2.0, and "null" only on a null.
    EXPECT_EQ(got->at(row.key).kind(), expected.kind()) << label;
  }
}

TEST(FilterSchemas, AgeFilterLogsItsElementList) {
  // Records are captured only while this object lives, so the filter is checked inside its scope.
  LogCapture capture;
  ASSERT_TRUE(filter_for("delete_indices", R"({"filtertype": "age", "source": "creation_date",
      "direction": "older", "unit": "days", "unit_count": 1})"));
  bool found = false;
  // rfind with position 0 can match only at the start, so this tests whether the message starts
  // with the text. The logger name must match exactly.
  for (const auto& record : capture.records())
    if (record.logger == "sorvak.defaults.filtertypes.age" &&
        record.message.rfind("AGE FILTER = {'direction': ", 0) == 0)
      found = true;
  EXPECT_TRUE(found);
}

TEST(FilterSchemas, StructuralSchemaIsLooser) {
  // Unlike filter_for, the filter goes in bare rather than in a list, and no action's filter list
  // is involved.
  auto structural = [](const char* filter) -> std::optional<Value> {
    try {
      return SchemaCheck(json::parse(filter), filterstructure(), "filter", "test").result();
    } catch (const FailedValidation&) {
      return std::nullopt;
    }
  };
  struct Row {
    const char* filter;
    const char* expected;  // nullptr: refused
  };
  // The structural schema fills in no defaults and lets exclude "perhaps" and a pattern value of 5
  // through. It still converts use_age "yes" to true and count "2" to 2. It refuses an unknown or
  // missing filtertype, an extra key, a null pattern value, a kind of 5, and a whole disk_space of
  // 2, while 1.5 passes.
  const Row rows[] = {
      // What the strict schema fills in, the structural one leaves alone.
      {R"({"filtertype": "closed"})", R"({"filtertype": "closed"})"},
      {R"({"filtertype": "closed", "exclude": "perhaps"})",
       R"({"filtertype": "closed", "exclude": "perhaps"})"},
      {R"({"filtertype": "age", "timestring": null, "stats_result": null})",
       R"({"filtertype": "age", "timestring": null, "stats_result": null})"},
      {R"({"filtertype": "count", "use_age": "yes", "count": "2"})",
       R"({"filtertype": "count", "use_age": true, "count": 2})"},
      {R"({"filtertype": "space", "disk_space": 1.5})", R"({"filtertype": "space", "disk_space": 1.5})"},
      {R"({"filtertype": "space", "disk_space": 2})", nullptr},
      {R"({"filtertype": "pattern", "value": 5})", R"({"filtertype": "pattern", "value": 5})"},
      {R"({"filtertype": "pattern", "value": null})", nullptr},
      {R"({"filtertype": "pattern", "kind": 5})", nullptr},
      {R"({"filtertype": "sideways"})", nullptr},
      {R"({"kind": "prefix"})", nullptr},
      {R"({"filtertype": "closed", "extra": 1})", nullptr},
  };
  for (const auto& row : rows) {
    auto got = structural(row.filter);
    if (!row.expected) {
      EXPECT_FALSE(got) << row.filter;
      continue;
    }
    ASSERT_TRUE(got) << row.filter;
    EXPECT_EQ(*got, json::parse(row.expected)) << row.filter;
  }
  try {
    // The refusal of an unknown filtertype must quote filtertype_message(); the catch block holds
    // the only check.
    SchemaCheck(json::parse(R"({"filtertype": "sideways"})"), filterstructure(), "filter", "here")
        .result();
  } catch (const FailedValidation& e) {
    EXPECT_NE(std::string(e.what()).find(filtertype_message()), std::string::npos);
  }
}

TEST(FilterSchemas, SmallTables) {
  // Eighteen filtertypes in alphabetical order.
  EXPECT_EQ(all_filtertypes(),
            (std::vector<std::string>{"age", "alias", "allocated", "closed", "count", "data_stream", "empty",
                                      "forcemerged", "ilm", "lumaro", "none", "opened",
                                      "pattern", "period", "shards", "size", "space", "state"}));
  // regex_map entries are fmt templates with one {0} slot. "prefix" with "logs-" gives
  // "^logs-.*$", and "timestring" places its argument between "^.*" and ".*$".
  EXPECT_EQ(regex_map().at("prefix"), "^{0}.*$");
  EXPECT_EQ(fmt::format(fmt::runtime(regex_map().at("prefix")), "logs-"), "^logs-.*$");
  EXPECT_EQ(fmt::format(fmt::runtime(regex_map().at("timestring")), "\\d{4}"), "^.*\\d{4}.*$");
  // date_regex maps a format letter to a number: 'j' to 3 and 'G' to 4, and 'a' has no entry.
  EXPECT_EQ(date_regex().at('j'), 3);
  EXPECT_EQ(date_regex().at('G'), 4);
  EXPECT_EQ(date_regex().count('a'), 0u);
  EXPECT_EQ(DATA_NODE_ROLES.size(), 4u);
  // The default filter list is the single filter {"filtertype": "none"}.
  EXPECT_EQ(Value(default_filters()), json::parse(R"([{"filtertype": "none"}])"));
}

}  // namespace
}  // namespace sorvak
