// Dates: timestrings turned into regular expressions, dates read from names, epoch
// conversions, points of reference, relative and absolute periods, and date math rendered by
// the cluster. Every epoch is whole seconds since 1970-01-01 00:00:00 UTC; every date is UTC.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/helpers/regex.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// A date and time in UTC, to the second.
using DateTime = std::chrono::sys_seconds;

// ---- Timestrings and name-based dates ----

// The regular expression that matches the dates a timestring writes: "%Y.%m.%d" gives
// \d{4}\.\d{2}\.\d{2}.
std::string get_date_regex(std::string_view timestring);

// Finds the date of a timestring in names; the expression is compiled once.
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

// Renders the date directives of a name template with the current UTC time (or `now`).
// A name with "<" uses the cluster's date math and comes back unchanged.
std::string parse_date_pattern(std::string_view name);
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

// The counts of `unit` that get_point_of_reference accepts for this `epoch` (absent or 0: now).
OffsetRange point_of_reference_counts(std::string_view unit,
                                      std::optional<int64_t> epoch = std::nullopt);

// The epoch `count` units before `epoch` (absent or 0: now). A unit outside seconds..years
// fails with InvalidValueError "Invalid unit: <unit>."; an epoch or a count whose point lies
// outside the dates above fails with ConfigurationError naming the element and the range.
int64_t get_point_of_reference(std::string_view unit, int64_t count,
                               std::optional<int64_t> epoch = std::nullopt);

// The `range_from`/`range_to` values that date_range accepts for this unit and `epoch`.
OffsetRange period_offsets(std::string_view unit, std::optional<int64_t> epoch = std::nullopt,
                           std::string_view week_starts_on = "sunday");

// The periods `range_from`..`range_to` relative to the one holding `epoch` (absent or 0: now).
// Fails with ConfigurationError for a bad unit, an inverted range, or a period that reaches
// outside the dates above.
DateRange date_range(std::string_view unit, int64_t range_from, int64_t range_to,
                     std::optional<int64_t> epoch = std::nullopt,
                     std::string_view week_starts_on = "sunday");

// From the moment `date_from` denotes to the end of the unit that begins at `date_to`. Empty
// formats count as not given. Fails with ConfigurationError, also when the period is empty
// (`date_from` after `date_to`) or reaches outside the dates above.
DateRange absolute_date_range(std::string_view unit, std::string_view date_from,
                              std::string_view date_to, std::string_view date_from_format,
                              std::string_view date_to_format);

// True for text enclosed in "<" and ">"; fails with ConfigurationError when only one is there.
bool isdatemath(std::string_view text);

// The text with its date math rendered by the cluster; text without date math unchanged.
std::string parse_datemath(ClusterClient& client, std::string_view text);

// The cluster's rendering of one date-math expression (such as {now/d}).
std::string get_datemath(ClusterClient& client, std::string_view datemath);

}  // namespace sorvak
