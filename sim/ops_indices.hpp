// What the index operations share between their files: reading create-style bodies, making
// an index from one, and the rollover and shrink operations that the index routes name.
#pragma once

#include "api.hpp"

#include <map>
#include <string>

namespace sim {

// The "index.*" settings of a settings body (nested or dotted, bare or under "settings").
std::map<std::string, Value> index_settings_body(const Value& body);
// A count setting of at least `minimum`; a 400 naming the setting otherwise.
int parse_count(const std::string& key, const Value& value, int minimum);
// Checks an "aliases" body for an index before anything is created.
void validate_alias_body(Cluster& cluster, const std::string& index_name, const Value& aliases);
void add_alias_body(Cluster& cluster, Index& index, const Value& aliases);
// Creates an index from a create-style body (settings, mappings, aliases) after validation.
Index& create_index(Cluster& cluster, const std::string& name, const std::string& provided, const Value& body);

Value indices_rollover(Call& call);
Value indices_shrink(Call& call);

}  // namespace sim
