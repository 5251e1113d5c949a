// The element list of each filtertype, besides `filtertype` itself: one builder per
// filtertype, taking the action name and the filter as written (null elements already
// removed). The age-based filtertypes (age, count, period, space) derive their date elements
// from the action's kind and the filter's own `source` and `use_age`.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/value.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace sorvak::filtertypes {

using Elements = std::vector<schema::Key>;

Elements age(std::string_view action, const Object& config);
Elements alias(std::string_view action, const Object& config);
Elements allocated(std::string_view action, const Object& config);
Elements closed(std::string_view action, const Object& config);
Elements count(std::string_view action, const Object& config);
Elements data_stream(std::string_view action, const Object& config);
Elements empty(std::string_view action, const Object& config);
Elements forcemerged(std::string_view action, const Object& config);
Elements ilm(std::string_view action, const Object& config);
Elements lumaro(std::string_view action, const Object& config);
Elements none(std::string_view action, const Object& config);
Elements opened(std::string_view action, const Object& config);
Elements pattern(std::string_view action, const Object& config);
Elements period(std::string_view action, const Object& config);
Elements shards(std::string_view action, const Object& config);
Elements size(std::string_view action, const Object& config);
Elements space(std::string_view action, const Object& config);
Elements state(std::string_view action, const Object& config);

// The elements of `filtertype` for this action and filter; nullopt for an unknown filtertype.
std::optional<Elements> elements_of(std::string_view filtertype, std::string_view action,
                                    const Object& config);

}  // namespace sorvak::filtertypes
