// The schema of each action's options block: the six run-control options followed by the
// options of the action itself.
#pragma once

#include "sorvak/connection/schema_check.hpp"

#include <string_view>
#include <vector>

namespace sorvak {

// The options of the action itself, in schema order; empty for a name outside the actions.
std::vector<schema::Key> action_specific(std::string_view action);

// The mapping schema of the action's options: run-control options (with the action's own
// `timeout_override` default) and the action's options; any other key is refused.
schema::Schema get_schema(std::string_view action);

}  // namespace sorvak
