// Small helpers over documents that every layer shares: reading a value that may be absent,
// pruning empty values, sequences of one, and the copy of a document that log lines may show
// (its secrets masked).
#pragma once

#include "sorvak/core/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// Reading a value that may be absent (what find_path or if_contains gives): the text of a
// value, or `fallback` when it is missing or null.
std::string text_or(const Value* value, std::string_view fallback);
// A whole number held as one (signed, or unsigned within the signed range), else nullopt.
std::optional<int64_t> whole_number(const Value* value);
// Any number, as a double, else nullopt.
std::optional<double> any_number(const Value* value);

// A copy of `mapping` without its null values (one level; nested mappings are kept as they are).
Object prune_nones(const Object& mapping);

// A sequence stays as it is; any other value becomes a sequence of one.
Array ensure_list(const Value& value);

// A copy of `data` for log lines: the values of the keys that carry secrets (password,
// api_key, api_token, token, bearer_auth) are masked at any depth, also inside sequences.
// A secret key holding a mapping or sequence is searched further rather than masked whole,
// so `api_key: {id: ..., api_key: ...}` still shows its id.
Value password_filter(const Value& data);
Object password_filter(const Object& data);

// What password_filter writes in place of a secret.
inline constexpr std::string_view REDACTED = "REDACTED";

}  // namespace sorvak
