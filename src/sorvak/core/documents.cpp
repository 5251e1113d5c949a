/*
 * Implements the shared document helpers: readers that turn an optional Value pointer into text or
 * a number, one-level pruning, wrapping in a list, and a recursive copy that masks secrets. In
 * that copy, password_filter and filtered call each other to walk nested mappings and sequences.
 */
#include "sorvak/core/documents.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace sorvak {
namespace {

// Keys match exactly and with case, so "Password" is not masked.
bool is_secret_key(std::string_view key) {
  static constexpr std::array<std::string_view, 5> secrets = {"password", "api_key", "api_token",
                                                              "token", "bearer_auth"};
  return std::find(secrets.begin(), secrets.end(), key) != secrets.end();
}

Value filtered(const Value& data) {
  if (data.is_object()) return password_filter(data.get_object());
  if (data.is_array()) {
    Array out;
    out.reserve(data.get_array().size());
    for (const auto& item : data.get_array()) out.push_back(filtered(item));
    return out;
  }
  return data;
}

}  // namespace

std::string text_or(const Value* value, std::string_view fallback) {
  if (!value || value->is_null()) return std::string(fallback);
  return to_text(*value);
}

std::optional<int64_t> whole_number(const Value* value) {
  if (!value) return std::nullopt;
  if (value->is_int64()) return value->get_int64();
  // An unsigned value above INT64_MAX gives nullopt, and so does any double, even an integral one
  // such as 3.0.
  if (value->is_uint64() && value->get_uint64() <= uint64_t(INT64_MAX))
    return static_cast<int64_t>(value->get_uint64());
  return std::nullopt;
}

std::optional<double> any_number(const Value* value) {
  if (!value) return std::nullopt;
  if (value->is_double()) return value->get_double();
  if (value->is_int64()) return static_cast<double>(value->get_int64());
  if (value->is_uint64()) return static_cast<double>(value->get_uint64());
  return std::nullopt;
}

Object prune_nones(const Object& mapping) {
  Object out;
  for (const auto& kv : mapping)
    if (!kv.value().is_null()) out.emplace(kv.key(), kv.value());
  return out;
}

Array ensure_list(const Value& value) {
  if (value.is_array()) return value.get_array();
  // A null value is not special: it becomes a one-element sequence holding null.
  return Array{value};
}

Object password_filter(const Object& data) {
  Object out;
  out.reserve(data.size());
  for (const auto& kv : data) {
    const Value& value = kv.value();
    const bool structured = value.is_object() || value.is_array();
    // A null secret stays null, which shows it was unset. A mapping or sequence under a secret key
    // is walked by filtered instead of being masked.
    if (is_secret_key(kv.key()) && !value.is_null() && !structured)
      out.emplace(kv.key(), REDACTED);
    else
      out.emplace(kv.key(), filtered(value));
  }
  return out;
}

Value password_filter(const Value& data) { return filtered(data); }

}  // namespace sorvak
