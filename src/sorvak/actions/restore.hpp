// The restore action: restores indices from one snapshot of the repository (the one named, or
// the most recent left in the list), optionally renamed and with extra index settings, waits
// for their recovery, and then checks that every index it expected exists.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/regex.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvak {

// The restore action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& restore_descriptor();

class SnapshotList;

class Restore : public Action {
 public:
  // Fixes the snapshot, the indices, the request and the expected index names. Fails with
  // InvalidTypeError (no list, or a replacement without a pattern), NoSnapshots (empty list),
  // MissingKeyError (a name the repository does not hold) or SorvakException (a snapshot that
  // cannot be restored in its state).
  Restore(SnapshotList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

  // Checks that every expected index exists; FailedRestore names those that do not.
  void report_state();

  const std::vector<std::string>& expected_output() const { return expected_output_; }

 private:
  // Whether the cluster has taken this restore on: one of the expected indices recovers from
  // this snapshot. Asked when the answer to the restore request was lost.
  bool restore_began();
  // `index` under the configured renaming.
  std::string renamed(const std::string& index) const;

  SnapshotList& snapshot_list_;
  ClientPtr client_;
  std::string repository_;
  std::string name_;
  std::vector<std::string> indices_;
  // The indices of the snapshot that `indices_` names, and how many the snapshot holds: what
  // the selection limits judge.
  std::vector<std::string> restored_;
  size_t in_snapshot_count_ = 0;
  bool wfc_;
  int64_t wait_interval_;
  int64_t max_wait_;
  std::string rename_pattern_;
  std::string rename_replacement_;
  std::string local_rename_replacement_;
  std::optional<Regex> rename_regex_;  // compiled once, when renaming
  bool skip_repo_fs_check_;
  bool include_aliases_;
  bool ignore_unavailable_;
  bool include_global_state_;
  bool partial_;
  std::optional<Object> index_settings_;
  Object body_;
  std::vector<std::string> expected_output_;
  Logger loggit_;
  WaitClock clock_;
};

}  // namespace sorvak
