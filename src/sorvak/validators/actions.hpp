// The schemas of the action file's frame: the root, an action's name, and the keys one action
// may hold.
#pragma once

#include "sorvak/core/schema_check.hpp"

#include <string>
#include <string_view>

namespace sorvak {

// "action must be one of ['alias', 'allocation', ...]" with every action name, sorted.
std::string action_name_message();

// A mapping with the one required key `actions`, whose value is a mapping.
schema::Schema root();

// A mapping whose `action` is one of the action names; other keys are not looked at.
schema::Schema valid_action();

// The keys one action of this name may hold, with the defaults of `description`, `options`
// and `filters`. `add` and `remove` belong to `alias` only; `cluster_routing`, `create_index`
// and `rollover` take no filters, and `alias` takes its filters in its blocks.
schema::Schema structure(std::string_view action);

}  // namespace sorvak
