// Read requests over many index names that survive a cluster (or a proxy in front of it)
// refusing the request as too large, and the one question every changing action asks after
// its change: which of these names still exist?
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <functional>
#include <string>
#include <vector>

namespace sorvak {

// One read request for some names, giving a mapping keyed by index name.
using SliceAsk = std::function<Object(const std::vector<std::string>& names)>;

// Asks for the names in slices of 10 and merges the answers.
Object ask_in_slices(const std::vector<std::string>& names, const SliceAsk& ask,
                     const Logger& log);

// Asks for all the names at once, and again in slices of 10 when the cluster finds the request
// too large.
Object ask_whole_or_sliced(const std::vector<std::string>& names, const SliceAsk& ask,
                           const Logger& log);

// The names of `names` that exist as indices right now, hidden and closed ones included, in
// the order given. One settings request for the whole list (sliced when refused as too large);
// a name the cluster reports as missing, instead of leaving it out, counts as gone.
std::vector<std::string> existing_indices(ClusterClient& client,
                                          const std::vector<std::string>& names,
                                          const Logger& log);

// The open/closed state ("open", "close") of each name of `names` that exists right now, keyed
// by name; names that do not exist are left out.
Object index_states(ClusterClient& client, const std::vector<std::string>& names,
                    const Logger& log);

// The settings of each name of `names` that exists right now, keyed by name, each a mapping of
// dotted setting names ("index.number_of_replicas") to their values as the cluster gives them.
Object flat_settings_of(ClusterClient& client, const std::vector<std::string>& names,
                        const Logger& log);

}  // namespace sorvak
