// Reading and writing UTC dates with strftime-style directives. Reading follows the strptime
// rules of the timestrings users write: the whole text must fit the format, absent fields take
// the start of their range (year 1900, January, day 1, midnight), week numbers (%U, %W) need a
// weekday, and the ISO pair %G/%V is read together with a weekday.
#pragma once

#include "sorvak/helpers/regex.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace sorvak {

// A format compiled once, for reading many texts with it (the names of a whole listing).
class TimeFormat {
 public:
  // Fails with InvalidValueError on an unsupported directive or a stray %.
  explicit TimeFormat(std::string_view format);
  // As parse_time below.
  std::chrono::sys_seconds parse(std::string_view text, bool week_means_monday = false) const;

 private:
  std::string format_;
  std::string directives_;  // the directive of each capture group, in order
  Regex pattern_;
};

// Parses `text` with `format`. Supported directives: %Y %G %y %m %d %H %I %M %S %f %j %w %u
// %U %W %V %a %A %b %B %p %%. A text that does not fit, an impossible date or an unsupported
// directive fails with InvalidValueError. With `week_means_monday`, a week number without a
// weekday names the Monday of that week.
std::chrono::sys_seconds parse_time(std::string_view text, std::string_view format,
                                    bool week_means_monday = false);

// Formats a moment in UTC with strftime directives (C locale).
std::string format_time(std::chrono::sys_seconds moment, std::string_view format);

}  // namespace sorvak
