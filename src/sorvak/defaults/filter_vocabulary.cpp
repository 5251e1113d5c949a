/*
 * Holds the filter vocabulary as constant tables and answers lookups on them. kElements gives one
 * row per element id: its written name, what it accepts, its closed set, whether it is required,
 * its default and its looser run-time rule. Each filtertype's FilterElement array lists the ids it
 * uses, the lists that check and take each, and its manual text. kFiltertypes ties each name to
 * its list, its exclude default, its age rule and that array. The lookups scan these arrays in a
 * loop, and element_schema, fallback_value and element_key turn one row into a schema entry.
 */
#include "sorvak/defaults/filter_vocabulary.hpp"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sorvak {
namespace {

using K = Fallback::Kind;
// No default at all: fallback_value maps it to nullopt, so element_key builds an optional key
// without a fill-in value.
constexpr Fallback kNone{};
// A default that is itself JSON null, as epoch has, unlike kNone, which gives no default.
constexpr Fallback kNull{K::null};
constexpr Fallback kFalse{K::boolean, false};
constexpr Fallback kTrue{K::boolean, true};
// The view points into the literal, so a text default stays valid for as long as the table that
// holds it; `truth` is unused for text.
constexpr Fallback text_default(std::string_view text) { return {K::text, false, text}; }

// The required column of kElements; elements_of passes it straight to element_key, where it
// overrides any default.
constexpr bool kRequired = true;
constexpr bool kOptional = false;

// `exclude` takes its default from the filtertype; `source`, `field` and `timestring` take
// their required-ness from the age rule.
const ElementSpec kElements[] = {
    {"aliases", "aliases", Accepts::sequence_or_text, nullptr, kRequired, kNone, Loose::sequence_or_text},
    {"allocation_type", "allocation_type", Accepts::text, choice_texts<AllocationType>, kOptional, text_default("require"), Loose::text},
    {"count", "count", Accepts::whole_from_one, nullptr, kRequired, kNone, Loose::whole},
    {"date_from", "date_from", Accepts::text, nullptr, kOptional, kNone, Loose::text_or_null},
    {"date_from_format", "date_from_format", Accepts::text, nullptr, kOptional, kNone, Loose::text_or_null},
    {"date_to", "date_to", Accepts::text, nullptr, kOptional, kNone, Loose::text_or_null},
    {"date_to_format", "date_to_format", Accepts::text, nullptr, kOptional, kNone, Loose::text_or_null},
    {"direction", "direction", Accepts::text, choice_texts<Direction>, kRequired, kNone, Loose::text},
    {"disk_space", "disk_space", Accepts::number, nullptr, kRequired, kNone, Loose::fraction},
    {"epoch", "epoch", Accepts::whole_or_null, nullptr, kOptional, kNull, Loose::whole_or_null},
    {"exclude", "exclude", Accepts::boolean, nullptr, kOptional, kFalse, Loose::flag_as_written},
    {"field", "field", Accepts::text, nullptr, kOptional, kNone, Loose::text_or_null},
    {"intersect", "intersect", Accepts::boolean, nullptr, kOptional, kFalse, Loose::flag_as_written},
    {"key", "key", Accepts::text, nullptr, kRequired, kNone, Loose::text},
    {"kind", "kind", Accepts::text, choice_texts<PatternKind>, kRequired, kNone, Loose::text},
    {"max_num_segments", "max_num_segments", Accepts::whole_from_one, nullptr, kRequired, kNone, Loose::whole},
    {"number_of_shards", "number_of_shards", Accepts::whole_from_one, nullptr, kRequired, kNone, Loose::whole},
    {"pattern", "pattern", Accepts::text, nullptr, kOptional, kNone, Loose::text},
    {"period_type", "period_type", Accepts::text, choice_texts<PeriodType>, kOptional, text_default("relative"), Loose::text},
    {"range_from", "range_from", Accepts::whole, nullptr, kOptional, kNone, Loose::whole},
    {"range_to", "range_to", Accepts::whole, nullptr, kOptional, kNone, Loose::whole},
    {"reverse", "reverse", Accepts::boolean, nullptr, kOptional, kTrue, Loose::flag_as_written},
    {"shard_filter_behavior", "shard_filter_behavior", Accepts::text, choice_texts<ShardBehavior>, kOptional, text_default("greater_than"), Loose::text},
    {"size_behavior", "size_behavior", Accepts::text, choice_texts<SizeBehavior>, kOptional, text_default("primary"), Loose::text},
    {"size_threshold", "size_threshold", Accepts::number, nullptr, kRequired, kNone, Loose::number},
    {"source", "source", Accepts::text, choice_texts<AgeSource>, kOptional, kNone, Loose::text},
    {"state", "state", Accepts::text, choice_texts<SnapshotState>, kOptional, text_default("SUCCESS"), Loose::text},
    {"stats_result", "stats_result", Accepts::text, choice_texts<StatsResult>, kOptional, text_default("min_value"), Loose::text_or_null},
    {"stream_value", "value", Accepts::stream_name, nullptr, kOptional, kNone, Loose::value_as_written},
    {"threshold_behavior", "threshold_behavior", Accepts::text, choice_texts<ThresholdBehavior>, kOptional, text_default("greater_than"), Loose::text},
    {"timestring", "timestring", Accepts::text, nullptr, kOptional, kNone, Loose::text_or_null},
    {"unit", "unit", Accepts::text, choice_texts<TimeUnit>, kRequired, kNone, Loose::text},
    {"unit_count", "unit_count", Accepts::whole, nullptr, kRequired, kNone, Loose::whole},
    {"unit_count_pattern", "unit_count_pattern", Accepts::text, nullptr, kOptional, kNone, Loose::text},
    {"use_age", "use_age", Accepts::boolean, nullptr, kOptional, kFalse, Loose::truthy},
    {"value", "value", Accepts::text, nullptr, kRequired, kNone, Loose::value_as_written},
    {"week_starts_on", "week_starts_on", Accepts::text_or_null, choice_texts<WeekStart>, kOptional, text_default("sunday"), Loose::text_or_null},
};

// Shorthands for the checked and taken columns below. `both` is 3, the bit union of indices (1)
// and snapshots (2), so covers(B, S) is true while covers(I, S) is 1 & 2 = 0, false.
constexpr Lists I = Lists::indices;
constexpr Lists S = Lists::snapshots;
constexpr Lists B = Lists::both;

// The date elements, after a filtertype's own. `field` and `stats_result` only for indices:
// only indices carry the data whose timestamps field_stats reads.
const FilterElement kAgeElements[] = {
    {"source", B, B, "Where the date comes from (see above)."},
    {"stats_result", I, I,
     "With source field_stats: the oldest (min\\_value) or newest (max\\_value) value of "
     "*field*."},
    {"field", I, I, "With source field_stats: the date field, such as @timestamp."},
    {"timestring", B, B, "With source name: the strftime format of the date in the name."},
};

// The date elements (source, stats_result, field, timestring) are not listed here; age's
// AgeRule::source_required adds them from kAgeElements. unit_count_pattern is checked for both
// lists but taken only by indices, so a snapshot action file passes it and the snapshot filter
// refuses it.
const FilterElement kAge[] = {
    {"direction", B, B,
     "older matches dates before the point of reference, younger dates after it."},
    {"unit", B, B, "The unit of *unit_count*."},
    {"unit_count", B, B,
     "How many units before now the point of reference lies (a negative count puts it in the "
     "future). With *unit_count_pattern*, the count for names it does not match; -1 there "
     "removes such indices from the list."},
    {"unit_count_pattern", B, I,
     "Indices only: a regular expression with one group, searched in each index name; a "
     "number the group captures is that index's own *unit_count*."},
    {"epoch", B, B,
     "The moment to count from instead of now, in seconds (or milliseconds) since 1970-01-01 "
     "UTC; 0 means now."},
    {"exclude", B, B, "With true the matching indices are removed instead of kept."},
};

// Checked for both lists but taken only by indices; the filtertype row works on indices alone, so
// a snapshot action refuses the filtertype itself.
const FilterElement kAlias[] = {
    {"aliases", B, I, "Alias names; an index that carries any of them matches."},
    {"exclude", B, I, "With true the indices with the aliases are removed instead of kept."},
};

// The "by default removed" text holds because kFiltertypes gives allocated an exclude default of
// true, which elements_of puts in place of the row's kFalse.
const FilterElement kAllocated[] = {
    {"key", B, I, "The node attribute of the allocation rule, such as box_type."},
    {"value", B, I,
     "An index matches when its rule index.routing.allocation.TYPE.KEY has this value."},
    {"allocation_type", B, I, "The TYPE of the rule looked at."},
    {"exclude", B, I,
     "By default the indices that already have the rule are removed, which is what an "
     "allocation action that sets the same rule wants."},
};

// Closed's exclude default is true in kFiltertypes, so the bare filter drops closed indices.
const FilterElement kClosed[] = {
    {"exclude", B, I,
     "By default closed indices are removed; with false only closed indices stay."},
};

// Count joins the date elements by AgeRule::with_use_age, so `source` is required only when
// use_age is written truthy. Pattern is the one count element taken by indices alone.
const FilterElement kCount[] = {
    {"count", B, B, "How many indices, from the top of the ranking, match."},
    {"use_age", B, B,
     "With false the indices are ranked by name; with true by the date of *source*. For "
     "indices, a source other than name leaves closed indices out (WARNING)."},
    {"pattern", B, I,
     "Indices only: a regular expression with exactly one group. The indices are counted "
     "apart by what the group captures, so that '^(.\\*)-\\\\d{4}\\\\.\\\\d{2}\\\\.\\\\d{2}$' "
     "keeps the newest *count* of each family; names it does not match leave the list."},
    {"reverse", B, B,
     "With true the ranking runs from the highest name or newest date down; with false from "
     "the lowest or oldest up."},
    {"exclude", B, B,
     "With true the first *count* leave the list and the rest stay; with false only the "
     "first *count* stay."},
};

// The id stream_value picks the kElements row named "value" that accepts only a stream name, which
// is how one written name gets two rules. filter_takes compares that row's name, so asking for
// "value" finds it.
const FilterElement kDataStream[] = {
    {"stream_value", B, I, "In a pattern \\* stands for any run of characters."},
    {"exclude", B, I, "With true the backing indices are removed instead of kept."},
};

// Empty's exclude default is false in kFiltertypes, so by default only the empty indices stay.
const FilterElement kEmpty[] = {
    {"exclude", B, I,
     "Indices without documents match and stay; with true they are removed. Closed indices "
     "are never empty and leave the list."},
};

// Forcemerged has an exclude default of true, so merged indices leave by default.
const FilterElement kForcemerged[] = {
    {"max_num_segments", B, I,
     "An index matches when it has no more segments than its shard copies (primaries and "
     "replicas) times this number."},
    {"exclude", B, I,
     "By default the indices merged that far are removed. Closed indices leave the list."},
};

// ilm's exclude default is true, the same as lumaro's and opened's below.
const FilterElement kIlm[] = {
    {"exclude", B, I,
     "By default indices with a lifecycle policy (index.lifecycle.name) are removed; with "
     "false only they stay. See *allow_ilm_indices*."},
};

const FilterElement kLumaro[] = {
    {"exclude", B, I,
     "By default the indices whose names begin with .lumaro are removed; with false only "
     "they stay."},
};

const FilterElement kOpened[] = {
    {"exclude", B, I,
     "By default open indices are removed, so that the bare filter keeps the closed ones (as "
     "for an open action); with false only open indices stay."},
};

// Here the id "value" picks the required free-text row, not the stream-name row that data_stream
// uses.
const FilterElement kPattern[] = {
    {"kind", B, B,
     "prefix matches names that begin with *value*, suffix names that end with it, regex "
     "names in which the expression *value* is found anywhere (anchor it with ^ and $), and "
     "timestring names that hold a date of the strftime format *value*."},
    {"value", B, B,
     "Read as a regular expression also for prefix and suffix: write \\\\. for a dot that "
     "must be a dot."},
    {"exclude", B, B, "With true the matching indices are removed instead of kept."},
};

// Intersect alone is checked and taken only for indices, so a snapshot action's file refuses it
// outright instead of passing it to a filter that ignores it.
const FilterElement kPeriod[] = {
    {"unit", B, B,
     "The period's unit. A relative period takes hours, days, weeks, months or years, "
     "counted as calendar units."},
    {"range_from", B, B,
     "Relative: the first unit of the period, counted from the current one (0 this day, "
     "week..., -1 the one before)."},
    {"range_to", B, B,
     "Relative: the last unit of the period, at least *range_from*. With both at -1 the "
     "period is the whole previous unit."},
    {"week_starts_on", B, B, "The first day of a week, for unit weeks."},
    {"epoch", B, B,
     "The moment whose unit counts as the current one, in seconds (or milliseconds) since "
     "1970-01-01 UTC, instead of now; 0 means now."},
    {"exclude", B, B, "With true the indices of the period are removed instead of kept."},
    {"period_type", B, B,
     "relative takes *range_from* and *range_to*, absolute the four date_ elements."},
    {"date_from", B, B,
     "Absolute: the moment the period starts, such as 2024.01 with the format %Y.%m."},
    {"date_from_format", B, B, "Absolute: the strftime format of *date_from*, such as %Y.%m."},
    {"date_to", B, B,
     "Absolute: the start of the period's last unit; the period runs to the end of that "
     "unit (of that month, for unit months)."},
    {"date_to_format", B, B, "Absolute: the strftime format of *date_to*."},
    {"intersect", I, I,
     "Indices only, with source field_stats: with true an index matches when all its data, "
     "from the lowest to the highest value of *field*, lies within the period; with false "
     "*stats_result* alone decides."},
};

// Each element here is checked for both lists but taken only by indices, as in kSize and kSpace
// below.
const FilterElement kShards[] = {
    {"number_of_shards", B, I, "The number of primary shards compared with."},
    {"shard_filter_behavior", B, I,
     "How an index's primary shards must compare with *number_of_shards* to match."},
    {"exclude", B, I, "With true the matching indices are removed instead of kept."},
};

const FilterElement kSize[] = {
    {"size_threshold", B, I, "A size in gigabytes of 1073741824 bytes."},
    {"threshold_behavior", B, I, "Whether an index matches above or below *size_threshold*."},
    {"size_behavior", B, I, "The size of the primary shards alone, or with the replicas."},
    {"exclude", B, I,
     "With true the matching indices are removed instead of kept. Closed indices leave the "
     "list."},
};

// Space has AgeRule::with_use_age, like count, so the date elements join and `source` becomes
// required only with use_age written truthy.
const FilterElement kSpace[] = {
    {"disk_space", B, I, "The limit, in gigabytes of 1073741824 bytes."},
    {"reverse", B, I,
     "Without *use_age*: true ranks from the highest name down, false from the lowest up. "
     "With *use_age* the ranking is always newest first."},
    {"use_age", B, I,
     "With true the indices are ranked by the date of *source* instead of by name."},
    {"exclude", B, I, "With true the matching indices are removed instead of kept."},
    {"threshold_behavior", B, I,
     "greater_than matches indices once the sum is above *disk_space*, less_than while it is "
     "still below."},
};

// The only array checked and taken for snapshots alone, to match state's snapshot-only row in
// kFiltertypes.
const FilterElement kState[] = {
    {"state", B, S, "Snapshots in this state match."},
    {"exclude", B, S, "With true the snapshots in the state are removed instead of kept."},
};

// Kept in ascending order of name for callers of filtertype_specs; lookup scans linearly, so order
// does not change find_filtertype. The third column is the exclude default, true for allocated,
// closed, count, forcemerged, ilm, lumaro and opened. "none" has an empty span and no age rule, so
// elements_of returns an empty list for it.
const FiltertypeSpec kFiltertypes[] = {
    {"age", B, false, AgeRule::source_required, kAge},
    {"alias", I, false, AgeRule::none, kAlias},
    {"allocated", I, true, AgeRule::none, kAllocated},
    {"closed", I, true, AgeRule::none, kClosed},
    {"count", B, true, AgeRule::with_use_age, kCount},
    {"data_stream", I, false, AgeRule::none, kDataStream},
    {"empty", I, false, AgeRule::none, kEmpty},
    {"forcemerged", I, true, AgeRule::none, kForcemerged},
    {"ilm", I, true, AgeRule::none, kIlm},
    {"lumaro", I, true, AgeRule::none, kLumaro},
    {"none", B, false, AgeRule::none, {}},
    {"opened", I, true, AgeRule::none, kOpened},
    {"pattern", B, false, AgeRule::none, kPattern},
    {"period", B, false, AgeRule::source_required, kPeriod},
    {"shards", I, false, AgeRule::none, kShards},
    {"size", I, false, AgeRule::none, kSize},
    {"space", I, false, AgeRule::with_use_age, kSpace},
    {"state", S, false, AgeRule::none, kState},
};

// A data stream name, or a pattern with `*`: one name, so no list separators and no spaces.
Value stream_name(const Value& v) {
  // Only a string passes; a number or list throws before the text is read.
  if (!v.is_string()) throw schema::Invalid("expected a data stream name or pattern");
  const std::string_view text = v.get_string();
  // Any one listed character anywhere rejects the whole text: "logs-*" passes, while "a,b", "a b"
  // and "" throw.
  if (text.empty() || text.find_first_of(" ,\t\n\"\\/|<>?#") != std::string_view::npos)
    throw schema::Invalid(
        "a data stream name or pattern is one name without spaces, commas or any of "
        "\\/|<>?#\"");
  // Returns the input unchanged; this check only accepts or rejects.
  return v;
}

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const FiltertypeSpec> filtertype_specs() { return kFiltertypes; }

// Linear scan on the exact name; an unknown name gives nullptr, which filter_takes turns into
// false and elements_of into nullopt.
const FiltertypeSpec* find_filtertype(std::string_view name) {
  for (const auto& spec : kFiltertypes)
    if (spec.name == name) return &spec;
  return nullptr;
}

std::span<const ElementSpec> element_specs() { return kElements; }

// Ids come from this file's own tables, so a miss is a programming error and throws logic_error
// instead of returning a sentinel.
const ElementSpec& element_spec(std::string_view id) {
  for (const auto& spec : kElements)
    if (spec.id == id) return spec;
  throw std::logic_error("no filter element " + std::string(id));
}

std::span<const FilterElement> age_elements() { return kAgeElements; }

bool filter_takes(std::string_view filtertype, Lists list, std::string_view element) {
  const FiltertypeSpec* spec = find_filtertype(filtertype);
  if (!spec) return false;
  // Uses the taken column, not the checked one: whether the list's filter uses the element, not
  // whether the file accepts it. The id is resolved to its written name, so stream_value answers
  // to "value".
  const auto taken = [&](const FilterElement& e) {
    return covers(e.taken, list) && element_spec(e.id).name == element;
  };
  if (std::any_of(spec->elements.begin(), spec->elements.end(), taken)) return true;
  // Any age rule other than none adds every date element, whatever use_age says: ("count",
  // indices, "field") is true, ("age", snapshots, "field") false because field is taken only by
  // indices, and ("alias", indices, "source") false.
  return spec->age != AgeRule::none &&
         std::any_of(std::begin(kAgeElements), std::end(kAgeElements), taken);
}

schema::Schema element_schema(const ElementSpec& spec) {
  using namespace schema;
  // The base schema comes from the accepts column alone; choices and null are layered on after it.
  Schema out = [&] {
    switch (spec.accepts) {
      case Accepts::text:
      case Accepts::text_or_null: return text();
      case Accepts::whole:
      case Accepts::whole_or_null: return integer();
      // whole_from_one is an integer of at least 1, so a count or max_num_segments of 0 fails.
      case Accepts::whole_from_one: return integer().at_least(1);
      case Accepts::number: return number();
      case Accepts::boolean: return boolean();
      case Accepts::sequence_or_text: return any_of({sequence(), text()});
      case Accepts::stream_name: return custom("a data stream name or pattern", stream_name);
    }
    // Reached only for an Accepts value outside the enumerators handled above.
    return any();
  }();
  // The closed set narrows the base schema; week_starts_on gets a text schema limited to its six
  // spellings.
  if (spec.choices) out = out.choices(spec.choices());
  // Null is added after the choices, so a text_or_null element with a closed set, such as
  // week_starts_on, still gets or_null on top of those choices.
  if (spec.accepts == Accepts::text_or_null || spec.accepts == Accepts::whole_or_null)
    out = out.or_null();
  return out;
}

// Turns a row's constant default into a JSON value; none becomes nullopt, and null becomes a
// present value that is JSON null.
std::optional<Value> fallback_value(const Fallback& fallback) {
  switch (fallback.kind) {
    case K::none: return std::nullopt;
    case K::null: return Value(nullptr);
    case K::boolean: return Value(fallback.truth);
    case K::text: return Value(fallback.text);
  }
  // Reached only for a kind outside the enumerators handled above.
  return std::nullopt;
}

// The name, not the id, becomes the key, so stream_value is written as "value" in the action file.
schema::Key element_key(const ElementSpec& spec, bool required, std::optional<Value> fallback) {
  schema::Schema accepted = element_schema(spec);
  std::string name(spec.name);
  // Required wins over the default: a required key is built without `fallback`, even when one is
  // passed.
  if (required) return schema::required(std::move(name), std::move(accepted));
  // Optional with a default: the schema fills in the value when the key is absent.
  if (fallback) return schema::optional(std::move(name), std::move(accepted), std::move(*fallback));
  return schema::optional(std::move(name), std::move(accepted));
}

}  // namespace sorvak
