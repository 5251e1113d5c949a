// Dates: timestrings turned into regular expressions, dates read from names, epoch
// conversions, points of reference, relative and absolute periods, and date math rendered by
// the cluster. Every epoch is whole seconds since 1970-01-01 00:00:00 UTC; every date is UTC.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/helpers/date_format.hpp"
#include "sorvak/helpers/regex.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// A date and time in UTC, to the second.
using DateTime = std::chrono::sys_seconds;

// The "now" of a run's date computations: the real clock, or an instant the operator fixed
// (--now) to rehearse a run or to ask what a later run would select. The run owns one and
// hands it to every list and action that reads the date; nothing else in the program holds
// a "now" of its own.
class DateClock {
 public:
  DateClock() = default;  // the real clock
  explicit DateClock(int64_t fixed) : fixed_(fixed) {}

  // Epoch seconds.
  int64_t now() const;
  // The fixed instant, or nullopt for the real clock.
  const std::optional<int64_t>& fixed() const { return fixed_; }

 private:
  std::optional<int64_t> fixed_;
};

// The epoch of an ISO 8601 timestamp in UTC: 2024-02-01T00:00:00Z, also with a fraction of a
// second (dropped) or +00:00 for the Z. Anything else (no time, another offset, an impossible
// date) gives nullopt.
std::optional<int64_t> parse_utc_timestamp(std::string_view text);

// ---- Timestrings and name-based dates ----

// The regular expression that matches the dates a timestring writes: "%Y.%m.%d" gives
// \d{4}\.\d{2}\.\d{2}.
std::string get_date_regex(std::string_view timestring);

// Reads the dates a timestring writes, its format compiled once; see get_datetime.
class DateReader {
 public:
  explicit DateReader(std::string_view timestring);
  DateTime read(std::string_view date_text) const;

 private:
  std::string format_;  // the timestring, the ISO week pair read as a Monday-based week
  bool week_;           // a week number without a weekday names its Monday
  bool iso_week_;
  TimeFormat parser_;
};

// Finds the date of a timestring in names; the expression and the format are compiled once.
class TimestringSearch {
 public:
  explicit TimestringSearch(std::string timestring);
  const std::string& timestring() const { return timestring_; }
  // The epoch of the first date found in `name`, or nullopt when there is none. A matched text
  // that is not a valid date (month 13) fails with InvalidValueError naming the index.
  std::optional<int64_t> get_epoch(std::string_view name) const;

 private:
  std::string timestring_;
  Regex pattern_;
  mutable std::optional<DateReader> reader_;  // made at the first date found
};

// Parses `date_text` with `timestring` by strptime rules (UTC, absent fields at the start of
// their range), completing week-only and month-only timestrings first. Fails with
// InvalidValueError when the text does not fit.
DateTime get_datetime(std::string_view date_text, std::string_view timestring);

// Corrects a date parsed from an ISO week (read as a Monday-based week) to the Monday of that
// ISO week. `timestring` and `date_text` are the completed ones of get_datetime.
DateTime handle_iso_week_number(DateTime date, std::string_view timestring,
                                std::string_view date_text);

int64_t datetime_to_epoch(DateTime date);

// 2024-01-31T00:00:00Z; a fractional epoch adds six digits of fraction before the Z.
std::string epoch2iso(double epoch);

// Brings an epoch in seconds, milliseconds, microseconds or nanoseconds to seconds. Takes an
// integer, a whole-number text or a floating-point number; anything else fails with
// InvalidValueError "Bad epoch value. Unable to convert ... to int. ...".
int64_t fix_epoch(const Value& epoch);
int64_t fix_epoch(int64_t epoch);

// The first capture group of `pattern` in `name` as an integer; nullopt without a pattern, a
// match, or a whole-number group. Never fails.
std::optional<int64_t> get_unit_count_from_name(std::string_view name, const Regex* pattern);

// Renders the date directives of a name template at the clock's now (or `now`). A name with
// "<" uses the cluster's date math: it comes back unchanged for the cluster to render, or,
// when the clock is fixed, rendered here at the fixed instant (the cluster would use its own).
std::string parse_date_pattern(std::string_view name, const DateClock& clock = DateClock());
std::string parse_date_pattern(std::string_view name, int64_t now);

// ---- Date ranges and date math ----

// An inclusive period: first second and last second.
struct DateRange {
  int64_t start = 0;
  int64_t end = 0;
  bool operator==(const DateRange&) const = default;
};

// The dates the date code handles, and so every date a filter may compute: the years 1 to
// 9999, 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z.
inline constexpr int64_t kFirstDateEpoch = -62135596800;
inline constexpr int64_t kLastDateEpoch = 253402300799;
bool within_dates(int64_t epoch);

// An inclusive range of whole numbers that an element may take.
struct OffsetRange {
  int64_t low = 0;
  int64_t high = 0;
};

// The counts of `unit` that get_point_of_reference accepts for this `epoch` (absent or 0: the
// clock's now).
OffsetRange point_of_reference_counts(std::string_view unit,
                                      std::optional<int64_t> epoch = std::nullopt,
                                      const DateClock& clock = DateClock());

// The epoch `count` units before `epoch` (absent or 0: the clock's now). A unit outside
// seconds..years fails with InvalidValueError "Invalid unit: <unit>."; an epoch or a count
// whose point lies outside the dates above fails with ConfigurationError naming the element
// and the range.
int64_t get_point_of_reference(std::string_view unit, int64_t count,
                               std::optional<int64_t> epoch = std::nullopt,
                               const DateClock& clock = DateClock());

// The `range_from`/`range_to` values that date_range accepts for this unit and `epoch`.
OffsetRange period_offsets(std::string_view unit, std::optional<int64_t> epoch = std::nullopt,
                           std::string_view week_starts_on = "sunday",
                           const DateClock& clock = DateClock());

// The periods `range_from`..`range_to` relative to the one holding `epoch` (absent or 0: the
// clock's now). Fails with ConfigurationError for a bad unit, an inverted range, or a period
// that reaches outside the dates above.
DateRange date_range(std::string_view unit, int64_t range_from, int64_t range_to,
                     std::optional<int64_t> epoch = std::nullopt,
                     std::string_view week_starts_on = "sunday",
                     const DateClock& clock = DateClock());

// From the moment `date_from` denotes to the end of the unit that begins at `date_to`. Empty
// formats count as not given. Fails with ConfigurationError, also when the period is empty
// (`date_from` after `date_to`) or reaches outside the dates above.
DateRange absolute_date_range(std::string_view unit, std::string_view date_from,
                              std::string_view date_to, std::string_view date_from_format,
                              std::string_view date_to_format);

// True for text enclosed in "<" and ">"; fails with ConfigurationError when only one is there.
bool isdatemath(std::string_view text);

// The text with its date math rendered by the cluster, or here when the clock is fixed; text
// without date math unchanged.
std::string parse_datemath(ClusterClient& client, std::string_view text,
                           const DateClock& clock = DateClock());

// The cluster's rendering of one date-math expression (such as {now/d}).
std::string get_datemath(ClusterClient& client, std::string_view datemath);

}  // namespace sorvak
