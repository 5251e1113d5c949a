// The check of a whole action file before anything runs: structure, each action's name,
// options and filters, with defaults filled in and values converted. Part of the testers
// family of helpers; kept in its own file because it is the one piece that knows the schemas.
#pragma once

#include "sorvak/core/text_positions.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <string_view>

namespace sorvak {

// The action file's content as read, checked and completed: the one key `actions`, mapping
// each ID to `action`, `description`, `options` and `filters` (or, for `alias`, those of
// `add` and `remove` that are present, each reduced to its checked `filters`). A check that
// fails raises FailedValidation naming what was tested and where; a filter without
// `filtertype` and a filter that does not fit its action raise ConfigurationError. With the
// `positions` the file was read with, every refusal ends with " (line L, column C)" of the
// element at fault (of the mapping that lacks it, for a missing key). `actions` are the actions
// the file may name, with their options.
Value validate_actions(const ActionCatalogue& actions, const Value& data,
                       const Positions* positions = nullptr);

// The compatibility check: snapshot actions accept the snapshot filtertypes, every other
// action the index filtertypes. Gives `filters` unchanged, or fails with ConfigurationError
// '"state" filtertype is not compatible with action "delete_indices"' for the first misfit.
const Value& validate_filters(const ActionDescriptor& action, const Value& filters);

}  // namespace sorvak
