// Read-only cluster lookups shared by several parts of the program, and two text helpers.
// Each lookup makes one request unless said otherwise.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// The exclusions that keep the cluster's own system indices out of every index listing:
// eight "-.<family>*" elements joined with ",".
std::string_view system_index_exclusions();

// 512 gives 512.0B, 1536 gives 1.5KB, 1073741824 gives 1.0GB.
std::string byte_size(double num, std::string_view suffix = "B");

// A backslash before every "." (an index name as one step of a filter_path).
std::string escape_dots(std::string_view text);

// For each alias: remove it from `old_index`, then add it to `new_index` (the `actions` of
// indices.update_aliases).
Array get_alias_actions(std::string_view old_index, std::string_view new_index,
                        const Object& aliases);

// "data_hot", "data_warm", "data_cold", "data_frozen" -> whether some node has that role.
std::map<std::string, bool> get_data_tiers(ClusterClient& client);

// The index names matching `search_pattern` (system indices excluded), in answer order.
// Fails with FailedExecution "Failed to get indices. Error: ...".
std::vector<std::string> get_indices(ClusterClient& client, std::string_view search_pattern = "*",
                                     bool include_hidden = false);

// The same listing with the open/closed state each row carries.
struct IndexListing {
  std::vector<std::string> names;
  std::vector<std::string> closed;  // the names listed as "close"
  bool all_states = true;           // false when a row said neither "open" nor "close"
};
IndexListing list_indices(ClusterClient& client, std::string_view search_pattern = "*",
                          bool include_hidden = false);

// The repository answer (name -> type and settings); an empty name asks for all. Transport
// and not-found failures give SorvakException "Unable to get repository ...".
Object get_repository(ClusterClient& client, std::string_view repository = "");

// Every snapshot record of a repository (all pages). An empty name fails with
// MissingArgument; transport and not-found failures give FailedExecution.
Array get_snapshot_data(ClusterClient& client, std::string_view repository);

// The `_tier_preference` value for mounting at `target_tier`, coldest tier first.
std::string get_tier_preference(ClusterClient& client,
                                std::string_view target_tier = "data_frozen");

// The write index of an alias; nullopt when an alias over several indices has none flagged.
std::optional<std::string> get_write_index(ClusterClient& client, std::string_view alias);

// Store size in bytes of an index: `kind` "total" (with replicas) or "primaries".
int64_t index_size(ClusterClient& client, std::string_view index,
                   std::string_view kind = "total");

// The index-level settings ("settings") or the aliases mapping ("alias") of one index. Every
// failure is logged at ERROR and raised; an index without aliases gives an empty mapping.
Object meta_getter(ClusterClient& client, std::string_view index, std::string_view kind);

std::optional<std::string> name_to_node_id(ClusterClient& client, std::string_view name);
std::optional<std::string> node_id_to_name(ClusterClient& client, std::string_view node_id);
std::vector<std::string> node_roles(ClusterClient& client, std::string_view node_id);

}  // namespace sorvak
