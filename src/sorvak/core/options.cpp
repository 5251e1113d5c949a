/*
 * Reads typed values from a JSON object by key, treating a missing key and a null value alike as
 * absent. Every getter goes through get. For an absent key it returns the fallback, nullopt or an
 * empty list. Otherwise it converts the kinds it accepts, or throws InvalidTypeError naming the
 * key, the expected kind and the value's literal. required_int and required_string build on the
 * opt_ readers and throw MissingArgument instead of returning nothing. whole_number is a stricter
 * integer reader with its own message wording.
 */
#include "sorvak/core/options.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

#include <cmath>

namespace sorvak {
namespace {

// [[noreturn]] lets the optional readers end on this call without a return statement.
[[noreturn]] void wrong_kind(std::string_view key, std::string_view expected, const Value& v) {
  throw InvalidTypeError(
      fmt::format("Option \"{}\" must be {}, not {}", key, expected, literal(v)));
}

// Used only for whole_number's message, which names the kind rather than quoting the value.
const char* kind_name(const Value& v) {
  switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "boolean";
    case json::kind::int64:
    case json::kind::uint64: return "integer";
    case json::kind::double_: return "number with a fraction";
    case json::kind::string: return "text";
    case json::kind::array: return "sequence";
    case json::kind::object: return "mapping";
  }
  return "unknown";
}

}  // namespace

const Value* Options::get(std::string_view key) const {
  const Value* v = options_.if_contains(key);
  if (!v || v->is_null()) return nullptr;
  return v;
}

// Only a real JSON boolean passes; text such as "true" is refused.
bool Options::get_bool(std::string_view key, bool fallback) const {
  const Value* v = get(key);
  if (!v) return fallback;
  if (!v->is_bool()) wrong_kind(key, "a boolean", *v);
  return v->get_bool();
}

int64_t Options::get_int(std::string_view key, int64_t fallback) const {
  return opt_int(key).value_or(fallback);
}

std::optional<int64_t> Options::opt_int(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::nullopt;
  if (v->is_int64()) return v->get_int64();
  // Unsigned values are accepted up to INT64_MAX; larger ones fall through to the refusal.
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(v->get_uint64());
  if (v->is_double()) {
    // Outside the 64-bit range (or NaN) the cast itself would be undefined; 2^63 does not fit.
    const double d = v->get_double();
    // Example: 3.0 gives 3, while 3.5 fails the trunc test and is refused. NaN fails every
    // comparison.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && d == std::trunc(d))
      return static_cast<int64_t>(d);
  }
  wrong_kind(key, "a whole number", *v);
}

double Options::get_double(std::string_view key, double fallback) const {
  return opt_double(key).value_or(fallback);
}

std::optional<double> Options::opt_double(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::nullopt;
  if (v->is_double()) return v->get_double();
  // Integers are widened to double; values beyond 2^53 may lose their low digits.
  if (v->is_int64()) return static_cast<double>(v->get_int64());
  if (v->is_uint64()) return static_cast<double>(v->get_uint64());
  wrong_kind(key, "a number", *v);
}

std::string Options::get_string(std::string_view key, std::string_view fallback) const {
  return opt_string(key).value_or(std::string(fallback));
}

std::optional<std::string> Options::opt_string(std::string_view key) const {
  const Value* v = get(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) wrong_kind(key, "a text", *v);
  return std::string(v->get_string());
}

std::vector<std::string> Options::get_strings(std::string_view key) const {
  const Value* v = get(key);
  std::vector<std::string> out;
  if (!v) return out;
  // A single text is accepted as a one-element list.
  if (v->is_string()) {
    out.emplace_back(v->get_string());
    return out;
  }
  if (!v->is_array()) wrong_kind(key, "a sequence of texts", *v);
  for (const auto& item : v->get_array()) {
    // The refusal quotes the whole value, not just the offending item.
    if (!item.is_string()) wrong_kind(key, "a sequence of texts", *v);
    out.emplace_back(item.get_string());
  }
  return out;
}

Value Options::get_value(std::string_view key) const {
  const Value* v = get(key);
  return v ? *v : Value(nullptr);
}

// Unlike opt_int, a double such as 3.0 is refused here.
int64_t Options::whole_number(std::string_view key, int64_t fallback) const {
  const Value* v = get(key);
  if (!v) return fallback;
  if (v->is_int64()) return v->get_int64();
  if (v->is_uint64() && v->get_uint64() <= static_cast<uint64_t>(INT64_MAX))
    return static_cast<int64_t>(v->get_uint64());
  throw InvalidTypeError(fmt::format("Incorrect type for \"{}\": {}. Should be integer value.",
                                     key, kind_name(*v)));
}

int64_t Options::required_int(std::string_view key, std::string_view message) const {
  auto v = opt_int(key);
  // Only absence or null gives MissingArgument; a value of the wrong kind still throws
  // InvalidTypeError from opt_int.
  if (!v) throw MissingArgument(std::string(message));
  return *v;
}

std::string Options::required_string(std::string_view key, std::string_view message) const {
  auto v = opt_string(key);
  if (!v) throw MissingArgument(std::string(message));
  return *v;
}

}  // namespace sorvak
