// The schema of each action's options block: the six run-control options followed by the
// options of the action itself.
#pragma once

#include "sorvak/core/schema_check.hpp"

#include <string_view>
#include <vector>

namespace sorvak {

// The options of the action itself, in schema order; empty for a name outside the actions.
std::vector<schema::Key> action_specific(std::string_view action);

// Whether `action` acts on a list of indices or snapshots, and so takes the selection limits
// max_selected and max_selected_percent.
bool works_on_a_list(std::string_view action);

// The mapping schema of the action's options: run-control options (with the action's own
// `timeout_override` default), the action's options and, for an action on a list, the
// selection limits; any other key is refused.
schema::Schema get_schema(std::string_view action);

}  // namespace sorvak
