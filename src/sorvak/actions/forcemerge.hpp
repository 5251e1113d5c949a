// The forcemerge action: merges the segments of each selected open index down to a target
// count per shard, one index at a time, with an optional pause after each. Indices already
// merged that far are left out, so a repeated run costs the cluster nothing.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace sorvak {

// The forcemerge action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& forcemerge_descriptor();

class IndexList;

class ForceMerge : public Action {
 public:
  // The pause after each merge; a fraction of a second is kept.
  using Pause = std::function<void(double seconds)>;

  // Reads its options through forcemerge_descriptor() (`max_num_segments` not 0). An empty
  // `pause` really sleeps. A clock that reports progress shows, while each index merges,
  // which one of how many it is and the time since the first merge began.
  ForceMerge(IndexList& list, const Options& opts, Pause pause = {});
  ForceMerge(IndexList& list, const Options& opts, WaitClock clock, Pause pause = {});

  void do_dry_run() override;
  void do_action() override;

 private:
  void merge(const std::string& index);
  // Whether every shard copy of `index` holds at most max_num_segments segments now (an index
  // that no longer exists needs no merge): the read-back after a merge of unclear outcome.
  bool merged_far_enough(const std::string& index);

  IndexList& index_list_;
  ClientPtr client_;
  int64_t max_num_segments_;
  double delay_;
  Pause pause_;
  WaitClock clock_;
  Logger loggit_;
};

}  // namespace sorvak
