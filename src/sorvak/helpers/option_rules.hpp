// What an action's options must say before the action can be built: the rules that need no
// cluster. The validation of the action file and the actions themselves read the same rules,
// so `--validate` refuses exactly what a run would refuse before it asks the cluster anything.
#pragma once

#include "sorvak/core/options.hpp"
#include "sorvak/core/value.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace sorvak {

// Checks the validated options of `action`; fails with ConfigurationError (or the error kind
// the action itself would raise) and the action's own words. `refused_option`, when given,
// names the option a refusal is about, for the refusal to point at it in the file.
void check_action_options(std::string_view action, const Options& options,
                          std::string_view* refused_option = nullptr);

// A name an action will give an index (`create_index`, `new_index`, ...), after its date
// directives are rendered; date math ("<logs-{now/d}>") is checked outside its braces.
// `element` names the option in the refusal.
void check_index_name(std::string_view element, std::string_view name);
// The same for an alias name: the characters of an index name; letter case is the cluster's.
void check_alias_name(std::string_view element, std::string_view name);
// The same for a snapshot name.
void check_snapshot_name(std::string_view element, std::string_view name);

// The `index_settings` block of the action of that name: one mapping under "index".
Object index_settings_block(const Options& opts);

// The cluster setting that `cluster_routing` writes; fails with InvalidValueError for a
// setting, routing type or value the cluster does not have.
Object routing_setting(const Options& opts);

// The cluster's rename replacement ("$1", "${name}") in the form of the program's own
// substitution, so that the names expected afterwards are the names the cluster makes.
std::string local_replacement(const std::string& replacement, size_t groups);

}  // namespace sorvak
