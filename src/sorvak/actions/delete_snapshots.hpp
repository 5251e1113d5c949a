// The delete_snapshots action: deletes every snapshot left in its list, one request per
// snapshot, in the order the cluster listed them. A delete the cluster refuses because another
// snapshot operation is running is tried again after `retry_interval` seconds, up to
// `retry_count` more times; a 404 saying the snapshot is missing counts as deleted; an answer
// lost on the way is settled by asking the repository; any other failure ends the action at
// once. The repository is listed once more at the end to confirm the deletes.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvak {

class SnapshotList;

class DeleteSnapshots : public Action {
 public:
  // `clock` paces the retries (its sleep only).
  DeleteSnapshots(SnapshotList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  // One snapshot, with the retries a running snapshot operation earns.
  void delete_one(const std::string& snapshot);
  bool still_listed(const std::string& snapshot);
  // Lists the repository once more and fails when a deleted snapshot is still in it.
  void confirm_deleted(const std::vector<std::string>& names);

  SnapshotList& snapshot_list_;
  ClientPtr client_;
  std::string repository_;
  int64_t retry_interval_;
  int64_t retry_count_;
  Logger loggit_;
  WaitClock clock_;
};

}  // namespace sorvak
