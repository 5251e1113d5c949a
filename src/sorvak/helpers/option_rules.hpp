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

// Each action's table names its checks (`ActionDescriptor::check_options`); they are written
// beside the action and built from these. A check fails with ConfigurationError (or the error
// kind the action itself would raise) in the action's own words, and keeps `about` on the
// option it checks, so that a refusal can point at it in the file.

// A `search_pattern` that, when written, must not be empty: an empty pattern lists every index.
void check_search_pattern(const Options& opts, std::string_view& about);

// A name an action will give an index (`create_index`, `new_index`, ...), after its date
// directives are rendered; date math ("<logs-{now/d}>") is checked outside its braces.
// `element` names the option in the refusal.
void check_index_name(std::string_view element, std::string_view name);
// The same for an alias name: the characters of an index name; letter case is the cluster's.
void check_alias_name(std::string_view element, std::string_view name);
// The same for a snapshot name.
void check_snapshot_name(std::string_view element, std::string_view name);
// The same for a part of an index name that does not begin it (a suffix).
void check_index_name_part(std::string_view element, std::string_view part);

// The `index_settings` block of the action of that name: one mapping under "index".
Object index_settings_block(const Options& opts);

// The cluster setting that `cluster_routing` writes; fails with InvalidValueError for a
// setting, routing type or value the cluster does not have.
Object routing_setting(const Options& opts);

// The cluster's rename replacement ("$1", "${name}") in the form of the program's own
// substitution, so that the names expected afterwards are the names the cluster makes.
std::string local_replacement(const std::string& replacement, size_t groups);

}  // namespace sorvak
