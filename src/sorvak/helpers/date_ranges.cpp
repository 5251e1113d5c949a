// Date ranges and date math: the point of reference of the age filters, the periods of the
// period filters, and names with date math rendered by the cluster.
#include "sorvak/helpers/date_ops.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_format.hpp"
#include "sorvak/helpers/date_math.hpp"

#include <fmt/format.h>

#include <random>

namespace sorvak {
namespace {

using namespace std::chrono;

DateTime from_epoch(int64_t epoch) { return DateTime(seconds(epoch)); }

// The date helpers' log, which date_ops.cpp writes to as well.
const Logger& log() {
  static const Logger logger = get_logger("sorvak.helpers.date_ops");
  return logger;
}

// A date and time as the "point of reference" log line shows it.
std::string readable(int64_t epoch) {
  return format_time(from_epoch(epoch), "%Y-%m-%d %H:%M:%S");
}

int64_t unit_seconds(std::string_view unit) {
  if (unit == "seconds") return 1;
  if (unit == "minutes") return 60;
  if (unit == "hours") return 3600;
  if (unit == "days") return 86400;
  if (unit == "weeks") return 604800;
  if (unit == "months") return 2592000;
  if (unit == "years") return 31536000;
  return 0;
}

int64_t epoch_of(sys_days day) { return duration_cast<seconds>(day.time_since_epoch()).count(); }

// The first day of the month `offset` months after the month of `date`.
sys_days month_start(year_month_day date, int64_t offset) {
  year_month start = date.year() / date.month();
  start += months(offset);
  return sys_days(start / 1);
}

sys_days year_start(int64_t year) { return sys_days(std::chrono::year(static_cast<int>(year)) / 1 / 1); }


// Floor and ceiling of a / b for b > 0, on values far from the ends of int64.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && (a < 0)); }
int64_t ceil_div(int64_t a, int64_t b) { return a / b + ((a % b != 0) && (a > 0)); }

// The point every relative date is counted from: the filter's `epoch`, or the clock's now.
int64_t reference_of(std::optional<int64_t> epoch, const DateClock& clock) {
  if (!epoch || *epoch == 0) return clock.now();
  const int64_t reference = fix_epoch(*epoch);
  if (!within_dates(reference))
    throw ConfigurationError(fmt::format(
        "\"epoch\" {} lies outside the years 1 to 9999: it must lie within {} to {} (seconds, "
        "or the same moments in milliseconds)",
        *epoch, kFirstDateEpoch, kLastDateEpoch));
  return reference;
}

[[noreturn]] void refuse_offset(std::string_view element, int64_t value, std::string_view unit,
                                int64_t reference, const OffsetRange& allowed,
                                std::string_view elements) {
  throw ConfigurationError(fmt::format(
      "\"{}\" {} reaches outside the years 1 to 9999: with unit \"{}\" and the point of "
      "reference {}, {} must lie within {} to {}",
      element, value, unit, epoch2iso(static_cast<double>(reference)), elements, allowed.low,
      allowed.high));
}

// The start of the hour, day or week that holds `reference`, and the length of one unit.
std::pair<int64_t, int64_t> period_anchor(std::string_view unit, int64_t reference,
                                          std::string_view week_starts_on) {
  const DateTime moment = from_epoch(reference);
  const sys_days day = floor<days>(moment);
  if (unit == "hours") return {floor<hours>(moment).time_since_epoch().count() * 3600, 3600};
  if (unit == "days") return {epoch_of(day), 86400};
  bool monday = week_starts_on.size() == 6;
  if (monday) {
    std::string lowered(week_starts_on);
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    monday = lowered == "monday";
  }
  const weekday today{day};
  const int since_start = monday ? static_cast<int>(today.iso_encoding()) - 1
                                 : static_cast<int>(today.c_encoding());
  log()->debug("Weekday = {}", since_start);
  return {epoch_of(day) - since_start * int64_t{86400}, 604800};
}

// The counts of `unit` that keep reference - count * unit within the dates.
OffsetRange counts_at(std::string_view unit, int64_t reference) {
  const int64_t step = unit_seconds(unit);
  if (step == 0) throw InvalidValueError(fmt::format("Invalid unit: {}.", unit));
  return {ceil_div(reference - kLastDateEpoch, step), floor_div(reference - kFirstDateEpoch, step)};
}

// The offsets, in periods of `unit` from the one holding `reference`, whose periods lie
// within the dates.
OffsetRange offsets_at(std::string_view unit, int64_t reference, std::string_view week_starts_on) {
  if (unit == "months" || unit == "years") {
    const year_month_day date{floor<days>(from_epoch(reference))};
    const int64_t year = static_cast<int>(date.year());
    if (unit == "years") return {1 - year, 9999 - year};
    const int64_t month = year * 12 + static_cast<unsigned>(date.month()) - 1;
    return {1 * 12 - month, 9999 * 12 + 11 - month};
  }
  const auto [anchor, step] = period_anchor(unit, reference, week_starts_on);
  return {ceil_div(kFirstDateEpoch - anchor, step), floor_div(kLastDateEpoch + 1 - anchor, step) - 1};
}

}  // namespace

bool within_dates(int64_t epoch) { return epoch >= kFirstDateEpoch && epoch <= kLastDateEpoch; }

OffsetRange point_of_reference_counts(std::string_view unit, std::optional<int64_t> epoch,
                                      const DateClock& clock) {
  return counts_at(unit, reference_of(epoch, clock));
}

int64_t get_point_of_reference(std::string_view unit, int64_t count, std::optional<int64_t> epoch,
                               const DateClock& clock) {
  const int64_t reference = reference_of(epoch, clock);
  const OffsetRange allowed = counts_at(unit, reference);
  // Checked before any arithmetic: a count that would carry the point past the dates the
  // calendar code handles is refused, never wrapped round to the other end of time.
  if (count < allowed.low || count > allowed.high)
    refuse_offset("unit_count", count, unit, reference, allowed, "\"unit_count\"");
  return reference - count * unit_seconds(unit);
}

OffsetRange period_offsets(std::string_view unit, std::optional<int64_t> epoch,
                           std::string_view week_starts_on, const DateClock& clock) {
  return offsets_at(unit, reference_of(epoch, clock), week_starts_on);
}

DateRange date_range(std::string_view unit, int64_t range_from, int64_t range_to,
                     std::optional<int64_t> epoch, std::string_view week_starts_on,
                     const DateClock& clock) {
  if (unit != "hours" && unit != "days" && unit != "weeks" && unit != "months" && unit != "years")
    throw ConfigurationError(
        "\"unit\" must be one of: ['hours', 'days', 'weeks', 'months', 'years']");
  if (range_to < range_from)
    throw ConfigurationError("\"range_to\" must be greater than or equal to \"range_from\"");
  const int64_t reference = reference_of(epoch, clock);
  log()->debug("Raw point of Reference = {}", readable(reference));
  // Checked before any arithmetic, so that a period never wraps round to the other end of time.
  const OffsetRange allowed = offsets_at(unit, reference, week_starts_on);
  const char* both = "\"range_from\" and \"range_to\"";
  if (range_from < allowed.low) refuse_offset("range_from", range_from, unit, reference, allowed, both);
  if (range_to > allowed.high) refuse_offset("range_to", range_to, unit, reference, allowed, both);

  const year_month_day date{floor<days>(from_epoch(reference))};
  int64_t start = 0;
  int64_t end = 0;
  if (unit == "months") {
    start = epoch_of(month_start(date, range_from));
    end = epoch_of(month_start(date, range_to + 1)) - 1;
  } else if (unit == "years") {
    const int64_t year = static_cast<int>(date.year());
    start = epoch_of(year_start(year + range_from));
    end = epoch_of(year_start(year + range_to + 1)) - 1;
  } else {
    const auto [anchor, step] = period_anchor(unit, reference, week_starts_on);
    start = anchor + range_from * step;
    end = anchor + (range_to + 1) * step - 1;
  }
  log()->debug("Start ISO8601 = {}", epoch2iso(static_cast<double>(start)));
  log()->debug("End ISO8601 = {}", epoch2iso(static_cast<double>(end)));
  return {start, end};
}

DateRange absolute_date_range(std::string_view unit, std::string_view date_from,
                              std::string_view date_to, std::string_view date_from_format,
                              std::string_view date_to_format) {
  int64_t step = unit_seconds(unit);
  if (step == 0)
    throw ConfigurationError("\"unit\" must be one of: ['seconds', 'minutes', 'hours', 'days', "
                             "'weeks', 'months', 'years']");
  if (date_from_format.empty() || date_to_format.empty())
    throw ConfigurationError("Must provide \"date_from_format\" and \"date_to_format\"");
  int64_t start = 0;
  try {
    start = datetime_to_epoch(get_datetime(date_from, date_from_format));
  } catch (const std::exception& err) {
    throw ConfigurationError(fmt::format(
        "Unable to parse \"date_from\" {} and \"date_from_format\" {}. Error: {}", date_from,
        date_from_format, err.what()));
  }
  log()->debug("Start ISO8601 = {}", epoch2iso(static_cast<double>(start)));
  DateTime last;
  try {
    last = get_datetime(date_to, date_to_format);
  } catch (const std::exception& err) {
    throw ConfigurationError(fmt::format(
        "Unable to parse \"date_to\" {} and \"date_to_format\" {}. Error: {}", date_to,
        date_to_format, err.what()));
  }
  year_month_day date{floor<days>(last)};
  int64_t end = 0;
  if (unit == "months")
    end = epoch_of(month_start(date, 1)) - 1;
  else if (unit == "years")
    end = epoch_of(year_start(static_cast<int>(date.year()) + 1)) - 1;
  else
    end = datetime_to_epoch(last) + step - 1;
  if (!within_dates(start) || !within_dates(end))
    throw ConfigurationError(fmt::format(
        "The period from \"date_from\" {} to \"date_to\" {} reaches outside the years 1 to 9999",
        date_from, date_to));
  // An empty period would select nothing, and with `exclude` everything.
  if (start > end)
    throw ConfigurationError(fmt::format(
        "\"date_from\" {} must not be later than \"date_to\" {}", date_from, date_to));
  log()->debug("End ISO8601 = {}", epoch2iso(static_cast<double>(end)));
  return {start, end};
}

bool isdatemath(std::string_view text) {
  if (text.size() < 2) return false;
  char opener = text.front();
  char closer = text.back();
  log()->debug("opener =  {}, closer = {}", opener, closer);
  bool opens = opener == '<';
  bool closes = closer == '>';
  if (opens != closes) throw ConfigurationError("Incomplete datemath encapsulation in \"< >\"");
  return opens;
}

std::string parse_datemath(ClusterClient& client, std::string_view text, const DateClock& clock) {
  if (!isdatemath(text)) return std::string(text);
  if (clock.fixed()) return render_datemath(text, *clock.fixed());
  log()->debug("Properly encapsulated, proceeding to next evaluation...");
  static const Regex pattern(R"(^<([^\{\}]*)?(\{.*(\{.*\})?\})([^\{\}]*)?>$)");
  auto found = pattern.match(text);
  if (!found)
    throw ConfigurationError(
        fmt::format("Value \"{}\" does not contain a valid datemath pattern.", text));
  return found->group(1).value_or("") + get_datemath(client, *found->group(2)) +
         found->group(4).value_or("");
}

std::string get_datemath(ClusterClient& client, std::string_view datemath) {
  // A fresh seed per probe: probes are few (one per date-math name), so nothing is kept.
  std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string prefix = "sorvak_get_datemath_function_";
  for (int i = 0; i < 32; ++i) prefix.push_back(static_cast<char>(letter(random)));
  prefix += '-';

  std::string probe = "<" + prefix + std::string(datemath) + ">";
  log()->debug("Random datemath string for extraction: {}", probe);
  std::string rendered;
  try {
    // The probe goes through the client as an index name, so it is encoded like any other.
    client.indices().get({{"index", probe}});
  } catch (const ClusterNotFoundError& err) {
    if (const Value* index = find_path(err.body(), {"error", "index"}); index && index->is_string())
      rendered = std::string(index->get_string());
  }
  log()->debug("Response index name for extraction: {}", rendered);
  if (rendered.compare(0, prefix.size(), prefix) != 0)
    throw ConfigurationError(fmt::format("The rendered index \"{}\" does not contain a valid "
                                         "date pattern or has invalid index name characters.",
                                         rendered));
  return rendered.substr(prefix.size());
}

}  // namespace sorvak
