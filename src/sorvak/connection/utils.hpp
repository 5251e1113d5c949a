// Small helpers of the client builder, shared with the actions that build a second client.
#pragma once

#include "sorvak/core/documents.hpp"
#include "sorvak/core/value.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// The URL in the form scheme://host:port. The scheme must be http or https (letter case is
// ignored and written in lower case, as is the host); a missing port becomes the scheme's
// own (80 or 443); one trailing "/" is dropped. Anything else fails with ConfigurationError
// "URL Schema invalid for {url}".
std::string verify_url_schema(std::string_view url);

// Every address of `hosts` (one text or a sequence of them) through verify_url_schema; an
// address that is not a text fails with ConfigurationError "Host address is not a text: ...".
std::vector<std::string> verify_hosts(const Value& hosts);

}  // namespace sorvak
