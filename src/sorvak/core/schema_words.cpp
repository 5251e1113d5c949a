/*
 * Reads values that operators wrote as texts as the numbers and booleans they stand for, and finds
 * the known word nearest to a misspelt one. to_whole, to_number and to_truth switch on the value's
 * kind and pass texts to readers that trim blanks first. boolean_word serves to_truth and the
 * boolean schema alike.
 */
#include "sorvak/core/schema_words.hpp"

#include "sorvak/core/schema_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace sorvak::schema {
namespace {

// The edits (insert, delete, replace, swap two neighbours) that turn one word into another.
size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] holds the distance between the first i characters of a and the first j of b; row and
  // column 0 are the cost of building one from nothing.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap of two neighbours counts as one edit, not two: "oldre" to "older" is 1.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string did_you_mean(std::string_view written, const std::vector<std::string>& known,
                         bool quoted_as_literal) {
  // Short words tolerate one edit and longer ones two. best_distance starts one past that limit,
  // so only candidates within it can win. A distance of 0 is the word itself and is skipped, and
  // on a tie the earlier known word stays. Example: "olde" (4 characters) is 1 from "older", so it
  // is suggested.
  const size_t allowed = written.size() < 5 ? 1 : 2;
  const std::string* best = nullptr;
  size_t best_distance = allowed + 1;
  for (const auto& candidate : known) {
    const size_t distance = edit_distance(written, candidate);
    if (distance > 0 && distance < best_distance) {
      best = &candidate;
      best_distance = distance;
    }
  }
  if (!best) return "";
  return quoted_as_literal ? fmt::format("; did you mean {}?", literal(Value(*best)))
                           : fmt::format("; did you mean \"{}\"?", *best);
}

namespace {

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<int64_t> whole_from_text(std::string_view text) {
  text = trimmed(text);
  // One sign at most: "+-4" is no number.
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // from_chars reads a leading '-' but not '+', so one '+' is stripped first; a second sign after
  // it is refused, so "+42" gives 42 and "++4" gives nothing.
  if (text.empty() || text.front() == '+' || (plus && text.front() == '-')) return std::nullopt;
  int64_t out = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // The whole trimmed text must be read: "12a" stops early and is refused, and a value beyond
  // int64 fails as out of range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return out;
}

std::optional<double> number_from_text(std::string_view text) {
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  // Decimal notation only: no hexadecimal, no words such as inf or nan.
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' &&
        c != 'e' && c != 'E')
      return std::nullopt;
  // strtod needs a terminated string, so the view is copied. The text must be read to its end
  // ("1.2.3" stops at the second dot) and the result must be finite, so "1e999" is refused.
  std::string copy(text);
  char* end = nullptr;
  double out = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(out)) return std::nullopt;
  return out;
}

}  // namespace

std::optional<int64_t> to_whole(const Value& value) {
  switch (value.kind()) {
    case json::kind::int64: return value.get_int64();
    case json::kind::uint64:
      // A uint64 above the int64 maximum has no whole value here and is refused rather than
      // wrapped.
      if (value.get_uint64() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
      return static_cast<int64_t>(value.get_uint64());
    case json::kind::double_: {
      const double d = value.get_double();
      // 30.0 is a whole number written with a fraction; 30.5 is not one, and cutting it to
      // 30 would act on a value the operator never wrote.
      if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
      // 2^63 itself does not fit; the bounds are exact powers of two.
      if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return std::nullopt;
      return static_cast<int64_t>(d);
    }
    case json::kind::bool_: return value.get_bool() ? 1 : 0;
    case json::kind::string: return whole_from_text(value.get_string());
    default: return std::nullopt;
  }
}

// Booleans are not numbers here, unlike in to_whole: they fall to the default and give nullopt.
std::optional<double> to_number(const Value& value) {
  switch (value.kind()) {
    case json::kind::int64: return static_cast<double>(value.get_int64());
    case json::kind::uint64: return static_cast<double>(value.get_uint64());
    case json::kind::double_:
      if (!std::isfinite(value.get_double())) return std::nullopt;
      return value.get_double();
    case json::kind::string: return number_from_text(value.get_string());
    default: return std::nullopt;
  }
}

std::optional<bool> to_truth(const Value& value) {
  switch (value.kind()) {
    case json::kind::null: return false;
    case json::kind::bool_: return value.get_bool();
    case json::kind::int64: return value.get_int64() != 0;
    case json::kind::uint64: return value.get_uint64() != 0;
    case json::kind::double_: return value.get_double() != 0.0;
    // A text that is no boolean word gives nullopt rather than the truth of a non-empty text, so
    // "maybe" is refused, not true.
    case json::kind::string: return boolean_word(value.get_string());
    case json::kind::array: return !value.get_array().empty();
    case json::kind::object: return !value.get_object().empty();
  }
  return std::nullopt;
}

std::optional<bool> boolean_word(std::string_view text) {
  // Blanks are trimmed and the word is lowered before comparing, so "  YES " is true and "Off" is
  // false.
  std::string word(trimmed(text));
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static const char* const true_words[] = {"true", "yes", "on", "y", "1", "enable"};
  static const char* const false_words[] = {"false", "no", "off", "n", "0", "disable"};
  for (const char* w : true_words)
    if (word == w) return true;
  for (const char* w : false_words)
    if (word == w) return false;
  return std::nullopt;
}

}  // namespace sorvak::schema
