/*
 * Builds the schemas of an action file's frame. valid_action checks only the action's name against
 * the catalogue and lets every other key through. structure then fixes which keys an action of a
 * given descriptor may hold.
 */
#include "sorvak/validators/actions.hpp"

#include "sorvak/defaults/settings.hpp"

namespace sorvak {

using namespace schema;

std::string action_name_message(const ActionCatalogue& actions) {
  return "action must be one of " + literal(actions.names());
}

Schema root() { return mapping({required("actions", mapping())}); }

Schema valid_action(const ActionCatalogue& actions) {
  // The check captures the catalogue by reference, so the catalogue must outlive the returned
  // schema.
  Schema name = custom("one of the action names", [&actions](const Value& value) {
    // A value that is not a string gets the list of names but no suggestion.
    if (!value.is_string() || !actions.find(value.get_string()))
      throw Invalid(action_name_message(actions) +
                    (value.is_string() ? did_you_mean(value.get_string(), actions.names(), true)
                                       : ""));
    return value;
  });
  return mapping({required("action", name)}).allow_extra();
}

Schema structure(const ActionDescriptor& action) {
  std::vector<Key> keys = {
      required("action", text()),
      optional("description", text(), "No description given"),
      optional("options", mapping(), default_options()),
  };
  // The alias action gets `add` and `remove` without defaults and no `filters`; a client-only
  // action gets none of the three.
  if (action.input == ActionInput::alias_lists) {
    keys.push_back(optional("add", mapping()));
    keys.push_back(optional("remove", mapping()));
  } else if (action.takes_filters()) {
    keys.push_back(optional("filters", sequence(), default_filters()));
  }
  return mapping(std::move(keys));
}

}  // namespace sorvak
