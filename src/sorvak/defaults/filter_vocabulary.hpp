// The filter vocabulary, written once: every filtertype with its elements (what each accepts,
// its default, which working list takes it, and what the manual page says of it), and the
// closed value sets some elements take. Validation, the defaults, the JSON schema, the manual
// page and the filter dispatch of both lists read these tables.
#pragma once

#include "sorvak/core/schema_check.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace sorvak {

// ---- Closed value sets ----

enum class TimeUnit { seconds, minutes, hours, days, weeks, months, years };
enum class Direction { older, younger };
enum class AgeSource { name, creation_date, field_stats };
enum class StatsResult { min_value, max_value };
enum class PatternKind { prefix, suffix, timestring, regex };
enum class AllocationType { require, include, exclude };
enum class PeriodType { relative, absolute };
enum class ShardBehavior { greater_than, less_than, greater_than_or_equal, less_than_or_equal, equal };
enum class ThresholdBehavior { greater_than, less_than };
enum class SizeBehavior { primary, total };
enum class SnapshotState { success, partial, failed, in_progress };
enum class WeekStart { sunday, monday };

// One text of a closed set and the value it stands for.
template <class E>
struct Choice {
  std::string_view text;
  E value;
};

// The texts of each closed set, in the order the schema lists them. The first text of a value
// is the one shown for it.
template <class E>
struct ClosedSet;

template <>
struct ClosedSet<TimeUnit> {
  static constexpr Choice<TimeUnit> all[] = {
      {"seconds", TimeUnit::seconds}, {"minutes", TimeUnit::minutes}, {"hours", TimeUnit::hours},
      {"days", TimeUnit::days},       {"weeks", TimeUnit::weeks},     {"months", TimeUnit::months},
      {"years", TimeUnit::years}};
};
template <>
struct ClosedSet<Direction> {
  static constexpr Choice<Direction> all[] = {{"older", Direction::older},
                                              {"younger", Direction::younger}};
};
template <>
struct ClosedSet<AgeSource> {
  static constexpr Choice<AgeSource> all[] = {{"name", AgeSource::name},
                                              {"creation_date", AgeSource::creation_date},
                                              {"field_stats", AgeSource::field_stats}};
};
template <>
struct ClosedSet<StatsResult> {
  static constexpr Choice<StatsResult> all[] = {{"min_value", StatsResult::min_value},
                                                {"max_value", StatsResult::max_value}};
};
template <>
struct ClosedSet<PatternKind> {
  static constexpr Choice<PatternKind> all[] = {{"prefix", PatternKind::prefix},
                                                {"suffix", PatternKind::suffix},
                                                {"timestring", PatternKind::timestring},
                                                {"regex", PatternKind::regex}};
};
template <>
struct ClosedSet<AllocationType> {
  static constexpr Choice<AllocationType> all[] = {{"require", AllocationType::require},
                                                   {"include", AllocationType::include},
                                                   {"exclude", AllocationType::exclude}};
};
template <>
struct ClosedSet<PeriodType> {
  static constexpr Choice<PeriodType> all[] = {{"relative", PeriodType::relative},
                                               {"absolute", PeriodType::absolute}};
};
template <>
struct ClosedSet<ShardBehavior> {
  static constexpr Choice<ShardBehavior> all[] = {
      {"greater_than", ShardBehavior::greater_than},
      {"less_than", ShardBehavior::less_than},
      {"greater_than_or_equal", ShardBehavior::greater_than_or_equal},
      {"less_than_or_equal", ShardBehavior::less_than_or_equal},
      {"equal", ShardBehavior::equal}};
};
template <>
struct ClosedSet<ThresholdBehavior> {
  static constexpr Choice<ThresholdBehavior> all[] = {
      {"greater_than", ThresholdBehavior::greater_than},
      {"less_than", ThresholdBehavior::less_than}};
};
template <>
struct ClosedSet<SizeBehavior> {
  static constexpr Choice<SizeBehavior> all[] = {{"primary", SizeBehavior::primary},
                                                 {"total", SizeBehavior::total}};
};
template <>
struct ClosedSet<SnapshotState> {
  static constexpr Choice<SnapshotState> all[] = {{"SUCCESS", SnapshotState::success},
                                                  {"PARTIAL", SnapshotState::partial},
                                                  {"FAILED", SnapshotState::failed},
                                                  {"IN_PROGRESS", SnapshotState::in_progress}};
};
// Three spellings each, as operators write the day.
template <>
struct ClosedSet<WeekStart> {
  static constexpr Choice<WeekStart> all[] = {
      {"Sunday", WeekStart::sunday}, {"sunday", WeekStart::sunday}, {"SUNDAY", WeekStart::sunday},
      {"Monday", WeekStart::monday}, {"monday", WeekStart::monday}, {"MONDAY", WeekStart::monday}};
};

// The value `text` stands for; nullopt for a text outside the set.
template <class E>
constexpr std::optional<E> parse_choice(std::string_view text) {
  for (const auto& choice : ClosedSet<E>::all)
    if (choice.text == text) return choice.value;
  return std::nullopt;
}

// The text shown for `value`.
template <class E>
constexpr std::string_view name_of(E value) {
  for (const auto& choice : ClosedSet<E>::all)
    if (choice.value == value) return choice.text;
  return {};
}

// The text shown for `value`, or "None" when there is none, as messages show a missing value.
template <class E>
constexpr std::string_view name_or_none(const std::optional<E>& value) {
  return value ? name_of(*value) : std::string_view("None");
}

// Every text of a closed set, in order, as the schema's choices.
template <class E>
std::vector<Value> choice_texts() {
  std::vector<Value> out;
  for (const auto& choice : ClosedSet<E>::all) out.emplace_back(choice.text);
  return out;
}

// ---- Filter elements ----

// Which working lists something belongs to.
enum class Lists : unsigned char { indices = 1, snapshots = 2, both = 3 };

constexpr bool covers(Lists lists, Lists one) {
  return (static_cast<unsigned>(lists) & static_cast<unsigned>(one)) != 0;
}

// What an element accepts in the action file.
enum class Accepts {
  text,
  text_or_null,
  whole,
  whole_from_one,
  whole_or_null,
  number,
  boolean,
  sequence_or_text,
  stream_name,
};

// The looser rule a list checks again when it runs a filter.
enum class Loose {
  text,
  text_or_null,
  whole,
  whole_or_null,
  fraction,
  number,
  flag_as_written,
  truthy,
  value_as_written,
  sequence_or_text,
};

// An element's default as the schema fills it in.
struct Fallback {
  enum class Kind { none, null, boolean, text } kind = Kind::none;
  bool truth = false;
  std::string_view text{};
};

// One element of the vocabulary. `id` tells apart two rules for one name (a data stream's
// `value` is one name, a pattern's any text).
struct ElementSpec {
  std::string_view id;
  std::string_view name;
  Accepts accepts;
  std::vector<Value> (*choices)();  // the closed set, or null for a free value
  bool required;
  Fallback fallback;
  Loose loose;
};

// One element as a filtertype takes it: `checked` where the action file accepts it, `taken`
// where the list's filter uses it, and what the manual page says of it. The file accepts the
// elements of a filtertype of the other list (the action then refuses the filtertype itself)
// and lets a few index-only elements through for snapshot actions, which the snapshot list
// refuses when it runs the filter.
struct FilterElement {
  std::string_view id;
  Lists checked;
  Lists taken;
  std::string_view doc;
};

// How the date elements (source, stats_result, field, timestring) join a filtertype.
enum class AgeRule {
  none,
  source_required,  // age, period
  with_use_age,     // count, space: `source` is required only when `use_age` is written true
};

struct FiltertypeSpec {
  std::string_view name;
  Lists works_on;
  bool exclude_default;
  AgeRule age;
  std::span<const FilterElement> elements;
};

// Every filtertype, in ascending order of name.
std::span<const FiltertypeSpec> filtertype_specs();
const FiltertypeSpec* find_filtertype(std::string_view name);
// Every element of the vocabulary, each id once.
std::span<const ElementSpec> element_specs();
const ElementSpec& element_spec(std::string_view id);
// The date elements as the age rule adds them, with what the manual page says of each.
std::span<const FilterElement> age_elements();

// Whether the filter of `filtertype` on `list` takes `element`.
bool filter_takes(std::string_view filtertype, Lists list, std::string_view element);

// The schema of one element by itself, without its required-ness and default.
schema::Schema element_schema(const ElementSpec& spec);
// The element's schema entry, required or not as written here, with its default.
schema::Key element_key(const ElementSpec& spec, bool required, std::optional<Value> fallback);
// The default an element's row gives, when it gives one.
std::optional<Value> fallback_value(const Fallback& fallback);

}  // namespace sorvak
