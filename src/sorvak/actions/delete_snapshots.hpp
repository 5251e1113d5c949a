// The delete_snapshots action: deletes every snapshot left in its list, one request per
// snapshot, in the order the cluster listed them. A delete the cluster refuses because another
// snapshot operation is running is tried again after `retry_interval` seconds, up to
// `retry_count` more times (the transport leaves that refusal to this action, so the count is
// exactly the operator's); a snapshot someone else deleted is passed over; any other failure
// ends the action at once.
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
  // Whether the repository still lists `snapshot`: the read-back after an unclear delete.
  bool still_listed(const std::string& snapshot);

  SnapshotList& snapshot_list_;
  ClientPtr client_;
  std::string repository_;
  int64_t retry_interval_;
  int64_t retry_count_;
  Logger loggit_;
  WaitClock clock_;
};

}  // namespace sorvak
