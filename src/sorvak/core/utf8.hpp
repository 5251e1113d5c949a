// UTF-8 checks for text that comes from files, the environment or the cluster and goes into
// documents and log lines that promise UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// The offset of the first byte that does not begin a well-formed UTF-8 sequence (overlong
// forms, surrogates and code points above U+10FFFF count as ill-formed), or nullopt when all
// of `text` is well-formed.
std::optional<size_t> first_invalid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one replacement per maximal
// ill-formed subpart, so nothing invalid is ever copied through.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace sorvak
