// The element list of each filtertype, besides `filtertype` itself, as the vocabulary's table
// gives it for one action and one filter as written (null elements already removed). The
// age-based filtertypes (age, count, period, space) derive their date elements from the
// action's kind and the filter's own `source` and `use_age`.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/value.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace sorvak::filtertypes {

using Elements = std::vector<schema::Key>;

// The elements of `filtertype` for this action and filter; nullopt for an unknown filtertype.
std::optional<Elements> elements_of(std::string_view filtertype, std::string_view action,
                                    const Object& config);

}  // namespace sorvak::filtertypes
