// The replicas action: sets the number of replica copies per shard of every open index left in
// its list, chunk by chunk. It can wait after each chunk until the cluster is green again,
// except with a count of 0, where there is nothing to build.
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

// The replicas action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& replicas_descriptor();

class IndexList;

class Replicas : public Action {
 public:
  // Reads its options through replicas_descriptor() (0 is a count). `clock` paces the waits.
  Replicas(IndexList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  IndexList& index_list_;
  ClientPtr client_;
  int64_t count_;
  bool wfc_;
  int64_t wait_interval_;
  int64_t max_wait_;
  WaitClock clock_;
  Logger loggit_;
};

}  // namespace sorvak
