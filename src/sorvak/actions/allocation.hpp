// The allocation action: sets one shard-allocation filter on every open index left in its
// list, chunk by chunk, so that their shards move to (require, include) or away from (exclude)
// the nodes carrying a node attribute value. It can wait after each chunk until no shard of the
// cluster is relocating any more.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

namespace sorvak {

// The allocation action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& allocation_descriptor();

class IndexList;

class Allocation : public Action {
 public:
  // Reads its options through allocation_descriptor(); a null `value` is sent as null.
  // `clock` paces the waits.
  Allocation(IndexList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  IndexList& index_list_;
  ClientPtr client_;
  Object settings_;  // {"index.routing.allocation.<type>.<key>": value}
  bool wfc_;
  int64_t wait_interval_;
  int64_t max_wait_;
  WaitClock clock_;
  Logger loggit_;
};

}  // namespace sorvak
