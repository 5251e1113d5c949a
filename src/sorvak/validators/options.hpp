// The schema of each action's options block: the options every action takes, followed by the
// options of the action's own table and, for an action on a list, the selection limits.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <vector>

namespace sorvak {

// The run-control options of every action, with the action's own `timeout_override` default.
std::vector<ActionOption> common_options(const ActionDescriptor& action);

// The selection limits of every action that works on a list.
std::vector<ActionOption> selection_limits();

// Every option the action takes, in schema order: common, its own, then the selection limits
// when it works on a list.
std::vector<ActionOption> all_options(const ActionDescriptor& action);

// The mapping schema of the action's options; any key outside all_options is refused.
schema::Schema get_schema(const ActionDescriptor& action);

}  // namespace sorvak
