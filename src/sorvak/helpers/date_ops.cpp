#include "sorvak/helpers/date_ops.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_format.hpp"
#include "sorvak/helpers/date_math.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace sorvak {
namespace {

using namespace std::chrono;

const Logger& log() {
  static const Logger logger = get_logger("sorvak.helpers.date_ops");
  return logger;
}

// The number of digits each date directive of a timestring stands for.
int directive_digits(char directive) {
  switch (directive) {
    case 'Y':
    case 'G': return 4;
    case 'y':
    case 'm':
    case 'W':
    case 'V':
    case 'U':
    case 'd':
    case 'H':
    case 'M':
    case 'S': return 2;
    case 'j': return 3;
    default: return 0;
  }
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
}

DateTime from_epoch(int64_t epoch) { return DateTime(seconds(epoch)); }

// Epoch text as the user gave it, for the error message.
std::string epoch_text(const Value& value) {
  if (value.is_null()) return "None";
  return to_text(value);
}

[[noreturn]] void bad_epoch(const Value& value, std::string_view reason) {
  throw InvalidValueError(fmt::format("Bad epoch value. Unable to convert {} to int. {}",
                                      epoch_text(value), reason));
}

}  // namespace

// ---- Timestrings and name-based dates ----

std::string get_date_regex(std::string_view timestring) {
  log()->debug("Provided timestring = \"{}\"", timestring);
  std::string regex;
  char previous = '\0';
  for (size_t position = 0; position < timestring.size(); ++position) {
    char c = timestring[position];
    log()->debug("Current character: {} Array position: {}", c, position);
    if (c == '%') {
      // the directive letter that follows decides
    } else if (previous == '%' && directive_digits(c) > 0) {
      regex += fmt::format("\\d{{{}}}", directive_digits(c));
    } else if (c == '.' || c == '-') {
      regex += '\\';
      regex += c;
    } else {
      regex += c;
    }
    previous = c;
  }
  log()->debug("regex = {}", regex);
  return regex;
}

TimestringSearch::TimestringSearch(std::string timestring)
    : timestring_(std::move(timestring)),
      pattern_("(?P<date>" + get_date_regex(timestring_) + ")") {}

std::optional<int64_t> TimestringSearch::get_epoch(std::string_view name) const {
  auto found = pattern_.search(name);
  if (!found) return std::nullopt;
  auto date = found->group("date");
  if (!date || date->empty()) return std::nullopt;
  try {
    if (!reader_) reader_.emplace(timestring_);
    return datetime_to_epoch(reader_->read(*date));
  } catch (const InvalidValueError& e) {
    // Among thousands of indices the operator needs the one whose name is at fault.
    throw InvalidValueError(fmt::format("Index {} holds \"{}\", which is not a valid date for "
                                        "timestring {}: {}",
                                        name, *date, timestring_, e.what()));
  }
}

namespace {

// A week alone names no day: it stands for its Monday (weekday 1 where Sunday is 0). The
// weekday is supplied to the parser rather than glued to the text, so that the digits of the
// week can never run into it. The ISO pair is read as a Monday-based week first.
std::string completed_format(std::string_view timestring) {
  std::string format(timestring);
  if (contains(format, "%V") && contains(format, "%G")) {
    replace_all(format, "%G", "%Y");
    replace_all(format, "%V", "%W");
  }
  return format;
}

}  // namespace

DateReader::DateReader(std::string_view timestring)
    : format_(completed_format(timestring)),
      week_(contains(timestring, "%W") || contains(timestring, "%U") || contains(timestring, "%V")),
      iso_week_(contains(timestring, "%V") && contains(timestring, "%G")),
      parser_(format_) {}

DateTime DateReader::read(std::string_view date_text) const {
  // A month without a day is its first day, which is what an absent day means anyway; the
  // text is not padded, so that a month such as 13 cannot be read as 1 with a day of 3x.
  DateTime date = parser_.parse(date_text, week_);
  if (iso_week_)
    return handle_iso_week_number(date, format_ + "%w", std::string(date_text) + "1");
  return date;
}

DateTime get_datetime(std::string_view date_text, std::string_view timestring) {
  return DateReader(timestring).read(date_text);
}

DateTime handle_iso_week_number(DateTime date, std::string_view timestring,
                                std::string_view date_text) {
  std::string iso_week = format_time(date, "%G%V");
  std::string monday_week = format_time(date, "%Y%W");
  // The Monday-based week of the calendar year runs a week behind the ISO week whenever the
  // year's first days belong to the last ISO week of the year before.
  if (iso_week > monday_week || format_time(date, timestring) != date_text)
    date -= days(7);
  return date;
}

int64_t datetime_to_epoch(DateTime date) { return date.time_since_epoch().count(); }

std::string epoch2iso(double epoch) {
  double whole = std::floor(epoch);
  auto micros = static_cast<int64_t>(std::llround((epoch - whole) * 1e6));
  auto secs = static_cast<int64_t>(whole);
  if (micros >= 1000000) {
    secs += 1;
    micros -= 1000000;
  }
  std::string text = format_time(from_epoch(secs), "%Y-%m-%dT%H:%M:%S");
  if (micros > 0) text += fmt::format(".{:06d}", micros);
  return text + "Z";
}

int64_t fix_epoch(int64_t epoch) {
  size_t length = std::to_string(epoch).size();
  if (length <= 10) return epoch;
  double divisor = length <= 13 ? 1000.0 : std::pow(10.0, static_cast<double>(length - 10));
  return static_cast<int64_t>(static_cast<double>(epoch) / divisor);
}

int64_t fix_epoch(const Value& epoch) {
  switch (epoch.kind()) {
    case json::kind::int64: return fix_epoch(epoch.get_int64());
    case json::kind::uint64:
      if (epoch.get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        bad_epoch(epoch, "the number is too large");
      return fix_epoch(static_cast<int64_t>(epoch.get_uint64()));
    case json::kind::bool_: return epoch.get_bool() ? 1 : 0;
    case json::kind::double_: {
      double number = epoch.get_double();
      if (std::isnan(number)) bad_epoch(epoch, "cannot convert float NaN to integer");
      if (std::isinf(number)) bad_epoch(epoch, "cannot convert float infinity to integer");
      if (std::fabs(number) >= 9.2e18) bad_epoch(epoch, "the number is too large");
      return fix_epoch(static_cast<int64_t>(number));
    }
    case json::kind::string: {
      std::string_view text = epoch.get_string();
      auto first = text.find_first_not_of(" \t\n\r\f\v");
      auto last = text.find_last_not_of(" \t\n\r\f\v");
      std::string_view digits =
          first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1);
      size_t start = !digits.empty() && (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
      bool whole = digits.size() > start &&
                   digits.find_first_not_of("0123456789", start) == std::string_view::npos;
      if (!whole)
        bad_epoch(epoch, fmt::format("invalid literal for int() with base 10: '{}'", text));
      try {
        return fix_epoch(static_cast<int64_t>(std::stoll(std::string(digits))));
      } catch (const std::out_of_range&) {
        bad_epoch(epoch, "the number is too large");
      }
    }
    default: bad_epoch(epoch, "not a number");
  }
}

std::optional<int64_t> get_unit_count_from_name(std::string_view name, const Regex* pattern) {
  if (!pattern) return std::nullopt;
  auto found = pattern->search(name);
  if (!found) return std::nullopt;
  auto group = found->group(1);
  if (!group) return std::nullopt;
  std::string_view text = *group;
  auto first = text.find_first_not_of(" \t");
  auto last = text.find_last_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  text = text.substr(first, last - first + 1);
  size_t start = (text[0] == '-' || text[0] == '+') ? 1 : 0;
  if (text.size() == start || text.find_first_not_of("0123456789", start) != std::string_view::npos)
    return std::nullopt;
  try {
    return static_cast<int64_t>(std::stoll(std::string(text)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int64_t DateClock::now() const {
  if (fixed_) return *fixed_;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::optional<int64_t> parse_utc_timestamp(std::string_view text) {
  static const Regex shape(R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|\+00:00)$)");
  static const TimeFormat seconds_format("%Y-%m-%dT%H:%M:%S");
  if (!shape.match(text)) return std::nullopt;
  try {
    return datetime_to_epoch(seconds_format.parse(text.substr(0, 19)));
  } catch (const InvalidValueError&) {
    return std::nullopt;  // the shape of a timestamp, but not a moment of the calendar
  }
}

std::string parse_date_pattern(std::string_view name, const DateClock& clock) {
  if (clock.fixed() && name.find('<') != std::string_view::npos) {
    log()->info("\"{}\" is rendered at the run's fixed time {}, not by the cluster", name,
                epoch2iso(static_cast<double>(*clock.fixed())));
    return render_datemath(name, *clock.fixed());
  }
  return parse_date_pattern(name, clock.now());
}

std::string parse_date_pattern(std::string_view name, int64_t now) {
  log()->debug("Provided index name: {}", name);
  std::string rendered;
  char previous = '\0';
  for (size_t position = 0; position < name.size(); ++position) {
    char c = name[position];
    log()->debug("Current character in provided name: {}, position: {}", c, position);
    if (c == '<') {
      log()->info("\"{}\" is probably using Ivantrel date math.", name);
      rendered = std::string(name);
      break;
    }
    if (c == '%') {
      // the directive letter that follows decides
    } else if (previous == '%' && directive_digits(c) > 0) {
      rendered += format_time(from_epoch(now), std::string("%") + c);
    } else {
      rendered += c;
    }
    log()->debug("Partially rendered name: {}", rendered);
    previous = c;
  }
  log()->debug("Fully rendered name: {}", rendered);
  return rendered;
}

}  // namespace sorvak
