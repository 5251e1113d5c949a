// Small helpers over documents that every layer shares: pruning empty values, sequences of
// one, and the copy of a document that log lines may show (its secrets masked).
#pragma once

#include "sorvak/core/value.hpp"

#include <string_view>

namespace sorvak {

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
