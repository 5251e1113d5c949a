// Text helpers the simulated cluster shares: name lists and wildcards, percent-decoding, time and
// byte values as the cluster reads and renders them, dates, date math, and name rules.
#pragma once

#include "sorvak/core/wildcard.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Splits on `sep`, dropping empty items ("a,,b" is a, b).
std::vector<std::string> split(std::string_view text, char sep);
std::string join(const std::vector<std::string>& items, std::string_view sep);

// `*` matches any run of characters; everything else matches itself.
using sorvak::glob_match;
inline bool has_wildcard(std::string_view text) { return text.find('*') != std::string_view::npos; }

// Decodes %XX escapes; a '+' stays a '+' (paths are not form-encoded).
std::string percent_decode(std::string_view text, bool plus_is_space = false);
std::string percent_encode(std::string_view text);

// "30s", "5m", "1d", "500ms", "-1", "0" in milliseconds; nullopt when the unit is missing or
// unknown (a bare number other than 0 and -1 has no unit).
std::optional<int64_t> parse_time_ms(std::string_view text);
// "500mb", "5gb", "1tb", "123" (plain bytes), "1.5gb".
std::optional<int64_t> parse_bytes(std::string_view text);
// Rendered as the cluster normalises: the largest unit that divides the value ("24h" -> "1d").
std::string format_time(int64_t ms);
std::string format_bytes(int64_t bytes);
// Human form as cat tables show sizes: "1.2gb", "512kb", "0b".
std::string human_bytes(int64_t bytes);

// Days since 1970-01-01 for a civil date and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d);

// 2024-06-01T00:00:00.000Z
std::string iso_millis(int64_t ms);
// Accepts 2024-06-01, 2024-06-01T10:00:00, 2024-06-01T10:00:00.123Z, 2024-06-01 10:00:00,
// with an optional Z or +hh:mm offset. Milliseconds since the epoch.
std::optional<int64_t> parse_iso(std::string_view text);
// strftime with %Y %m %d %H %M %S %j %y and %% in UTC; used by the scenario generator.
std::string format_strftime(std::string_view pattern, int64_t ms);

// Renders one date-math item (`<logs-{now/d}>`) with "now" = now_ms; other names come back
// unchanged. Throws SimError (400 parse_exception) for a malformed expression.
std::string render_date_math(std::string_view name, int64_t now_ms);
inline bool is_date_math(std::string_view name) {
  return name.size() >= 2 && name.front() == '<' && name.back() == '>';
}

// The reason a name is refused, or nullopt when it is a valid index (or alias) name.
std::optional<std::string> invalid_index_name(std::string_view name);
std::optional<std::string> invalid_snapshot_name(std::string_view name);

// Booleans in queries: "true", "false", "" (bare flag) -> true. Throws SimError 400 otherwise.
bool parse_bool_param(std::string_view name, std::string_view value);

}  // namespace sim
