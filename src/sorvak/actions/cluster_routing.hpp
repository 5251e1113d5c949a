// The cluster_routing action: switches cluster-wide shard allocation or rebalancing between
// "all", "primaries", "new_primaries" / "replicas" and "none", as a transient cluster setting,
// and can wait until no shard is relocating any more. It works on the cluster as a whole: no
// index list, no filters.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>

namespace sorvak {

// The cluster_routing action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& cluster_routing_descriptor();

class ClusterRouting : public Action {
 public:
  // Reads its options through cluster_routing_descriptor(); a bad combination of routing
  // type, setting and value fails with InvalidValueError before anything is sent. `clock`
  // paces the wait.
  ClusterRouting(ClientPtr client, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  ClientPtr client_;
  Object settings_;  // {"cluster.routing.<routing_type>.<setting>": value}
  bool wfc_;
  int64_t wait_interval_;
  int64_t max_wait_;
  WaitClock clock_;
  Logger loggit_;
};

}  // namespace sorvak
