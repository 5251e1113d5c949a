/*
 * Reads dates by translating a strftime-style format into a regular expression with one capture
 * group per directive, then turning the captured texts into calendar fields and a UTC moment.
 * Dates are written through strftime. TimeFormat builds the expression once and records each
 * group's directive in directives_. parse matches a text, read_fields fills a Fields record from
 * the groups in that order, check_iso_fields refuses incomplete ISO week combinations, and compose
 * resolves week numbers, day of year or month and day into a date. The expressions of
 * directive_regex contain no parentheses, which keeps group numbers aligned with directives_.
 */
#include "sorvak/helpers/date_format.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/regex.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <optional>
#include <vector>

namespace sorvak {
namespace {

using namespace std::chrono;

// Lower-case names, with January and Monday first. name_index compares lower-cased input with
// these, and their positions give month numbers and Monday-based weekdays.
constexpr std::array<std::string_view, 12> MONTHS{"january", "february", "march",     "april",
                                                  "may",     "june",     "july",      "august",
                                                  "september", "october", "november", "december"};
constexpr std::array<std::string_view, 7> WEEKDAYS{"monday", "tuesday",  "wednesday", "thursday",
                                                   "friday", "saturday", "sunday"};

// The expression of one directive; empty for a directive that is not supported.
std::string directive_regex(char directive) {
  // Abbreviated lists take the first three letters of each name, such as "sep". The result is a
  // plain alternation without groups, as read_fields needs.
  auto names = [](auto list, bool abbreviated) {
    // Longest first, so that no name stops at a shorter one that begins it.
    std::vector<std::string> words;
    for (auto word : list) words.emplace_back(abbreviated ? word.substr(0, 3) : word);
    std::stable_sort(words.begin(), words.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out;
    for (const auto& word : words) out += (out.empty() ? "" : "|") + word;
    return out;
  };
  switch (directive) {
    case 'Y':
    case 'G': return "\\d\\d\\d\\d";
    case 'y': return "\\d\\d";
    // Two-digit forms are listed before one-digit ones, so that alternatives tried in order read
    // "12" whole rather than stopping at "1".
    case 'm': return "1[0-2]|0[1-9]|[1-9]";
    // A space-padded day such as " 5" also matches. std::stoi skips the leading blank when the day
    // is read.
    case 'd': return "3[01]|[12]\\d|0[1-9]|[1-9]| [1-9]";
    case 'H': return "2[0-3]|[01]\\d|\\d";
    case 'I': return "1[0-2]|0[1-9]|[1-9]";
    case 'M': return "[0-5]\\d|\\d";
    case 'S': return "6[01]|[0-5]\\d|\\d";
    case 'f': return "[0-9]{1,6}";
    // Day of the year 1 to 366, written with one, two or three digits.
    case 'j': return "36[0-6]|3[0-5]\\d|[12]\\d\\d|0[1-9]\\d|00[1-9]|[1-9]\\d|0[1-9]|[1-9]";
    case 'w': return "[0-6]";
    case 'u': return "[1-7]";
    case 'U':
    case 'W': return "5[0-3]|[0-4]\\d|\\d";
    case 'V': return "5[0-3]|0[1-9]|[1-4]\\d|\\d";
    case 'b': return names(MONTHS, true);
    case 'B': return names(MONTHS, false);
    case 'a': return names(WEEKDAYS, true);
    case 'A': return names(WEEKDAYS, false);
    case 'p': return "am|pm";
    default: return "";
  }
}

// The patterns hand it at most four digits (a day may have a leading blank), so the conversion
// stays within int.
int to_int(const std::string& text) { return std::stoi(text); }

// Position of a name in a list, by its full or three-letter form, without regard to case.
int name_index(auto list, std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == text || list[i].substr(0, 3) == text) return static_cast<int>(i);
  return 0;
}

bool is_leap(int year) { return std::chrono::year(year).is_leap(); }

// Monday = 0 .. Sunday = 6.
int monday_weekday(sys_days day) {
  // iso_encoding is 1 for Monday through 7 for Sunday, hence the minus one.
  return static_cast<int>(weekday(day).iso_encoding()) - 1;
}

// Day of the year (1-based, may fall outside the year) of a week number and weekday.
int julian_from_week(int year, int week_of_year, int day_of_week, bool week_starts_monday) {
  // Example: in a year starting on a Wednesday (first_weekday 2), %W week 1 Monday gives 1+5+0+0 =
  // 6, the first Monday. Week 0 Monday gives 1+0-2 = -1, which compose moves into the year before.
  int first_weekday = monday_weekday(sys_days(std::chrono::year(year) / January / 1));
  if (!week_starts_monday) {
    // For Sunday-first weeks (%U), both weekdays are shifted so that Sunday counts as 0.
    first_weekday = (first_weekday + 1) % 7;
    day_of_week = (day_of_week + 1) % 7;
  }
  // This is the number of days before the first full week starts; it is 0 when the year begins on
  // the week's first day.
  int week_0_length = (7 - first_weekday) % 7;
  if (week_of_year == 0) return 1 + day_of_week - first_weekday;
  return 1 + week_0_length + 7 * (week_of_year - 1) + day_of_week;
}

}  // namespace

namespace {

// The fields a text gives, each at the start of its range when the format has no directive for it.
struct Fields {
  // The optionals record which directives were present, since check_iso_fields and compose branch
  // on presence. The plain ints already hold their defaults.
  std::optional<int> year, iso_year, iso_week, julian, weekday_mon, week_of_year;
  bool week_starts_monday = false;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::optional<int> hour12;
  std::string ampm;
};

// The ISO year and week are read only together, and with a weekday.
void check_iso_fields(const Fields& f) {
  if (f.iso_year) {
    if (f.julian)
      throw InvalidValueError("Day of the year directive '%j' is not compatible with ISO year "
                              "directive '%G'. Use '%Y' instead.");
    if (!f.iso_week || !f.weekday_mon)
      throw InvalidValueError("ISO year directive '%G' must be used with the ISO week directive "
                              "'%V' and a weekday directive ('%A', '%a', '%w', or '%u').");
  } else if (f.iso_week) {
    // %V without %G always fails. With %Y and a weekday it is refused as incompatible, and
    // otherwise as incomplete.
    if (!f.year || !f.weekday_mon)
      throw InvalidValueError("ISO week directive '%V' must be used with the ISO year directive "
                              "'%G' and a weekday directive ('%A', '%a', '%w', or '%u').");
    throw InvalidValueError("ISO week directive '%V' is incompatible with the year directive "
                            "'%Y'. Use the ISO year '%G' instead.");
  }
}

// The fields of a match, one capture group per directive.
Fields read_fields(std::string_view directives, const RegexMatch& found) {
  Fields f;
  for (size_t g = 0; g < directives.size(); ++g) {
    // Groups are numbered from 1, while directives is indexed from 0. A group with no value leaves
    // its field at the default.
    auto value = found.group(g + 1);
    if (!value) continue;
    switch (directives[g]) {
      case 'Y': f.year = to_int(*value); break;
      case 'G': f.iso_year = to_int(*value); break;
      case 'y': {
        int two_digit_year = to_int(*value);
        // The two-digit year pivots at 68: "68" gives 2068, and "69" gives 1969.
        f.year = two_digit_year <= 68 ? 2000 + two_digit_year : 1900 + two_digit_year;
        break;
      }
      case 'm': f.month = to_int(*value); break;
      case 'b':
      // Names give a 0-based index, hence +1: "Feb" gives month 2.
      case 'B': f.month = name_index(MONTHS, *value) + 1; break;
      case 'd': f.day = to_int(*value); break;
      case 'H': f.hour = to_int(*value); break;
      case 'I': f.hour12 = to_int(*value); break;
      case 'p': f.ampm = *value; break;
      case 'M': f.minute = to_int(*value); break;
      case 'S': f.second = to_int(*value); break;
      case 'f': break;  // fractions of a second are not kept
      case 'j': f.julian = to_int(*value); break;
      case 'w': {
        int w = to_int(*value);
        // %w counts Sunday as 0. It is moved to the Monday-based 0..6 scale, so 0 becomes 6 and 1
        // (Monday) becomes 0.
        f.weekday_mon = w == 0 ? 6 : w - 1;
        break;
      }
      // %u is 1 for Monday through 7 for Sunday.
      case 'u': f.weekday_mon = to_int(*value) - 1; break;
      case 'a':
      case 'A': f.weekday_mon = name_index(WEEKDAYS, *value); break;
      case 'U':
      case 'W':
        f.week_of_year = to_int(*value);
        // %W weeks start on Monday and %U weeks on Sunday. julian_from_week needs to know which.
        f.week_starts_monday = directives[g] == 'W';
        break;
      case 'V': f.iso_week = to_int(*value); break;
    }
  }
  return f;
}

sys_seconds compose(Fields& f) {
  // The year is 1900 when the format gives none.
  int the_year = f.year.value_or(1900);
  sys_days date;
  // A week number with a weekday becomes a day of the year. Without a weekday, the week number is
  // not used, and month and day decide the date.
  if (!f.julian && f.weekday_mon && f.week_of_year) {
    f.julian = julian_from_week(the_year, *f.week_of_year, *f.weekday_mon, f.week_starts_monday);
  } else if (!f.julian && f.weekday_mon && f.iso_year && f.iso_week) {
    // ISO week 1 is the week holding January 4. The code steps back to that week's Monday, then
    // forward by whole weeks plus the weekday. When January 4 is a Thursday, week 1 Monday is
    // January 1.
    sys_days jan4 = sys_days(std::chrono::year(*f.iso_year) / January / 4);
    date = jan4 - days(monday_weekday(jan4)) + days(7 * (*f.iso_week - 1) + *f.weekday_mon);
  }
  // A day of the year of zero or less belongs to the year before. For example, -1 plus 365 gives
  // day 364, which is December 30 of a common year.
  if (f.julian && *f.julian <= 0) {
    the_year -= 1;
    *f.julian += is_leap(the_year) ? 366 : 365;
  }
  if (f.julian) {
    date = sys_days(std::chrono::year(the_year) / January / 1) + days(*f.julian - 1);
  } else if (!(f.iso_year && f.iso_week)) {
    year_month_day ymd{std::chrono::year(the_year), std::chrono::month(f.month),
                       std::chrono::day(f.day)};
    if (!ymd.ok()) throw InvalidValueError("day is out of range for month");
    date = sys_days(ymd);
  }
  // The %S pattern lets 60 and 61 through. They are refused here rather than carried into the next
  // minute.
  if (f.second > 59) throw InvalidValueError("second must be in 0..59");
  return date + hours(f.hour) + minutes(f.minute) + seconds(f.second);
}

// The expression of a format, with the directive of each capture group in order.
std::string format_regex(std::string_view format, std::string& directives) {
  // (?i) lets month, weekday and am/pm names match in any letter case.
  std::string regex = "(?i)";
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '%') {
      if (i + 1 == format.size())
        throw InvalidValueError(fmt::format("stray % in format '{}'", format));
      // The index moves past the directive letter, so the loop continues after it. "%%" yields a
      // literal percent sign and no capture group.
      char directive = format[++i];
      if (directive == '%') {
        regex += '%';
        continue;
      }
      std::string expression = directive_regex(directive);
      if (expression.empty())
        throw InvalidValueError(
            fmt::format("'{}' is a bad directive in format '{}'", directive, format));
      regex += "(" + expression + ")";
      directives.push_back(directive);
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      while (i + 1 < format.size() && std::isspace(static_cast<unsigned char>(format[i + 1]))) ++i;
      regex += "\\s+";
    } else if (std::string_view("\\.^$*+?(){}[]|").find(c) != std::string_view::npos) {
      regex += '\\';
      regex += c;
    } else {
      regex += c;
    }
  }
  return regex;
}

}  // namespace

// directives_ is declared before pattern_, so it already exists when format_regex appends to it
// during pattern_'s initialisation.
TimeFormat::TimeFormat(std::string_view format)
    : format_(format), pattern_(format_regex(format, directives_)) {}

sys_seconds TimeFormat::parse(std::string_view text, bool week_means_monday) const {
  auto found = pattern_.match(text);
  if (!found)
    throw InvalidValueError(
        fmt::format("time data '{}' does not match format '{}'", text, format_));
  // A match shorter than the text leaves trailing characters the format does not cover, and those
  // characters are reported.
  if (found->length() != text.size())
    throw InvalidValueError(
        fmt::format("unconverted data remains: {}", text.substr(found->length())));
  Fields f = read_fields(directives_, *found);
  // With week_means_monday, a %U, %W or %V week without a weekday takes its Monday.
  if (week_means_monday && !f.weekday_mon && (f.week_of_year || f.iso_week)) f.weekday_mon = 0;
  if (f.hour12) {
    char meridiem = f.ampm.empty() ? 'a' : static_cast<char>(std::tolower(f.ampm[0]));
    // On the 12-hour clock, 12 AM becomes 0, 12 PM stays 12 and 1 PM becomes 13. Without %p, the
    // hour is read as AM.
    f.hour = *f.hour12 % 12 + (meridiem == 'p' ? 12 : 0);
  }
  // This runs after the Monday default, so week_means_monday can also satisfy the weekday that %G
  // and %V require.
  check_iso_fields(f);
  return compose(f);
}

sys_seconds parse_time(std::string_view text, std::string_view format, bool week_means_monday) {
  // The format is compiled again on each call. TimeFormat keeps a compiled format for repeated
  // use.
  return TimeFormat(format).parse(text, week_means_monday);
}

std::string format_time(sys_seconds moment, std::string_view format) {
  std::time_t when = static_cast<std::time_t>(moment.time_since_epoch().count());
  std::tm parts{};
  // gmtime_r splits the whole seconds into UTC calendar fields.
  gmtime_r(&when, &parts);
  // A trailing blank tells an empty result apart from a buffer that was too small.
  std::string pattern = std::string(format) + " ";
  // The first buffer size allows room for directives that expand to long texts, such as month
  // names.
  std::vector<char> buffer(64 + pattern.size() * 8);
  while (true) {
    size_t written = std::strftime(buffer.data(), buffer.size(), pattern.c_str(), &parts);
    // written counts the trailing blank, which is cut off. Zero means the buffer was too small, so
    // it doubles and the call is retried.
    if (written > 0) return std::string(buffer.data(), written - 1);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace sorvak
