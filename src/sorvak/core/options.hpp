// Typed, read-only access to a validated options mapping. Null counts as absent.
#pragma once

#include "sorvak/core/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

class Options {
 public:
  Options() = default;
  explicit Options(Object options) : options_(std::move(options)) {}

  const Object& raw() const { return options_; }
  // The value of `key`, or nullptr when absent or null.
  const Value* get(std::string_view key) const;
  bool has(std::string_view key) const { return get(key) != nullptr; }

  bool get_bool(std::string_view key, bool fallback) const;
  int64_t get_int(std::string_view key, int64_t fallback) const;
  double get_double(std::string_view key, double fallback) const;
  std::string get_string(std::string_view key, std::string_view fallback) const;
  std::optional<int64_t> opt_int(std::string_view key) const;
  std::optional<double> opt_double(std::string_view key) const;
  std::optional<std::string> opt_string(std::string_view key) const;
  // A sequence of texts; a single text becomes a sequence of one.
  std::vector<std::string> get_strings(std::string_view key) const;
  // The value itself, null when absent.
  Value get_value(std::string_view key) const;

  // A whole number only (no fraction, no text); anything else fails with InvalidTypeError
  // "Incorrect type for "{key}": {kind}. Should be integer value."
  int64_t whole_number(std::string_view key, int64_t fallback) const;

  // Fail with MissingArgument(message) when absent.
  int64_t required_int(std::string_view key, std::string_view message) const;
  std::string required_string(std::string_view key, std::string_view message) const;

 private:
  Object options_;
};

}  // namespace sorvak
