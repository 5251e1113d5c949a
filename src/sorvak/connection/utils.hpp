// Small helpers of the client builder, shared with the actions that build a second client.
#pragma once

#include "sorvak/core/value.hpp"

#include <string>
#include <string_view>
#include <vector>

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

// The URL in the form scheme://host:port. The scheme must be http or https (letter case is
// ignored and written in lower case, as is the host); a missing port becomes the scheme's
// own (80 or 443); one trailing "/" is dropped. Anything else fails with ConfigurationError
// "URL Schema invalid for {url}".
std::string verify_url_schema(std::string_view url);

// Every address of `hosts` (one text or a sequence of them) through verify_url_schema; an
// address that is not a text fails with ConfigurationError "Host address is not a text: ...".
std::vector<std::string> verify_hosts(const Value& hosts);

}  // namespace sorvak
