// Index ages from three sources (a date in the name, the creation date, the data's own
// timestamps), ordering by age, and the filters that compare ages with time.
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/regex.hpp"
#include "sorvak/helpers/selection_rules.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

// How an age was read, as the operator wrote it: "age by name", "age by field_stats min_value".
std::string age_label(AgeSource source, std::string_view keyfield) {
  // field_stats ages are labelled by the keyfield that was read rather than by the source's name.
  if (source == AgeSource::field_stats) return fmt::format("age by field_stats {}", keyfield);
  return fmt::format("age by {}", name_of(source));
}

std::string iso(int64_t epoch) { return epoch2iso(static_cast<double>(epoch)); }

// The point of reference as the filter computed it: "30 days before now".
std::string reference_text(std::string_view unit, int64_t count, std::optional<int64_t> epoch) {
  // An absent epoch or an epoch of 0 both mean now. A negative count puts the reference after the
  // base: count -2 with unit days gives "2 days after now".
  const std::string base = epoch && *epoch != 0 ? iso(*epoch) : std::string("now");
  if (count < 0) return fmt::format("{} {} after {}", -count, unit, base);
  return fmt::format("{} {} before {}", count, unit, base);
}

// The verdict for an index whose record has no value under keyfield; it records the key it looked
// for as age_key.
Verdict no_age(std::string_view keyfield) {
  return {fmt::format("cannot be judged: it has no age by {}", keyfield),
          Object{{"age_key", keyfield}}};
}

// The point of reference of one index whose name may carry its unit count
// (`unit_count_pattern`): the point and count to judge it by, or why it cannot be judged.
struct NamedReference {
  // Starts as the filter's common point of reference and stays there when the name gives no usable
  // count.
  int64_t point = 0;
  // The unit count actually used, reported in the verdict; it starts as the operator's unit_count.
  int64_t count = 0;
  std::string msg;  // the debug line of the judgement, when debug is on
  // Set when the index must be reported and removed instead of judged.
  std::optional<Verdict> unjudged;
};

// Needs args.unit_count set, because it is dereferenced. It reads a count from the name with the
// matcher, which is null when the pattern failed to compile. A nonzero count within the allowed
// range replaces the point of reference and the count. Otherwise the operator's unit_count is
// kept, unless it is -1, which means there is no fallback and the index is left unjudged.
NamedReference reference_from_name(const std::string& index, const AgeFilterArgs& args,
                                   std::string_view unit, const Regex* matcher, int64_t por,
                                   const DateClock& dates) {
  NamedReference ref{por, *args.unit_count, {}, {}};
  log()->debug("unit_count_pattern is set, trying to match pattern to index \"{}\"", index);
  const auto count = get_unit_count_from_name(index, matcher);
  // A count of 0 read from the name counts as no match, so the fallback path applies.
  if (count && *count != 0) {
    log()->debug("Pattern matched, applying unit_count of  \"{}\"", *count);
    const OffsetRange usable = point_of_reference_counts(unit, args.epoch, dates);
    // The range is checked before get_point_of_reference is called with the count, so a count the
    // name wrote that is out of range never reaches the date arithmetic.
    if (*count < usable.low || *count > usable.high) {
      // The name, not the operator, wrote this count: the index cannot be judged, and a
      // filter never acts on what it cannot judge.
      log()->warn(
          "Index \"{}\": unit_count {} read from its name reaches outside the years 1 to "
          "9999 (with unit \"{}\" it must lie within {} to {}). Removing it from the "
          "actionable list.",
          index, *count, unit, usable.low, usable.high);
      ref.unjudged = Verdict{fmt::format("cannot be judged: unit_count {} read from the name "
                                         "reaches outside the years 1 to 9999",
                                         *count),
                             Object{{"unit_count", *count}}};
      return ref;
    }
    // The adjusted point is computed from the index's own count, with the same unit, epoch and
    // clock as the common reference.
    ref.point = get_point_of_reference(unit, *count, args.epoch, dates);
    ref.count = *count;
    if (debug_on()) {
      ref.msg = fmt::format("Adjusting point of reference from {} to {} based on unit_count of "
                            "{} from index name",
                            por, ref.point, *count);
      log()->debug(ref.msg);
    }
  } else if (*args.unit_count == -1) {
    log()->debug("Unable to match pattern and no fallback value set. Removing index \"{}\" "
                 "from actionable list",
                 index);
    ref.unjudged = Verdict{fmt::format("cannot be judged: unit_count_pattern {} finds no count "
                                       "in the name and unit_count is -1",
                                       *args.unit_count_pattern),
                           Object{{"unit_count_pattern", *args.unit_count_pattern}}};
  } else if (debug_on()) {
    ref.msg = fmt::format("Unable to match pattern using fallback value of \"{}\"",
                          *args.unit_count);
    log()->debug(ref.msg);
  }
  return ref;
}

}  // namespace

// Sets age_keyfield_, the key that IndexAges::get is later given. It is the source's name, except
// for field_stats, where it is the name of stats_result. name and field_stats each throw
// MissingArgument when their required element is absent.
void IndexList::_calculate_ages(AgeSource source, const std::optional<std::string>& timestring,
                                const std::optional<std::string>& field,
                                StatsResult stats_result) {
  age_keyfield_ = std::string(name_of(source));
  switch (source) {
    case AgeSource::name:
      if (!timestring)
        throw MissingArgument("source \"name\" requires the \"timestring\" keyword argument");
      _get_name_based_ages(*timestring);
      return;
    case AgeSource::creation_date:
      // The creation dates came with the settings.
      return;
    case AgeSource::field_stats:
      if (!field)
        throw MissingArgument("source \"field_stats\" requires the \"field\" keyword argument");
      age_keyfield_ = std::string(name_of(stats_result));
      _get_field_stats_dates(*field);
      return;
  }
}

// Each index whose name yields no epoch for the timestring is reported unjudged and removed. Every
// index left in the working list therefore has a name age.
void IndexList::_get_name_based_ages(const std::string& timestring) {
  log()->debug("Getting ages of indices by \"name\"");
  empty_list_check();
  const TimestringSearch search(timestring);
  for (const auto& index : working_list()) {
    if (auto epoch = search.get_epoch(index)) {
      record(index).age.name = *epoch;
      continue;
    }
    log()->debug("Timestring {} was not found in index {}. Removing from actionable list",
                 timestring, index);
    tell_unjudged(index, [&] {
      return Verdict{fmt::format("cannot be judged: no date for timestring {} in the name", timestring),
                     Object{{"timestring", timestring}}};
    });
    indices_.remove(index);
  }
}

void IndexList::_get_field_stats_dates(const std::string& field) {
  FilterRun run(*this);
  log()->debug("Cannot query closed indices. Omitting any closed indices.");
  // These filter the list itself, so closed and empty indices also leave the caller's selection,
  // not just this age lookup.
  filter_closed();
  log()->debug("Cannot use field_stats with empty indices. Omitting any empty indices.");
  filter_empty();
  log()->debug("Getting index date by querying indices for min & max value of {} field", field);
  empty_list_check();
  const Object aggs{{"min", Object{{"min", Object{{"field", field}}}}},
                    {"max", Object{{"max", Object{{"field", field}}}}}};
  // One search per index: the aggregations answer for the whole request, not per index.
  for (const auto& index : indices()) {
    Value res = client_->search({{"index", index}, {"size", 0}, {"aggs", aggs}});
    if (debug_on()) log()->debug("RESPONSE: {}", literal(res));
    // An empty object or null answer skips the index without setting its ages. The index is then
    // later reported as having no age and removed by the filter that reads it.
    if (res.is_object() && res.get_object().empty()) continue;
    if (res.is_null()) continue;
    const Value* found = find_path(res, {"aggregations"});
    if (found && debug_on()) log()->debug("res: {}", literal(*found));
    const Value* min = found ? find_path(*found, {"min", "value"}) : nullptr;
    const Value* max = found ? find_path(*found, {"max", "value"}) : nullptr;
    // A missing min or max value throws and stops the whole filter, rather than dropping just this
    // index.
    if (!min || !max)
      throw ActionError(fmt::format("Field \"{}\" not found in index \"{}\"", field, index));
    IndexAges& age = record(index).age;
    age.min_value = fix_epoch(*min);
    age.max_value = fix_epoch(*max);
    if (debug_on())
      log()->debug("data: {}", literal(Value(Object{{"min_value", *age.min_value},
                                                    {"max_value", *age.max_value}})));
  }
}

// Orders by the age under age_keyfield_ the names that are still selected. An index without that
// age, or whose age is 0, is excluded through excludify and reported unjudged. The result can
// therefore be shorter than names, and it never contains unselected names.
std::vector<std::string> IndexList::_sort_by_age(const std::vector<std::string>& names,
                                                 bool reverse) {
  const std::string keyfield = age_keyfield_.value_or("None");
  std::vector<AgedName> aged;
  aged.reserve(names.size());
  for (const auto& index : names) {
    if (!indices_.contains(index)) continue;
    auto age = record(index).age.get(keyfield);
    if (!age) {
      excludify(true, true, index,
                debug_on() ? fmt::format("{} does not have key \"{}\" in IndexList metadata",
                                         index, keyfield)
                           : std::string());
      tell_unjudged(index, [&] { return no_age(keyfield); });
      continue;
    }
    // An age of 0 stands for no date found, which the debug text links to a timestring mismatch.
    if (*age == 0) {
      excludify(true, true, index,
                debug_on() ? fmt::format("No date for \"{}\" in IndexList metadata. Possible "
                                         "timestring mismatch. Excluding index \"{}\".",
                                         index, index)
                           : std::string());
      tell_unjudged(index, [&] { return no_age(keyfield); });
      continue;
    }
    // AgedName keeps a pointer into names, which stays valid because names outlives aged within
    // this call.
    aged.push_back({&index, *age});
  }
  order_by_age(aged, reverse);
  std::vector<std::string> ordered;
  ordered.reserve(aged.size());
  for (const auto& entry : aged) ordered.push_back(*entry.name);
  return ordered;
}

// The arguments are checked first, then the settings are fetched, because creation dates come with
// them, and then the ages are computed. Each index without an age, or whose name gives no usable
// unit count, is reported and removed. Every other index is compared with its point of reference
// and kept or dropped through excludify.
void IndexList::filter_by_age(const AgeFilterArgs& args) {
  FilterRun run(*this);
  log()->debug("Filtering indices by age");
  const std::string_view unit = name_or_none(args.unit);
  // A missing unit fails here, before the other checks.
  const int64_t por = get_point_of_reference(unit, args.unit_count.value_or(0), args.epoch, dates_);
  if (!args.unit_count) throw MissingArgument("Must provide a value for \"unit_count\"");
  if (!args.direction) throw MissingArgument("Must provide a value for \"direction\"");
  const std::string_view direction = name_of(*args.direction);
  get_index_settings();
  _calculate_ages(args.source, args.timestring, args.field, args.stats_result);

  std::optional<Regex> unit_count_matcher;
  if (args.unit_count_pattern) {
    // A pattern that fails to compile is logged, and matching goes on with no matcher rather than
    // aborting the filter.
    try {
      unit_count_matcher.emplace(*args.unit_count_pattern);
    } catch (const std::exception& err) {
      log()->error("Regular expression failure. Will not match unit count. Error: {}",
                   err.what());
    }
  }
  const std::string keyfield = age_keyfield_.value_or("None");
  const bool older = *args.direction == Direction::older;
  for (const auto& index : working_list()) {
    auto age = record(index).age.get(keyfield);
    if (!age) {
      log()->debug("Index \"{}\" does not meet provided criteria. Removing from list.", index);
      tell_unjudged(index, [&] { return no_age(keyfield); });
      indices_.remove(index);
      continue;
    }
    // Without unit_count_pattern, each index is judged against the common point of reference and
    // the operator's unit_count.
    NamedReference ref{por, *args.unit_count, {}, {}};
    if (args.unit_count_pattern) {
      ref = reference_from_name(index, args, unit, unit_count_matcher ? &*unit_count_matcher : nullptr,
                                por, dates_);
      if (ref.unjudged) {
        tell_unjudged(index, [&] { return *ref.unjudged; });
        indices_.remove(index);
        continue;
      }
    } else if (debug_on()) {
      ref.msg = fmt::format("Index \"{}\" age ({}), direction: \"{}\", point of reference, ({})",
                            index, *age, direction, por);
    }
    const int64_t point = ref.point;
    const int64_t count_used = ref.count;
    const std::string& msg = ref.msg;
    const bool matched = age_matches(*age, point, older);
    // held tells the verdict whether the comparison held, and the reason text inserts "not " when
    // it did not; the reference text also records the count actually used.
    excludify(matched, args.exclude, index, msg, [&](bool held) {
      return Verdict{fmt::format("{} {} is {}{} than {} ({})", age_label(args.source, keyfield),
                                 iso(*age), held ? "" : "not ", direction, iso(point),
                                 reference_text(unit, count_used, args.epoch)),
                     Object{{"age", iso(*age)},
                            {"point_of_reference", iso(point)},
                            {"direction", direction},
                            {"unit", unit},
                            {"unit_count", count_used}}};
    });
  }
}

// A relative period needs both range_from and range_to; an absolute one needs all four date
// strings, each non-empty. The checks come before any request is made. The settings are fetched
// before the ages, as they are in filter_by_age.
void IndexList::filter_period(const PeriodFilterArgs& args) {
  FilterRun run(*this);
  log()->debug("Filtering indices by period");
  const bool relative = args.period_type == PeriodType::relative;
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  if (relative && (!args.range_from || !args.range_to))
    throw ConfigurationError("\"range_from\" and \"range_to\" must be integer values");
  if (!relative && !(given(args.date_from) && given(args.date_to) &&
                     given(args.date_from_format) && given(args.date_to_format)))
    throw ConfigurationError(
        "Must provide \"date_from\", \"date_to\", \"date_from_format\", and \"date_to_format\" "
        "with absolute period_type");
  get_index_settings();
  const DateRange period = period_of(args, dates_);
  _calculate_ages(args.source, args.timestring, args.field, args.stats_result);
  const std::string keyfield = age_keyfield_.value_or("None");
  // Data-span mode applies only to field_stats with intersect. There, an index matches only if all
  // of its data lies within the period. Example: with a period from 100 to 200, min 120 and max
  // 210 does not match, because max exceeds the end.
  const bool by_data_span = args.source == AgeSource::field_stats && args.intersect;
  for (const auto& index : working_list()) {
    const IndexAges& ages = record(index).age;
    bool matched = false;
    std::string msg;
    if (by_data_span) {
      // An index the search skipped, having no min or max, cannot be judged and leaves the list.
      if (!ages.min_value || !ages.max_value) {
        log()->debug("Index \"{}\" does not meet provided criteria. Removing from list.", index);
        tell_unjudged(index, [&] { return no_age("field_stats"); });
        indices_.remove(index);
        continue;
      }
      matched = *ages.min_value >= period.start && *ages.max_value <= period.end;
      if (debug_on())
        msg = fmt::format("Index \"{}\", timestamp field \"{}\", min_value ({}), max_value ({}), "
                          "period start: \"{}\", period end, \"{}\"",
                          index, args.field.value_or("None"), *ages.min_value, *ages.max_value,
                          period.start, period.end);
      excludify(matched, args.exclude, index, msg, [&](bool held) {
        return Verdict{fmt::format("data of field {} from {} to {} lies {}within the period {} to {}",
                                   args.field.value_or("None"), iso(*ages.min_value),
                                   iso(*ages.max_value), held ? "" : "not ", iso(period.start),
                                   iso(period.end)),
                       Object{{"min_value", iso(*ages.min_value)},
                              {"max_value", iso(*ages.max_value)},
                              {"period_start", iso(period.start)},
                              {"period_end", iso(period.end)}}};
      });
    } else {
      auto age = ages.get(keyfield);
      if (!age) {
        log()->debug("Index \"{}\" does not meet provided criteria. Removing from list.", index);
        tell_unjudged(index, [&] { return no_age(keyfield); });
        indices_.remove(index);
        continue;
      }
      // Outside data-span mode, a single age under keyfield is compared with the period's start
      // and end.
      matched = within_period(*age, period.start, period.end);
      if (debug_on())
        msg = fmt::format("Index \"{}\" age ({}), period start: \"{}\", period end, \"{}\"",
                          index, *age, period.start, period.end);
      excludify(matched, args.exclude, index, msg, [&](bool held) {
        return Verdict{fmt::format("{} {} is {}within the period {} to {}",
                                   age_label(args.source, keyfield), iso(*age), held ? "" : "not ",
                                   iso(period.start), iso(period.end)),
                       Object{{"age", iso(*age)},
                              {"period_start", iso(period.start)},
                              {"period_end", iso(period.end)}}};
      });
    }
  }
}

}  // namespace sorvak
