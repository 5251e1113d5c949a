// The delete_snapshots action: deletes every snapshot left in its list, in the order the
// cluster listed them, one request per chunk of about 3 KB of comma-joined names. A delete the
// cluster refuses because another snapshot operation is running is tried again after
// `retry_interval` seconds, up to `retry_count` more times (the transport leaves that refusal
// to this action, so the count is exactly the operator's); a snapshot someone else deleted is
// passed over. When a chunk fails otherwise, the repository is asked which of its snapshots are
// left and those are deleted one at a time, so the first snapshot that cannot be deleted ends
// the action: those before it stay deleted, later ones are not attempted.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace sorvak {

// The delete_snapshots action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& delete_snapshots_descriptor();

class SnapshotList;

class DeleteSnapshots : public Action {
 public:
  // `clock` paces the retries (its sleep only).
  DeleteSnapshots(SnapshotList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  // The rules one snapshot at a time goes by; the fall-back of a chunk that failed.
  ChunkChange one_at_a_time();
  // One chunk in one request; after a failure, what is left of it one snapshot at a time.
  // Adds what was deleted to `tally` and throws the failure that ends the action.
  void delete_chunk(const Names& chunk, const ChunkChange& one_by_one, ChunkTally& tally);
  // One request for `snapshots`, with the retries a running snapshot operation earns.
  void delete_names(const Names& snapshots);
  // Which of `snapshots` the repository still lists, in list order (one request).
  Names still_listed(const Names& snapshots);

  SnapshotList& snapshot_list_;
  ClientPtr client_;
  std::string repository_;
  int64_t retry_interval_;
  int64_t retry_count_;
  Logger loggit_;
  WaitClock clock_;
};

}  // namespace sorvak
