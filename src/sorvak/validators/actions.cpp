#include "sorvak/validators/actions.hpp"

#include "sorvak/defaults/settings.hpp"

namespace sorvak {

using namespace schema;

std::string action_name_message() {
  return "action must be one of " + literal(all_actions());
}

Schema root() { return mapping({required("actions", mapping())}); }

Schema valid_action() {
  Schema name = custom("one of the action names", [](const Value& value) {
    if (!value.is_string() || !is_action(value.get_string()))
      throw Invalid(action_name_message() +
                    (value.is_string() ? did_you_mean(value.get_string(), all_actions(), true)
                                       : ""));
    return value;
  });
  return mapping({required("action", name)}).allow_extra();
}

Schema structure(std::string_view action) {
  std::vector<Key> keys = {
      required("action", text()),
      optional("description", text(), "No description given"),
      optional("options", mapping(), default_options()),
  };
  if (action == "alias") {
    keys.push_back(optional("add", mapping()));
    keys.push_back(optional("remove", mapping()));
  } else if (action != "cluster_routing" && action != "create_index" && action != "rollover") {
    keys.push_back(optional("filters", sequence(), default_filters()));
  }
  return mapping(std::move(keys));
}

}  // namespace sorvak
