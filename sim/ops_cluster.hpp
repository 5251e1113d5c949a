// What the cluster-level operation files share: the operations that live in files of their
// own, for the route table of ops_cluster.cpp, and the node entry they all show.
#pragma once

#include "api.hpp"

namespace sim {

Value cat_indices(Call& call);
Value cluster_health(Call& call);
Value cluster_state(Call& call);

// A node as nodes info and the cluster state show it: name, addresses, version, roles, attributes.
Object node_identity(const Cluster& cluster, const Node& node);

}  // namespace sim
