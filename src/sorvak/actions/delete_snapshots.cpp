#include "sorvak/actions/delete_snapshots.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

SnapshotList& checked(SnapshotList& list) {
  verify_snapshot_list(&list);
  return list;
}

// The cluster refuses a delete while another snapshot operation runs; that passes, so the
// delete is worth another try. Its status differs between versions; its type does not.
bool blocked_by_running_operation(const std::exception& err) {
  const auto* api = dynamic_cast<const ClusterApiError*>(&err);
  return api && api->error() == "concurrent_snapshot_execution_exception";
}

}  // namespace

DeleteSnapshots::DeleteSnapshots(SnapshotList& list, const Options& opts, WaitClock clock)
    : snapshot_list_(checked(list)),
      client_(list.client()),
      repository_(list.repository()),
      retry_interval_(opts.get_int("retry_interval", 120)),
      retry_count_(opts.get_int("retry_count", 3)),
      loggit_(get_logger("sorvak.actions.delete_snapshots")),
      clock_(std::move(clock)) {}

void DeleteSnapshots::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  const Value arguments(Object{{"repository", repository_},
                               {"retry_interval", retry_interval_},
                               {"retry_count", retry_count_}});
  const std::string shown = literal(arguments);
  for (const auto& snapshot : snapshot_list_.snapshots())
    loggit_->info("DRY-RUN: delete_snapshot: {} with arguments: {}", snapshot, shown);
}

void DeleteSnapshots::do_action() {
  snapshot_list_.empty_list_check();
  const std::vector<std::string> names = snapshot_list_.snapshots();
  loggit_->info("Deleting {} selected snapshots: {}", names.size(), literal(names));
  size_t deleted = 0;
  try {
    for (const auto& snapshot : names) {
      loggit_->info("Deleting snapshot {}...", snapshot);
      delete_one(snapshot);
      ++deleted;
    }
  } catch (const std::exception& err) {
    report_failure(err, fmt::format("{} of {} selected snapshots were deleted before the failure",
                                    deleted, names.size()));
  }
}

void DeleteSnapshots::delete_one(const std::string& snapshot) {
  for (int64_t retry = 1;; ++retry) {
    try {
      client_->snapshot().delete_({{"repository", repository_}, {"snapshot", snapshot}});
      return;
    } catch (const std::exception& err) {
      if (!blocked_by_running_operation(err)) throw;
      if (retry > retry_count_) {
        loggit_->error("Snapshot {} could not be deleted: another snapshot operation was still "
                       "running after {} retries.",
                       snapshot, retry_count_);
        throw;
      }
      loggit_->info("Snapshot {} cannot be deleted while another snapshot operation is running. "
                    "Retry {} of {} in {} seconds.",
                    snapshot, retry, retry_count_, retry_interval_);
      clock_.sleep(retry_interval_);
    }
  }
}

}  // namespace sorvak
