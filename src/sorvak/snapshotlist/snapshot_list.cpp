// The list itself: the listing, the keep/remove rule, ages, and the filters.
//
// Every filter is one pass over the selected names with O(1) removals; the orderings of the
// count filter are the only sorts, so a filter costs O(n log n) at most.
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/regex.hpp"
#include "sorvak/helpers/selection_rules.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace sorvak {
namespace {

const Logger& log() {
  static const Logger logger = get_logger("sorvak.snapshotlist");
  return logger;
}

// Lets callers skip building debug text when the debug level is off; they pass an empty message
// instead.
bool debug_on() { return log()->should_log(spdlog::level::debug); }

std::string iso(int64_t epoch) { return epoch2iso(static_cast<double>(epoch)); }

// How an age was read: "age by name", "age by creation_date".
std::string age_label(std::string_view keyfield) {
  // Any keyfield other than age_by_name, including start_time_in_millis, reads as creation_date.
  return keyfield == "age_by_name" ? "age by name" : "age by creation_date";
}

Verdict no_age(std::string_view keyfield) {
  return {fmt::format("cannot be judged: it has no {}", age_label(keyfield)),
          Object{{"age_key", keyfield}}};
}

// An age as a record holds it, unconverted; nullopt for null, zero, empty or unreadable.
std::optional<int64_t> raw_age(const Value& v) {
  // Example: 1500 or "1500" gives 1500, while "15x", 0, "0", null and 1e19 give nullopt.
  int64_t age = 0;
  if (v.is_int64()) {
    age = v.get_int64();
  } else if (v.is_uint64()) {
    age = static_cast<int64_t>(v.get_uint64());
  } else if (v.is_double()) {
    // The bound keeps the cast inside int64, whose limit is about 9.22e18. NaN fails the
    // comparison and is refused too, and fractions are truncated toward zero.
    if (!(std::fabs(v.get_double()) < 9.2e18)) return std::nullopt;
    age = static_cast<int64_t>(v.get_double());
  } else if (v.is_string()) {
    const auto& s = v.get_string();
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), age);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Zero stands for no age, so a record holding 0 behaves as if the field were missing.
  if (age == 0) return std::nullopt;
  return age;
}

}  // namespace

// Fails in order on a bad client, an empty repository name, or a repository not found; only then
// is the listing fetched.
SnapshotList::SnapshotList(ClientPtr client, std::string repository, DateClock dates)
    : client_(std::move(client)), repository_(std::move(repository)), dates_(dates) {
  verify_client_object(client_);
  if (repository_.empty()) throw MissingArgument("No value for \"repository\" provided");
  if (!repository_exists(*client_, repository_))
    throw FailedExecution(
        fmt::format("Unable to verify existence of repository {}", repository_));
  all_snapshots_ = get_snapshot_data(*client_, repository_);
  std::vector<std::string> names;
  names.reserve(all_snapshots_.size());
  snapshot_info_.reserve(all_snapshots_.size());
  for (size_t at = 0; at < all_snapshots_.size(); ++at) {
    // Records that are not objects, or that lack a string "snapshot" field, get no snapshot_info_
    // entry and are never selectable.
    const Object* fields = all_snapshots_[at].if_object();
    const Value* name = fields ? fields->if_contains("snapshot") : nullptr;
    if (!name || !name->is_string()) continue;
    std::string text(name->get_string());
    // A name listed twice keeps its first place and its latest record.
    snapshot_info_[text] = at;
    names.push_back(std::move(text));
  }
  snapshots_.assign(std::move(names));
  initial_count_ = snapshots_.names().size();
  // A repository with no usable records throws NoSnapshots here.
  empty_list_check();
}

const Object* SnapshotList::info(std::string_view name) const {
  auto found = snapshot_info_.find(std::string(name));
  // Returns nullptr for an unknown name, whereas record throws.
  return found == snapshot_info_.end() ? nullptr : &all_snapshots_[found->second].get_object();
}

const Object& SnapshotList::record(const std::string& snapshot) const {
  // snapshot_info_.at throws std::out_of_range for a name that was never listed, so callers pass
  // only names from the listing.
  return all_snapshots_[snapshot_info_.at(snapshot)].get_object();
}

Object& SnapshotList::record(const std::string& snapshot) {
  return all_snapshots_[snapshot_info_.at(snapshot)].get_object();
}

void SnapshotList::empty_list_check() const {
  if (snapshots_.empty()) throw NoSnapshots("snapshot_list object is empty.");
}

// Picks the selected snapshot with the greatest start time after fix_epoch; ties keep the first
// one seen, because the comparison is strict. best starts at 0, so a record without a readable
// positive start time is never chosen, and if none has one the result is the empty string.
std::string SnapshotList::most_recent() const {
  empty_list_check();
  std::string latest;
  int64_t best = 0;
  for (const auto& name : snapshots()) {
    const Value* start = record(name).if_contains("start_time_in_millis");
    auto raw = start ? raw_age(*start) : std::nullopt;
    if (!raw) continue;
    const int64_t seconds = fix_epoch(*raw);
    if (seconds > best) {
      best = seconds;
      latest = name;
    }
  }
  return latest;
}

void SnapshotList::excludify(bool condition, bool exclude, const std::string& snapshot,
                             std::string_view msg) {
  // The snapshot stays when condition and exclude differ. Matched and not excluding stays; matched
  // and excluding goes; unmatched and not excluding goes; unmatched and excluding stays.
  const bool stays = condition != exclude;
  if (stays) {
    log()->debug("Snapshot {} is actionable and remains in the list.", snapshot);
  } else {
    log()->debug("Snapshot {} is not actionable, removing from list.", snapshot);
    snapshots_.remove(snapshot);
  }
  if (!msg.empty())
    log()->debug("{}: {}", stays ? "Remains in actionable list" : "Removed from actionable list",
                 msg);
}

// ---- Ages ----

void SnapshotList::_calculate_ages(AgeSource source,
                                   const std::optional<std::string>& timestring) {
  // age_keyfield_ is set before the name case checks timestring, so it already reads age_by_name
  // when MissingArgument is thrown. field_stats falls through to the InvalidValueError.
  switch (source) {
    case AgeSource::name:
      age_keyfield_ = "age_by_name";
      if (!timestring)
        throw MissingArgument("source \"name\" requires the \"timestring\" keyword argument");
      _get_name_based_ages(*timestring);
      return;
    case AgeSource::creation_date:
      // The listing's records already hold the start time.
      age_keyfield_ = "start_time_in_millis";
      return;
    case AgeSource::field_stats: break;
  }
  throw InvalidValueError(fmt::format(
      "Invalid source: {}. Must be \"name\", or \"creation_date\".", name_of(source)));
}

void SnapshotList::_get_name_based_ages(const std::string& timestring) {
  empty_list_check();
  const TimestringSearch search(timestring);
  for (const auto& name : snapshots()) {
    // A zero epoch is stored as null, like a missing date, matching raw_age's treatment of zero.
    auto epoch = search.get_epoch(name);
    // A name without a date stays selected; the filter or sort that needs its age drops it.
    record(name)["age_by_name"] =
        epoch && *epoch != 0 ? Value(*epoch) : Value(nullptr);
  }
}

// An unset keyfield looks up the empty key, which no record holds, giving nullopt. A found age is
// returned after fix_epoch.
std::optional<int64_t> SnapshotList::age_of(const std::string& snapshot) const {
  const Object& fields = record(snapshot);
  const Value* field = fields.if_contains(age_keyfield_.value_or(""));
  auto raw = field ? raw_age(*field) : std::nullopt;
  if (!raw) return std::nullopt;
  return fix_epoch(*raw);
}

std::vector<std::string> SnapshotList::_sort_by_age(const std::vector<std::string>& names,
                                                    bool reverse) {
  // With no ages calculated the keyfield is "None", which no record holds, so every name would be
  // removed as ageless.
  const std::string keyfield = age_keyfield_.value_or("None");
  std::vector<AgedName> aged;
  aged.reserve(names.size());
  for (const auto& snap : names) {
    // Names already dropped by an earlier filter are skipped silently.
    if (!contains(snap)) continue;
    const Object& fields = record(snap);
    const Value* field = fields.if_contains(keyfield);
    if (!field) {
      // excludify(true, true, ...) always removes, and the snapshot is then reported as unjudged,
      // naming the missing key.
      excludify(true, true, snap,
                debug_on() ? fmt::format("{} does not have age key \"{}\" in SnapshotList "
                                         "metadata",
                                         snap, keyfield)
                           : std::string());
      tell_unjudged(snap, [&] { return no_age(keyfield); });
      continue;
    }
    auto raw = raw_age(*field);
    if (!raw) {
      excludify(true, true, snap,
                debug_on() ? fmt::format(" snapshot {} has no age", snap) : std::string());
      tell_unjudged(snap, [&] { return no_age(keyfield); });
      continue;
    }
    // The raw value orders finer than seconds: start times a few milliseconds apart keep
    // their true order.
    aged.push_back({&snap, *raw});
  }
  order_by_age_as_listed(aged, reverse);
  std::vector<std::string> ordered;
  ordered.reserve(aged.size());
  // aged holds pointers into names, which the caller keeps alive for the whole call.
  for (const auto& entry : aged) ordered.push_back(*entry.name);
  return ordered;
}

// ---- Filters ----

void SnapshotList::filter_by_regex(PatternKind kind, const Value& value, bool exclude) {
  // The pattern is built and checked before the empty-list test, so an invalid value is reported
  // even on an empty selection.
  const Regex regex = pattern_filter_regex(
      name_of(kind), value,
      fmt::format("{}: Invalid value for \"value\". Cannot be \"None\" type, empty, or False",
                  literal(value)));
  empty_list_check();
  for (const auto& snap : working_list()) {
    log()->debug("Filter by regex: Snapshot: {}", snap);
    excludify(regex.found_in(snap), exclude, snap, {}, [&](bool held) {
      return Verdict{fmt::format("name {} {} {}", held ? "matches" : "does not match",
                                 name_of(kind), to_text(value)),
                     Object{{"kind", name_of(kind)}, {"value", to_text(value)}}};
    });
  }
}

void SnapshotList::filter_by_age(const SnapshotAgeArgs& args) {
  log()->debug("Starting filter_by_age");
  // The point of reference is computed before direction is checked, with a missing unit_count
  // taken as 0.
  const int64_t por =
      get_point_of_reference(name_or_none(args.unit), args.unit_count.value_or(0), args.epoch,
                             dates_);
  log()->debug("Point of Reference: {}", por);
  if (!args.direction) throw MissingArgument("Must provide a value for \"direction\"");
  const std::string_view direction = name_of(*args.direction);
  _calculate_ages(args.source, args.timestring);
  const bool older = *args.direction == Direction::older;
  for (const auto& snap : working_list()) {
    auto age = age_of(snap);
    // A snapshot without an age is removed whatever exclude says, and is reported as unjudged.
    if (!age) {
      log()->debug("Removing snapshot {} for having no age", snap);
      tell_unjudged(snap, [&] { return no_age(age_keyfield_.value_or("None")); });
      snapshots_.remove(snap);
      continue;
    }
    excludify(age_matches(*age, por, older), args.exclude, snap,
              debug_on() ? fmt::format("Snapshot \"{}\" age ({}), direction: \"{}\", point of "
                                       "reference, ({})",
                                       snap, *age, direction, por)
                         : std::string(),
              [&](bool held) {
                const std::string_view unit = name_or_none(args.unit);
                const int64_t count = args.unit_count.value_or(0);
                // Example: unit days, unit_count 3 and no epoch read "(3 days before now)", while
                // unit_count -3 reads "(3 days after now)". An epoch of 0 also reads as now.
                const std::string base =
                    args.epoch && *args.epoch != 0 ? iso(*args.epoch) : std::string("now");
                return Verdict{
                    fmt::format("{} {} is {}{} than {} ({} {} {} {})",
                                age_label(age_keyfield_.value_or("")), iso(*age),
                                held ? "" : "not ", direction, iso(por), count < 0 ? -count : count,
                                unit, count < 0 ? "after" : "before", base),
                    Object{{"age", iso(*age)},
                           {"point_of_reference", iso(por)},
                           {"direction", direction},
                           {"unit", unit},
                           {"unit_count", count}}};
              });
  }
}

void SnapshotList::filter_by_state(SnapshotState state, bool exclude) {
  const std::string_view wanted = name_of(state);
  empty_list_check();
  for (const auto& snap : working_list()) {
    log()->debug("Filter by state: Snapshot: {}", snap);
    const Value* found = record(snap).if_contains("state");
    // A missing or non-text state never matches, so with exclude false such snapshots are removed.
    // The verdict then shows "unknown" when the field is absent.
    excludify(found && found->is_string() && found->get_string() == wanted, exclude, snap, {},
              [&](bool) {
                const std::string now = found ? to_text(*found) : std::string("unknown");
                return Verdict{fmt::format("state is {}", now),
                               Object{{"state", now}, {"wanted", wanted}}};
              });
  }
}

void SnapshotList::filter_none() {
  log()->debug("\"None\" filter selected.  No filtering will be done.");
}

void SnapshotList::filter_by_count(const SnapshotCountArgs& args) {
  log()->debug("Filtering snapshots by count");
  // A count of 0 is refused like a missing one. A negative count is accepted, but no position is
  // <= it, so no snapshot falls within.
  if (!args.count || *args.count == 0) throw MissingArgument("No value for \"count\" provided");
  const int64_t count = *args.count;
  std::vector<std::string> ranked;
  if (args.use_age) {
    _calculate_ages(args.source, args.timestring);
    // With use_age, _sort_by_age has already removed and reported snapshots without an age, so
    // ranked may be shorter than the selection.
    ranked = _sort_by_age(working_list(), args.reverse);
  } else {
    ranked = order_by_name(working_list(), args.reverse);
  }
  // Example: count 2, exclude true, ranked a, b, c. a and b are within the count and removed, and
  // c stays; with exclude false, only a and b stay.
  int64_t position = 0;
  for (const auto& snap : ranked) {
    ++position;
    excludify(position <= count, args.exclude, snap,
              debug_on() ? fmt::format("{} is {} of specified count of {}.", snap, position,
                                       count)
                         : std::string(),
              [&](bool held) {
                const std::string ranking =
                    args.use_age ? (args.reverse ? "by age, youngest first" : "by age, oldest first")
                                 : (args.reverse ? "by name, descending" : "by name, ascending");
                return Verdict{fmt::format("is number {} {}, {} the count of {}", position, ranking,
                                           held ? "within" : "beyond", count),
                               Object{{"position", position}, {"count", count}, {"ranking", ranking}}};
              });
  }
}

void SnapshotList::filter_period(const PeriodFilterArgs& args) {
  log()->debug("Filtering snapshots by period");
  const bool relative = args.period_type == PeriodType::relative;
  log()->debug("period_type = {}", name_of(args.period_type));
  auto given = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  // relative needs both range ends, and absolute needs all four date texts to be non-empty. Both
  // checks run before the period or any age is computed.
  if (relative && (!args.range_from || !args.range_to))
    throw InvalidTypeError("\"range_from\" and \"range_to\" must be given as integer values");
  if (!relative && !(given(args.date_from) && given(args.date_to) &&
                     given(args.date_from_format) && given(args.date_to_format)))
    throw ConfigurationError(
        "Must provide \"date_from\", \"date_to\", \"date_from_format\", and \"date_to_format\" "
        "with absolute period_type");
  const DateRange period = period_of(args, dates_);
  _calculate_ages(args.source, args.timestring);
  for (const auto& snap : working_list()) {
    auto age = age_of(snap);
    // As in filter_by_age, a snapshot without an age leaves the selection whatever exclude says.
    if (!age) {
      log()->debug("Removing snapshot {} for having no age", snap);
      tell_unjudged(snap, [&] { return no_age(age_keyfield_.value_or("None")); });
      snapshots_.remove(snap);
      continue;
    }
    excludify(within_period(*age, period.start, period.end), args.exclude, snap,
              debug_on() ? fmt::format("Snapshot \"{}\" age ({}), period start: \"{}\", period "
                                       "end, ({})",
                                       snap, *age, period.start, period.end)
                         : std::string(),
              [&](bool held) {
                return Verdict{fmt::format("{} {} is {}within the period {} to {}",
                                           age_label(age_keyfield_.value_or("")), iso(*age),
                                           held ? "" : "not ", iso(period.start), iso(period.end)),
                               Object{{"age", iso(*age)},
                                      {"period_start", iso(period.start)},
                                      {"period_end", iso(period.end)}}};
              });
  }
}

}  // namespace sorvak
