/*
 * Builds the schema Key for each filter setting: its name, whether it is required, the Schema its
 * value must satisfy and, for some optional keys, a default. Most functions fix their key
 * entirely. field, timestring and source take whether the key is required, exclude takes its
 * default, and source also narrows its accepted values by the action. stream_value checks its
 * value with a custom rule instead of a fixed list of words.
 */
#include "sorvak/defaults/filter_elements.hpp"

#include "sorvak/defaults/settings.hpp"

namespace sorvak::filter_elements {

using namespace schema;

// Either a sequence or a single text is accepted.
Key aliases() { return required("aliases", any_of({sequence(), text()})); }
Key allocation_type() {
  return optional("allocation_type", text({"require", "include", "exclude"}), "require");
}
Key count() { return required("count", integer().at_least(1)); }
Key date_from() { return optional("date_from", text()); }
Key date_from_format() { return optional("date_from_format", text()); }
Key date_to() { return optional("date_to", text()); }
Key date_to_format() { return optional("date_to_format", text()); }
Key direction() { return required("direction", text({"older", "younger"})); }
Key disk_space() { return required("disk_space", number()); }
// Null is both accepted and the default, so leaving epoch out and writing null read alike.
Key epoch() { return optional("epoch", integer().or_null(), nullptr); }
// The default comes from the caller's argument, not from a fixed value here.
Key exclude(bool exclude) { return optional("exclude", boolean(), exclude); }

Key field(bool required) {
  if (required) return schema::required("field", text());
  return optional("field", text());
}

Key intersect() { return optional("intersect", boolean(), false); }
Key key() { return required("key", text()); }
Key kind() { return required("kind", text({"prefix", "suffix", "timestring", "regex"})); }
Key max_num_segments() { return required("max_num_segments", integer().at_least(1)); }
Key number_of_shards() { return required("number_of_shards", integer().at_least(1)); }
Key pattern() { return optional("pattern", text()); }
Key period_type() { return optional("period_type", text({"relative", "absolute"}), "relative"); }
Key range_from() { return optional("range_from", integer()); }
Key range_to() { return optional("range_to", integer()); }
Key reverse() { return optional("reverse", boolean(), true); }

Key shard_filter_behavior() {
  return optional("shard_filter_behavior",
                  text({"greater_than", "less_than", "greater_than_or_equal",
                        "less_than_or_equal", "equal"}),
                  "greater_than");
}

Key size_behavior() { return optional("size_behavior", text({"primary", "total"}), "primary"); }
Key size_threshold() { return required("size_threshold", number()); }

// For an action that is_snapshot_action accepts, field_stats is refused as a source; every other
// action accepts all three.
Key source(std::string_view action, bool required) {
  // Only indices carry the data whose timestamps field_stats reads.
  Schema accepted = is_snapshot_action(action) ? text({"name", "creation_date"})
                                               : text({"name", "creation_date", "field_stats"});
  if (required) return schema::required("source", accepted);
  return optional("source", accepted);
}

Key state() {
  return optional("state", text({"SUCCESS", "PARTIAL", "FAILED", "IN_PROGRESS"}), "SUCCESS");
}
Key stats_result() {
  return optional("stats_result", text({"min_value", "max_value"}), "min_value");
}
Key threshold_behavior() {
  return optional("threshold_behavior", text({"greater_than", "less_than"}), "greater_than");
}

// The optional form accepts null and defaults to it; the required form accepts only text.
Key timestring(bool required) {
  if (required) return schema::required("timestring", text());
  return optional("timestring", text().or_null(), nullptr);
}

Key unit() {
  return required("unit",
                  text({"seconds", "minutes", "hours", "days", "weeks", "months", "years"}));
}
// Unlike count, unit_count has no lower bound, so zero and negative values pass the schema.
Key unit_count() { return required("unit_count", integer()); }
Key unit_count_pattern() { return optional("unit_count_pattern", text()); }
Key use_age() { return optional("use_age", boolean(), false); }
Key value() { return required("value", text()); }

// A data stream name, or a pattern with `*`: one name, so no list separators and no spaces.
Key stream_value() {
  // Shares the key name `value` with value(), but is optional and checked by this rule instead of
  // any text.
  return optional("value", custom("a data stream name or pattern", [](const Value& v) -> Value {
                    if (!v.is_string()) throw Invalid("expected a data stream name or pattern");
                    const std::string_view text = v.get_string();
                    // Refuses an empty name and any space, comma, tab, newline, double quote,
                    // backslash, slash, pipe, angle bracket, question mark or hash; a passing
                    // value is returned unchanged.
                    if (text.empty() || text.find_first_of(" ,\t\n\"\\/|<>?#") != std::string_view::npos)
                      throw Invalid(
                          "a data stream name or pattern is one name without spaces, commas "
                          "or any of \\/|<>?#\"");
                    return v;
                  }));
}

// Three spellings of each day, or null, are accepted; the default is the lowercase `sunday`.
Key week_starts_on() {
  return optional("week_starts_on",
                  text({"Sunday", "sunday", "SUNDAY", "Monday", "monday", "MONDAY"}).or_null(),
                  "sunday");
}

}  // namespace sorvak::filter_elements
