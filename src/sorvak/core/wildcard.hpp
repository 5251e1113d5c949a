// Name patterns as the cluster writes them: `*` stands for any run of characters (none
// included), every other character for itself.
#pragma once

#include <string_view>

namespace sorvak {

// Whether `text` matches `pattern`. Linear in practice: one step back to the latest star,
// never an exponential search.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace sorvak
