/*
 * Expands date-math index names of the form <text{math{format|zone}}text> into plain text.
 * render_datemath walks the text between the angle brackets, copying literal and escaped
 * characters. It hands each braced expression to apply_math, which starts from now and applies
 * shifts and roundings left to right. format_date then writes the result with the cluster's
 * Java-style letters. A zone offset is added to now before the math, so rounding and formatting
 * happen in that zone's local time. Any malformed part raises ConfigurationError through refuse,
 * which names the whole text.
 */
#include "sorvak/helpers/date_math.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace sorvak {
namespace {

using namespace std::chrono;

[[noreturn]] void refuse(std::string_view text, std::string_view why) {
  throw ConfigurationError(fmt::format("Unable to render the date math of \"{}\": {}", text, why));
}

// Seconds east of UTC. Named zones would need the time-zone database; UTC and fixed offsets
// are what index names use in practice.
seconds zone_offset(std::string_view zone, std::string_view text) {
  // An empty zone and these UTC spellings all mean an offset of zero.
  if (zone.empty() || zone == "UTC" || zone == "Z" || zone == "Etc/UTC" || zone == "GMT")
    return seconds(0);
  const auto bad = [&] {
    refuse(text, fmt::format("the time zone {} is neither UTC nor a fixed offset such as +01:00",
                             zone));
  };
  if (zone[0] != '+' && zone[0] != '-') bad();
  std::string digits;
  // Colons are dropped, so "+01:00", "+0100" and "+01" all give 3600 seconds. Only two or four
  // digits are accepted.
  for (char c : zone.substr(1))
    if (c != ':') digits.push_back(c);
  if ((digits.size() != 2 && digits.size() != 4) ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    bad();
  const int hours_east = std::stoi(digits.substr(0, 2));
  const int minutes_east = digits.size() == 4 ? std::stoi(digits.substr(2)) : 0;
  const seconds offset = hours(hours_east) + minutes(minutes_east);
  // "-05:30" gives -19800 seconds.
  return zone[0] == '-' ? -offset : offset;
}

sys_seconds round_down(sys_seconds moment, char unit, std::string_view text) {
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  switch (unit) {
    case 'y': return sys_days(date.year() / January / 1);
    case 'M': return sys_days(date.year() / date.month() / 1);
    // Subtracting iso_encoding minus one lands on Monday of the same week. A Sunday steps back six
    // days.
    case 'w': return day - days(weekday(day).iso_encoding() - 1);  // weeks start on Monday
    case 'd': return day;
    case 'h':
    case 'H': return floor<hours>(moment);
    case 'm': return floor<minutes>(moment);
    case 's': return moment;
    default: refuse(text, fmt::format("unknown unit {} to round to", unit));
  }
}

sys_seconds shift(sys_seconds moment, char unit, int64_t amount, std::string_view text) {
  switch (unit) {
    case 'y':
    case 'M': {
      // A month later than January 31 is the last day of February, as the cluster counts.
      const sys_days day = floor<days>(moment);
      const year_month_day date{day};
      year_month month_of = date.year() / date.month();
      month_of += months(unit == 'y' ? amount * 12 : amount);
      // The day is clamped to the target month's last day: January 31 plus 1M gives February 28,
      // or 29 in a leap year. Year shifts are twelve months, so February 29 plus 1y is February
      // 28. The time of day is kept.
      const auto last = year_month_day_last(month_of.year(), month_day_last(month_of.month())).day();
      return sys_days(month_of / std::min(date.day(), last)) + (moment - day);
    }
    // Weeks, days, hours, minutes and seconds add exact durations without any calendar adjustment.
    case 'w': return moment + days(7 * amount);
    case 'd': return moment + days(amount);
    case 'h':
    case 'H': return moment + hours(amount);
    case 'm': return moment + minutes(amount);
    case 's': return moment + seconds(amount);
    default: refuse(text, fmt::format("unknown unit {}", unit));
  }
}

sys_seconds apply_math(std::string_view math, sys_seconds moment, std::string_view text) {
  // Every expression must begin with "now". Anything else, such as an absolute date, is refused.
  if (math.substr(0, 3) != "now") refuse(text, fmt::format("\"{}\" does not start with now", math));
  size_t pos = 3;
  while (pos < math.size()) {
    const char op = math[pos++];
    int64_t amount = 1;
    if (op == '+' || op == '-') {
      const size_t start = pos;
      while (pos < math.size() && std::isdigit(static_cast<unsigned char>(math[pos]))) ++pos;
      // At most nine digits are allowed, so stoll cannot overflow and a year shift times twelve
      // stays well inside int64.
      if (pos == start || pos - start > 9) refuse(text, fmt::format("bad amount in \"{}\"", math));
      amount = std::stoll(std::string(math.substr(start, pos - start)));
      if (op == '-') amount = -amount;
    } else if (op != '/') {
      refuse(text, fmt::format("unexpected {} in \"{}\"", op, math));
    }
    // Every operation, whether a shift or a rounding, needs a unit letter after it.
    if (pos >= math.size()) refuse(text, fmt::format("a unit is missing in \"{}\"", math));
    const char unit = math[pos++];
    // Operations apply in order: "now-1d/d" steps back one day, then rounds down to that day's
    // midnight.
    moment = op == '/' ? round_down(moment, unit, text) : shift(moment, unit, amount, text);
  }
  return moment;
}

// The Java-style date letters the cluster's formats use: y (u, Y) M d H m s S, 'quoted text'.
std::string format_date(std::string_view pattern, sys_seconds moment, std::string_view text) {
  const sys_days day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{moment - day};
  std::string out;
  // Zero-pads to the given width: pad(5, 2) gives "05". A number wider than the width is not cut.
  const auto pad = [&out](int64_t value, size_t width) { out += fmt::format("{:0{}}", value, width); };
  for (size_t i = 0; i < pattern.size();) {
    const char letter = pattern[i];
    if (letter == '\'') {
      // Quoted text is copied without its quotes. An unclosed quote takes the rest of the pattern.
      size_t end = pattern.find('\'', i + 1);
      if (end == std::string_view::npos) end = pattern.size();
      out += pattern.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    // Characters that are not letters, such as '.' and '-', are copied unchanged.
    if (!std::isalpha(static_cast<unsigned char>(letter))) {
      out += letter;
      ++i;
      continue;
    }
    // The length of a run of the same letter sets the width: "MM" pads to two digits and "yyyy" to
    // four.
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == letter) ++run;
    const int year = static_cast<int>(date.year());
    switch (letter) {
      case 'y':
      case 'u':
      // Exactly two year letters give the last two digits. Any other count pads the full year, so
      // a single "y" gives the whole year.
      case 'Y': run == 2 ? pad(year % 100, 2) : pad(year, run); break;
      case 'M': pad(static_cast<unsigned>(date.month()), run); break;
      case 'd': pad(static_cast<unsigned>(date.day()), run); break;
      case 'H': pad(time.hours().count(), run); break;
      case 'm': pad(time.minutes().count(), run); break;
      case 's': pad(time.seconds().count(), run); break;
      // S writes "000" whatever the run length, and the whole run is consumed.
      case 'S': pad(0, 3); break;  // whole seconds: no milliseconds to show
      default: refuse(text, fmt::format("unknown date format letter {}", letter));
    }
    i += run;
  }
  return out;
}

}  // namespace

std::string render_datemath(std::string_view text, int64_t now) {
  // Text not wrapped in angle brackets is returned as it is.
  if (text.size() < 2 || text.front() != '<' || text.back() != '>') return std::string(text);
  const std::string_view inner = text.substr(1, text.size() - 2);
  const sys_seconds instant{seconds(now)};
  std::string out;
  for (size_t i = 0; i < inner.size();) {
    const char c = inner[i];
    // A backslash copies the next character, so \{ and \} become literal braces. A lone backslash
    // at the end is copied as itself.
    if (c == '\\' && i + 1 < inner.size()) {
      out += inner[i + 1];
      i += 2;
      continue;
    }
    if (c == '}') refuse(text, "a closing brace without its opening one (escape it as \\})");
    if (c != '{') {
      out += c;
      ++i;
      continue;
    }
    // One expression: the math, then an optional {format|zone}, then the closing brace.
    size_t pos = inner.find_first_of("{}", i + 1);
    if (pos == std::string_view::npos) refuse(text, "the date math is not closed");
    const std::string_view math = inner.substr(i + 1, pos - i - 1);
    std::string_view format = "yyyy.MM.dd";
    std::string_view zone;
    if (inner[pos] == '{') {
      const size_t close = inner.find('}', pos + 1);
      if (close == std::string_view::npos) refuse(text, "the date format is not closed");
      std::string_view spec = inner.substr(pos + 1, close - pos - 1);
      // Text after '|' is the zone. The part before it replaces the default format only when it is
      // not empty, so {|+01:00} keeps yyyy.MM.dd.
      if (const size_t bar = spec.find('|'); bar != std::string_view::npos) {
        zone = spec.substr(bar + 1);
        spec = spec.substr(0, bar);
      }
      if (!spec.empty()) format = spec;
      pos = close + 1;
      // The format block must be followed by the expression's own closing brace.
      if (pos >= inner.size() || inner[pos] != '}') refuse(text, "the date math is not closed");
    }
    const seconds offset = zone_offset(zone, text);
    // With now 0, "<logs-{now/d}>" gives logs-1970.01.01. With {now/d{yyyy.MM.dd|-01:00}}, the
    // offset moves now to 23:00 of the day before, giving logs-1969.12.31.
    out += format_date(format, apply_math(math, instant + offset, text), text);
    i = pos + 1;
  }
  return out;
}

}  // namespace sorvak
