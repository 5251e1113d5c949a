// The snapshot action: copies every index left in its list into one new snapshot, starting it
// without blocking, then (by default) waiting for it and judging its final state. Only state
// SUCCESS counts as success.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace sorvak {

// The snapshot action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& snapshot_descriptor();

class IndexList;

class Snapshot : public Action {
 public:
  // Renders the snapshot name once, here, so that a dry run shows the name a real run at the
  // same moment would use. Fails with InvalidTypeError (no list), NoIndices (empty list),
  // ActionError (repository unknown to the cluster) or MissingArgument (no repository or name).
  Snapshot(IndexList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

  // Reads the snapshot's state from the cluster and keeps it.
  std::string get_state();
  // Fails with FailedSnapshot for any state but SUCCESS. Success is not logged again here:
  // the wait that came first has said so. `known` is the state that wait read last; without
  // it the state is read from the cluster.
  void report_state(std::optional<std::string> known = std::nullopt);

  const std::string& name() const { return name_; }

 private:
  // Whether the repository holds a snapshot of this name, finished or not.
  bool exists();

  IndexList& index_list_;
  ClientPtr client_;
  std::string repository_;
  std::string name_;
  bool ignore_unavailable_;
  bool include_global_state_;
  bool partial_;
  bool wait_for_completion_;
  int64_t wait_interval_;
  int64_t max_wait_;
  bool skip_repo_fs_check_;
  std::optional<std::string> state_;
  std::string indices_;  // sorted and comma-joined, as the request carries them
  Object settings_;      // what the dry run shows
  Logger loggit_;
  WaitClock clock_;
};

}  // namespace sorvak
