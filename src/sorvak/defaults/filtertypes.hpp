// The element list of each filtertype, besides `filtertype` itself, as the vocabulary's table
// gives it for one list (indices or snapshots) and one filter as written (null elements
// already removed). The age-based filtertypes (age, count, period, space) derive their date
// elements from the list and the filter's own `source` and `use_age`.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/defaults/filter_vocabulary.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace sorvak::filtertypes {

using Elements = std::vector<schema::Key>;

// The elements of `filtertype` in a filter of the index or the snapshot list (`list`), for
// this filter as written; nullopt for an unknown filtertype.
std::optional<Elements> elements_of(std::string_view filtertype, Lists list, const Object& config);

}  // namespace sorvak::filtertypes
