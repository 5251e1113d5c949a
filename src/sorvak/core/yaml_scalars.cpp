/*
 * Turns the text of a plain scalar into a typed Value. resolve_plain tries the null words, then
 * the boolean words, then resolve_integer, then resolve_float, and keeps the text when none
 * applies. resolve_integer strips one sign and picks the base from a 0x, 0o or 0b prefix or a
 * leading 0. It then hands the digits to integer_digits, which yields an int64 when the value fits
 * and a double otherwise. resolve_float accepts an optionally signed decimal form that has a dot
 * or an exponent, plus the infinity and not-a-number words.
 */
#include "sorvak/core/yaml_scalars.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace sorvak {
namespace {

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> words) {
  for (auto word : words)
    if (text == word) return true;
  return false;
}

// The digits of an integer literal in `base`, underscores allowed between them. Gives an
// int64 when it fits, otherwise a number with a fraction.
std::optional<Value> integer_digits(std::string_view digits, int base, bool negative) {
  bool any_digit = false;
  uint64_t magnitude = 0;
  bool overflow = false;
  // Tracked alongside the exact magnitude so that a literal past the uint64 range still yields an
  // approximate double.
  long double approximate = 0;
  for (char c : digits) {
    if (c == '_') continue;
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    if (digit >= base) return std::nullopt;
    any_digit = true;
    approximate = approximate * base + digit;
    // Tests before multiplying whether magnitude*base+digit would pass the uint64 maximum; once
    // overflow is set, only approximate is used.
    if (magnitude > (std::numeric_limits<uint64_t>::max() - digit) / base) overflow = true;
    else magnitude = magnitude * base + digit;
  }
  if (!any_digit) return std::nullopt;
  constexpr uint64_t kMinMagnitude = uint64_t{1} << 63;
  if (!overflow && !negative && magnitude < kMinMagnitude) return Value(static_cast<int64_t>(magnitude));
  // A negative may reach 2^63, because -2^63 is the int64 minimum; `-0x8000000000000000` gives
  // that minimum directly, since 2^63 cannot be negated as an int64.
  if (!overflow && negative && magnitude <= kMinMagnitude)
    return Value(magnitude == kMinMagnitude ? std::numeric_limits<int64_t>::min()
                                            : -static_cast<int64_t>(magnitude));
  double d = static_cast<double>(approximate);
  return Value(negative ? -d : d);
}

std::optional<Value> resolve_float(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (is_one_of(body, {".inf", ".Inf", ".INF"}))
    return Value(negative ? -std::numeric_limits<double>::infinity()
                          : std::numeric_limits<double>::infinity());
  // body == text means no sign was stripped, so `-.nan` falls through, fails the digit scan and
  // stays text.
  if (body == text && is_one_of(body, {".nan", ".NaN", ".NAN"}))
    return Value(std::numeric_limits<double>::quiet_NaN());
  // digits [. digits] [e [sign] digits], with a dot or an exponent, and a digit before either.
  std::string cleaned;
  size_t i = 0;
  bool mantissa_digit = false, dot = false, exponent = false;
  for (; i < body.size() && (std::isdigit(static_cast<unsigned char>(body[i])) || body[i] == '_'); ++i)
    if (body[i] != '_') cleaned += body[i], mantissa_digit = true;
  if (i < body.size() && body[i] == '.') {
    dot = true;
    cleaned += body[i++];
    for (; i < body.size() && (std::isdigit(static_cast<unsigned char>(body[i])) || body[i] == '_'); ++i)
      if (body[i] != '_') cleaned += body[i], mantissa_digit = true;
  }
  // Refuses a lone dot or an exponent with no digit before it, so `.` and `e5` are not numbers,
  // while `.5` is.
  if (!mantissa_digit) return std::nullopt;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    exponent = true;
    cleaned += body[i++];
    if (i < body.size() && (body[i] == '-' || body[i] == '+')) cleaned += body[i++];
    size_t digits_start = i;
    for (; i < body.size() && std::isdigit(static_cast<unsigned char>(body[i])); ++i) cleaned += body[i];
    if (i == digits_start) return std::nullopt;
  }
  // Trailing characters, or a bare digit run with neither dot nor exponent (left to
  // resolve_integer), are refused; exponent digits take no underscores.
  if (i != body.size() || (!dot && !exponent)) return std::nullopt;
  double d = std::strtod(cleaned.c_str(), nullptr);
  return Value(negative ? -d : d);
}

}  // namespace

std::optional<Value> resolve_integer(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) return std::nullopt;
  // Needs more than two characters, so a bare `0x` is not a hex prefix; it reaches the octal case,
  // where `x` is not a digit, and stays text.
  if (text.size() > 2 && text[0] == '0') {
    char marker = text[1];
    if (marker == 'x' || marker == 'X') return integer_digits(text.substr(2), 16, negative);
    if (marker == 'o' || marker == 'O') return integer_digits(text.substr(2), 8, negative);
    if (marker == 'b' || marker == 'B') return integer_digits(text.substr(2), 2, negative);
  }
  // A leading 0 means octal: `010` gives 8, while `09` fails because 9 is not below base 8 and is
  // then kept as text.
  if (text.size() > 1 && text[0] == '0') return integer_digits(text.substr(1), 8, negative);
  return integer_digits(text, 10, negative);
}

// A plain scalar typed by the YAML 1.1 rules.
Value resolve_plain(std::string_view text) {
  if (text.empty() || is_one_of(text, {"~", "null", "Null", "NULL"})) return nullptr;
  if (is_one_of(text, {"y", "Y", "yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}))
    return true;
  if (is_one_of(text, {"n", "N", "no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}))
    return false;
  // Integers are tried before floats, so `1_000` is the int64 1000, while `1e3` fails here (e
  // counts as digit 14, too big for base 10) and becomes a double.
  if (auto whole = resolve_integer(text)) return *whole;
  if (auto number = resolve_float(text)) return *number;
  return json::string(text);
}

}  // namespace sorvak
