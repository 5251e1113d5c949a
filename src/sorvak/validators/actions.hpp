// The schemas of the action file's frame: the root, an action's name, and the keys one action
// may hold.
#pragma once

#include "sorvak/core/schema_check.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <string>

namespace sorvak {

// "action must be one of ['alias', 'allocation', ...]" with every action name, sorted.
std::string action_name_message(const ActionCatalogue& actions);

// A mapping with the one required key `actions`, whose value is a mapping.
schema::Schema root();

// A mapping whose `action` is one of the catalogue's names; other keys are not looked at.
schema::Schema valid_action(const ActionCatalogue& actions);

// The keys one action of this name may hold, with the defaults of `description`, `options`
// and `filters`. `add` and `remove` belong to the action built on alias lists only, which takes
// its filters in those blocks; an action built on the client alone takes no filters.
schema::Schema structure(const ActionDescriptor& action);

}  // namespace sorvak
