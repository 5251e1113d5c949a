/*
 * String and time helpers for the simulator: list splitting and joining, percent coding, parsing
 * and formatting of duration and byte-size strings, UTC calendar arithmetic on epoch milliseconds,
 * ISO-8601 parsing, strftime and Java-style date patterns, date-math index names, and name and
 * flag validation. Dates pass through Civil: to_civil and from_civil convert epoch milliseconds by
 * way of days_from_civil and civil_from_days, and every formatter works on the broken-down fields.
 * render_date_math chains parse_zone_offset, apply_math and format_java_pattern in that order.
 * Parsers and validators report bad input as nullopt or a reason string; the date-math and pattern
 * code and parse_bool_param throw parse_exception or illegal_argument instead.
 */
#include "text.hpp"

#include "errors.hpp"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <cmath>

namespace sim {

// Splits on sep and drops empty pieces: ",a,,b," gives {"a","b"} and "" gives an empty vector.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) items.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

// Puts sep only between items, so one item comes back unchanged and none gives "".
std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

namespace {
// Value of one hex digit in either case, or -1 for any other character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Decodes %XX escapes; a % not followed by two hex digits, such as "%zz" or a trailing "%4", is
// copied as is. With plus_is_space, "a+b%2C" gives "a b,".
std::string percent_decode(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus_is_space && c == '+') ? ' ' : c;
  }
  return out;
}

// Keeps letters, digits and - _ . * , ~ and writes every other byte as %XX in upper-case hex, so
// "a b" gives "a%20b" while "a,b*" passes unchanged.
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '*' || c == ',' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

namespace {

// Accepts a number only if strtod consumes all of it, so "5x" fails; the copy supplies the
// terminating null a string_view lacks.
std::optional<double> parse_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string copy(text);
  char* end = nullptr;
  double value = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

// ASCII lower-casing; the cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// "-1" and "0" need no unit; anything else must be a non-negative number followed by a unit:
// "1.5s" gives 1500, "2m" gives 120000, "500nanos" rounds to 0, and a bare "5" gives nullopt.
std::optional<int64_t> parse_time_ms(std::string_view text) {
  if (text == "-1") return -1;
  if (text == "0") return 0;
  struct Unit { const char* suffix; double ms; };
  static const Unit units[] = {{"nanos", 1e-6}, {"micros", 1e-3}, {"ms", 1}, {"s", 1000},
                               {"m", 60000},    {"h", 3600000},   {"d", 86400000}};
  // A suffix whose number fails to parse does not end the search; the next suffix is tried.
  for (const auto& unit : units) {
    std::string_view suffix = unit.suffix;
    if (text.size() > suffix.size() && text.substr(text.size() - suffix.size()) == suffix) {
      auto number = parse_number(text.substr(0, text.size() - suffix.size()));
      // "5m" must not be read as "5" + "m" of "ms": the loop tries "ms" before "s" and "m".
      if (number && *number >= 0) return static_cast<int64_t>(std::llround(*number * unit.ms));
    }
  }
  return std::nullopt;
}

// Case-insensitive: "200KB" and "200kb" both give 204800, "1.5kb" gives 1536. Once a suffix
// matches, a bad number fails outright; without a suffix the value must be a non-negative whole
// number of bytes.
std::optional<int64_t> parse_bytes(std::string_view raw) {
  std::string text = lower(raw);
  struct Unit { const char* suffix; double factor; };
  // Powers of 1024, ordered so the two-letter suffixes are tried before the bare "b" they all end
  // with.
  static const Unit units[] = {{"pb", 1125899906842624.0}, {"tb", 1099511627776.0},
                               {"gb", 1073741824.0},       {"mb", 1048576.0},
                               {"kb", 1024.0},             {"b", 1.0}};
  for (const auto& unit : units) {
    std::string_view suffix = unit.suffix;
    if (text.size() > suffix.size() && std::string_view(text).substr(text.size() - suffix.size()) == suffix) {
      auto number = parse_number(std::string_view(text).substr(0, text.size() - suffix.size()));
      if (number && *number >= 0) return static_cast<int64_t>(std::llround(*number * unit.factor));
      return std::nullopt;
    }
  }
  auto number = parse_number(text);
  if (number && *number >= 0 && std::floor(*number) == *number) return static_cast<int64_t>(*number);
  return std::nullopt;
}

// Picks the largest unit that divides exactly: 90000 gives "90s", 7200000 gives "2h", 1500 gives
// "1500ms"; 0 gives "0ms" and any negative value "-1".
std::string format_time(int64_t ms) {
  if (ms < 0) return "-1";
  struct Unit { const char* suffix; int64_t ms; };
  static const Unit units[] = {{"d", 86400000}, {"h", 3600000}, {"m", 60000}, {"s", 1000}};
  for (const auto& unit : units) {
    if (ms != 0 && ms % unit.ms == 0) return fmt::format("{}{}", ms / unit.ms, unit.suffix);
  }
  return fmt::format("{}ms", ms);
}

// Largest exact unit, as format_time does: 2048 gives "2kb", 1536 gives "1536b", 0 gives "0b".
std::string format_bytes(int64_t bytes) {
  struct Unit { const char* suffix; int64_t factor; };
  static const Unit units[] = {{"pb", 1125899906842624LL}, {"tb", 1099511627776LL},
                               {"gb", 1073741824LL},       {"mb", 1048576LL},
                               {"kb", 1024LL}};
  for (const auto& unit : units) {
    if (bytes != 0 && bytes % unit.factor == 0) return fmt::format("{}{}", bytes / unit.factor, unit.suffix);
  }
  return fmt::format("{}b", bytes);
}

// One decimal in the largest unit not above the value, with a trailing ".0" dropped: 1536 gives
// "1.5kb", 1048576 gives "1mb", 500 gives "500b".
std::string human_bytes(int64_t bytes) {
  struct Unit { const char* suffix; double factor; };
  static const Unit units[] = {{"pb", 1125899906842624.0}, {"tb", 1099511627776.0},
                               {"gb", 1073741824.0},       {"mb", 1048576.0},
                               {"kb", 1024.0}};
  for (const auto& unit : units) {
    if (static_cast<double>(bytes) >= unit.factor) {
      double value = static_cast<double>(bytes) / unit.factor;
      std::string text = fmt::format("{:.1f}", value);
      if (text.size() > 2 && text.substr(text.size() - 2) == ".0") text.resize(text.size() - 2);
      return text + unit.suffix;
    }
  }
  return fmt::format("{}b", bytes);
}

// Days since 1970-01-01 for a Gregorian date, counted in 400-year eras of 146097 days with years
// starting in March so the leap day falls last. For 1970-01-01: y becomes 1969, era 4, yoe 369,
// doy 306, doe 135080, and 4*146097+135080-719468 = 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // January and February belong to the previous March-based year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Inverse of days_from_civil: 0 gives 1970-01-01 and -1 gives 1969-12-31; the era division rounds
// down for negative days.
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

namespace {

// Broken-down time in UTC, or in local time when an offset was added first; the defaults are the
// epoch start.
struct Civil {
  int64_t year = 1970;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0, milli = 0;
};

// Division rounding toward negative infinity: floor_div(-1, 86400000) is -1 where plain / gives 0,
// so times before 1970 land on the right day.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// ms -1 gives days -1 and rest 86399999, that is 1969-12-31 23:59:59.999.
Civil to_civil(int64_t ms) {
  Civil c;
  int64_t days = floor_div(ms, 86400000);
  int64_t rest = ms - days * 86400000;
  civil_from_days(days, c.year, c.month, c.day);
  c.hour = static_cast<unsigned>(rest / 3600000);
  c.minute = static_cast<unsigned>(rest / 60000 % 60);
  c.second = static_cast<unsigned>(rest / 1000 % 60);
  c.milli = static_cast<unsigned>(rest % 1000);
  return c;
}

int64_t from_civil(const Civil& c) {
  return days_from_civil(c.year, c.month, c.day) * 86400000 + c.hour * 3600000LL +
         c.minute * 60000LL + c.second * 1000LL + c.milli;
}

// Gregorian leap rule: 2024 and 2000 have a 29-day February, 1900 does not; month must be 1 to 12.
unsigned days_in_month(int64_t year, unsigned month) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// Reads exactly digits decimal digits at pos; on failure pos and out are left untouched.
bool read_int(std::string_view text, size_t& pos, size_t digits, unsigned& out) {
  if (pos + digits > text.size()) return false;
  unsigned value = 0;
  for (size_t i = 0; i < digits; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  pos += digits;
  out = value;
  return true;
}

}  // namespace

// Always UTC with three fraction digits: 0 gives 1970-01-01T00:00:00.000Z.
std::string iso_millis(int64_t ms) {
  Civil c = to_civil(ms);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second, c.milli);
}

// Accepts a date alone (midnight UTC) or a date, T or space, HH:MM, optional :SS and fraction,
// then an optional Z or a +HH[:]MM or -HH[:]MM offset; anything left over fails. Fractions keep
// three digits: ".5" is 500 ms, ".123456" is 123 ms. The offset is subtracted, so
// "2024-01-01T02:00:00+02:00" equals "2024-01-01T00:00:00Z". The year must have four digits, and a
// second of 60 is accepted.
std::optional<int64_t> parse_iso(std::string_view text) {
  Civil c;
  size_t pos = 0;
  unsigned year = 0;
  if (!read_int(text, pos, 4, year)) return std::nullopt;
  c.year = year;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  if (!read_int(text, pos, 2, c.month) || c.month < 1 || c.month > 12) return std::nullopt;
  if (pos >= text.size() || text[pos++] != '-') return std::nullopt;
  // The day is checked against the real month length, so 2023-02-29 fails while 2024-02-29 passes.
  if (!read_int(text, pos, 2, c.day) || c.day < 1 || c.day > days_in_month(c.year, c.month))
    return std::nullopt;
  int64_t offset_ms = 0;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    if (!read_int(text, pos, 2, c.hour) || c.hour > 23) return std::nullopt;
    if (pos >= text.size() || text[pos++] != ':') return std::nullopt;
    if (!read_int(text, pos, 2, c.minute) || c.minute > 59) return std::nullopt;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      if (!read_int(text, pos, 2, c.second) || c.second > 60) return std::nullopt;
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        size_t start = pos;
        unsigned frac = 0, digits = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
          if (digits < 3) frac = frac * 10 + static_cast<unsigned>(text[pos] - '0'), ++digits;
          ++pos;
        }
        // A dot must be followed by at least one digit.
        if (pos == start) return std::nullopt;
        while (digits < 3) frac *= 10, ++digits;
        c.milli = frac;
      }
    }
    if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
      ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      int sign = text[pos++] == '-' ? -1 : 1;
      unsigned oh = 0, om = 0;
      if (!read_int(text, pos, 2, oh)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (!read_int(text, pos, 2, om)) return std::nullopt;
      offset_ms = sign * (oh * 3600000LL + om * 60000LL);
    }
  }
  if (pos != text.size()) return std::nullopt;
  return from_civil(c) - offset_ms;
}

// Handles %Y %y %m %d %H %M %S, %j (day of year: 2024-02-01 gives 032) and %%; any other
// directive, and a % as the last character, is copied literally.
std::string format_strftime(std::string_view pattern, int64_t ms) {
  Civil c = to_civil(ms);
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      out += pattern[i];
      continue;
    }
    char directive = pattern[++i];
    switch (directive) {
      case 'Y': out += fmt::format("{:04}", c.year); break;
      case 'y': out += fmt::format("{:02}", c.year % 100); break;
      case 'm': out += fmt::format("{:02}", c.month); break;
      case 'd': out += fmt::format("{:02}", c.day); break;
      case 'H': out += fmt::format("{:02}", c.hour); break;
      case 'M': out += fmt::format("{:02}", c.minute); break;
      case 'S': out += fmt::format("{:02}", c.second); break;
      case 'j': {
        int64_t doy = days_from_civil(c.year, c.month, c.day) - days_from_civil(c.year, 1, 1) + 1;
        out += fmt::format("{:03}", doy);
        break;
      }
      case '%': out += '%'; break;
      default: out += '%'; out += directive; break;
    }
  }
  return out;
}

namespace {

// Java-style date pattern (yyyy.MM.dd, HH, mm, ss, SSS, 'literal').
std::string format_java_pattern(std::string_view pattern, const Civil& c) {
  // Consecutive equal letters form one field whose length is the minimum width: yyyy.MM.dd gives
  // 2024.01.31, yy gives 24, and S is always three digits whatever the run. Quoted text is copied
  // as is, an unclosed quote taking the rest; a letter not handled throws parse_exception.
  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    char ch = pattern[i];
    if (ch == '\'') {
      size_t end = pattern.find('\'', i + 1);
      if (end == std::string_view::npos) end = pattern.size();
      out += pattern.substr(i + 1, end - i - 1);
      i = end + 1;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(ch))) {
      out += ch;
      ++i;
      continue;
    }
    size_t run = 1;
    while (i + run < pattern.size() && pattern[i + run] == ch) ++run;
    auto pad = [&](int64_t value, size_t width) {
      std::string digits = std::to_string(value);
      if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
      out += digits;
    };
    switch (ch) {
      case 'y': case 'u': case 'Y':
        if (run == 2) pad(c.year % 100, 2); else pad(c.year, run);
        break;
      case 'M': pad(c.month, run); break;
      case 'd': pad(c.day, run); break;
      case 'H': pad(c.hour, run); break;
      case 'm': pad(c.minute, run); break;
      case 's': pad(c.second, run); break;
      case 'S': pad(c.milli, 3); break;
      default:
        throw parse_exception(fmt::format("Unknown pattern letter: {}", ch));
    }
    i += run;
  }
  return out;
}

// Only fixed offsets: empty, UTC, Z, Etc/UTC and GMT give zero; "+05", "+0530" and "-05:30" give
// offsets in ms, -05:30 being -19800000. Anything else, such as a named region, gives nullopt.
std::optional<int64_t> parse_zone_offset(std::string_view zone) {
  if (zone.empty() || zone == "UTC" || zone == "Z" || zone == "Etc/UTC" || zone == "GMT") return 0;
  if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
  int sign = zone[0] == '-' ? -1 : 1;
  size_t pos = 1;
  unsigned hours = 0, minutes = 0;
  if (!read_int(zone, pos, 2, hours)) return std::nullopt;
  if (pos < zone.size() && zone[pos] == ':') ++pos;
  if (pos < zone.size() && !read_int(zone, pos, 2, minutes)) return std::nullopt;
  if (pos != zone.size()) return std::nullopt;
  return sign * (hours * 3600000LL + minutes * 60000LL);
}

// Evaluates now-based date math on local_ms, left to right: +N or -N followed by a unit adds, /
// followed by a unit rounds down. "now-1d/d" at 2024-01-31T10:00 gives 2024-01-30T00:00. Any other
// shape throws parse_exception naming whole.
int64_t apply_math(std::string_view math, int64_t local_ms, std::string_view whole) {
  auto fail = [&]() -> SimError {
    return parse_exception(fmt::format("failed to parse date field [{}]", whole));
  };
  if (math.substr(0, 3) != "now") throw fail();
  Civil c = to_civil(local_ms);
  size_t pos = 3;
  while (pos < math.size()) {
    char op = math[pos++];
    int64_t amount = 1;
    if (op == '+' || op == '-') {
      size_t start = pos;
      while (pos < math.size() && std::isdigit(static_cast<unsigned char>(math[pos]))) ++pos;
      if (pos == start) throw fail();
      amount = std::stoll(std::string(math.substr(start, pos - start)));
      if (op == '-') amount = -amount;
    } else if (op != '/') {
      throw fail();
    }
    if (pos >= math.size()) throw fail();
    char unit = math[pos++];
    // Rounding falls through from the largest unit, so /M clears day, hour, minute, second and
    // milli alike; /w goes back to Monday.
    if (op == '/') {
      switch (unit) {
        case 'y': c.month = 1; [[fallthrough]];
        case 'M': c.day = 1; [[fallthrough]];
        case 'd': c.hour = 0; [[fallthrough]];
        case 'h': case 'H': c.minute = 0; [[fallthrough]];
        case 'm': c.second = 0; [[fallthrough]];
        case 's': c.milli = 0; break;
        case 'w': {
          int64_t days = days_from_civil(c.year, c.month, c.day);
          // days % 7 is negative before 1970, hence the +7; the +3 maps 1970-01-01 (days 0) to 3,
          // Thursday.
          int64_t weekday = ((days % 7) + 7 + 3) % 7;  // Monday = 0; 1970-01-01 was a Thursday
          civil_from_days(days - weekday, c.year, c.month, c.day);
          c.hour = c.minute = c.second = c.milli = 0;
          break;
        }
        default: throw fail();
      }
      continue;
    }
    switch (unit) {
      // Months are added as a count and the day is clamped: now+1M from 2024-01-31 gives
      // 2024-02-29.
      case 'y': case 'M': {
        int64_t months = c.year * 12 + (c.month - 1) + (unit == 'y' ? amount * 12 : amount);
        c.year = floor_div(months, 12);
        c.month = static_cast<unsigned>(months - c.year * 12 + 1);
        c.day = std::min(c.day, days_in_month(c.year, c.month));
        break;
      }
      // Shorter units go through milliseconds, so they carry across month and year ends.
      case 'w': c = to_civil(from_civil(c) + amount * 7 * 86400000LL); break;
      case 'd': c = to_civil(from_civil(c) + amount * 86400000LL); break;
      case 'h': case 'H': c = to_civil(from_civil(c) + amount * 3600000LL); break;
      case 'm': c = to_civil(from_civil(c) + amount * 60000LL); break;
      case 's': c = to_civil(from_civil(c) + amount * 1000LL); break;
      default: throw fail();
    }
  }
  return from_civil(c);
}

}  // namespace

// Names that is_date_math rejects come back unchanged. Otherwise the first and last characters are
// dropped and each {math{format|zone}} expression inside is replaced by the date it yields, a
// backslash escaping the next character. With now at 2024-01-31, inner text logs-{now/d} gives
// logs-2024.01.31 and logs-{now/M{yyyy.MM}} gives logs-2024.01.
std::string render_date_math(std::string_view name, int64_t now_ms) {
  if (!is_date_math(name)) return std::string(name);
  std::string_view inner = name.substr(1, name.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size();) {
    char c = inner[i];
    if (c == '\\' && i + 1 < inner.size()) {
      out += inner[i + 1];
      i += 2;
      continue;
    }
    if (c != '{') {
      // A } outside an expression is an error; the position reported is 1-based within the inner
      // text.
      if (c == '}') throw parse_exception(fmt::format("invalid dynamic name expression [{}]. invalid character at position [{}]. `{{` and `}}` are reserved characters and should be escaped when used as part of the index name using `\\` (e.g. `\\{{text\\}}`)", name, i + 1));
      out += c;
      ++i;
      continue;
    }
    // One expression: math, then an optional {format|zone}, then the closing brace.
    size_t pos = i + 1;
    // The math runs to the next brace: an opening one starts the format block, a closing one ends
    // the expression.
    size_t math_end = inner.find_first_of("{}", pos);
    if (math_end == std::string_view::npos)
      throw parse_exception(fmt::format("invalid dynamic name expression [{}]. date math placeholder is open ended", name));
    std::string_view math = inner.substr(pos, math_end - pos);
    std::string format = "yyyy.MM.dd";
    int64_t offset = 0;
    pos = math_end;
    if (inner[pos] == '{') {
      size_t close = inner.find('}', pos + 1);
      if (close == std::string_view::npos)
        throw parse_exception(fmt::format("invalid dynamic name expression [{}]. date math placeholder is open ended", name));
      std::string_view spec = inner.substr(pos + 1, close - pos - 1);
      size_t bar = spec.find('|');
      std::string_view zone;
      if (bar != std::string_view::npos) {
        zone = spec.substr(bar + 1);
        spec = spec.substr(0, bar);
      }
      if (!spec.empty()) format = std::string(spec);
      // The offset shifts now before the math, so rounding and formatting happen in the zone's
      // local time: {now/d{yyyy.MM.dd|+05:00}} at 2024-01-31T20:00Z gives 2024.02.01. No bar, or
      // nothing after it, means UTC.
      auto parsed = parse_zone_offset(zone);
      if (!parsed) throw illegal_argument(fmt::format("Unknown time-zone ID: {}", zone));
      offset = *parsed;
      pos = close + 1;
      if (pos >= inner.size() || inner[pos] != '}')
        throw parse_exception(fmt::format("invalid dynamic name expression [{}]. missing closing `}}` for date math format", name));
    }
    int64_t local = apply_math(math, now_ms + offset, name);
    out += format_java_pattern(format, to_civil(local));
    // Without a format block pos is the expression's closing brace, with one it is the brace after
    // the block; either way the scan resumes just past it.
    i = pos + 1;
  }
  return out;
}

// Rules are checked in this order and the first broken one is reported, so "_A" is rejected for
// its leading underscore, not its case. Length counts bytes.
std::optional<std::string> invalid_index_name(std::string_view name) {
  auto reason = [&](std::string_view why) {
    return fmt::format("Invalid index name [{}], {}", name, why);
  };
  if (name.empty()) return reason("must not be empty");
  if (name == "." || name == "..") return reason("must not be '.' or '..'");
  if (name[0] == '-' || name[0] == '_' || name[0] == '+') return reason("must not start with '_', '-', or '+'");
  if (name.size() > 255) return reason("index name is too long, (" + std::to_string(name.size()) + " > 255)");
  static const std::string_view forbidden = "\\/*?\"<>| ,#:";
  for (char c : name) {
    if (forbidden.find(c) != std::string_view::npos) {
      return reason("must not contain the following characters [ , \", *, \\, <, |, ,, >, /, ?, #, :]");
    }
  }
  // Case is checked only once every character has passed the forbidden set, so "A,b" reports the
  // forbidden characters.
  for (char c : name) {
    if (std::isupper(static_cast<unsigned char>(c))) return reason("must be lowercase");
  }
  return std::nullopt;
}

// Returns only the reason, without the name. Characters are checked one at a time and the first
// offending one decides: "A,b" reports "must be lowercase", ",A" the forbidden characters. Tabs
// and newlines are forbidden too.
std::optional<std::string> invalid_snapshot_name(std::string_view name) {
  if (name.empty()) return std::string("cannot be empty");
  if (name[0] == '_') return std::string("must not start with '_'");
  static const std::string_view forbidden = ",#*/\\?\"<>| \t\n";
  for (char c : name) {
    if (forbidden.find(c) != std::string_view::npos)
      return std::string("must not contain the following characters [ , \", *, \\, <, |, ,, >, /, ?]");
    if (std::isupper(static_cast<unsigned char>(c))) return std::string("must be lowercase");
  }
  return std::nullopt;
}

// A flag given with no value counts as true; anything other than "true", "false" or empty throws
// illegal_argument.
bool parse_bool_param(std::string_view name, std::string_view value) {
  if (value == "true" || value.empty()) return true;
  if (value == "false") return false;
  throw illegal_argument(fmt::format(
      "Failed to parse value [{}] as only [true] or [false] are allowed.", value));
}

}  // namespace sim
