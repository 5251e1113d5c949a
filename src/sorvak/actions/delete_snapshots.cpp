#include "sorvak/actions/delete_snapshots.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <fmt/format.h>

#include <algorithm>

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

// A 404 means "already gone" only when it says this snapshot is missing; a missing
// repository, or a 404 from something in between, leaves the snapshot where it was.
bool snapshot_missing(const std::exception& err) {
  const auto* missing = dynamic_cast<const ClusterNotFoundError*>(&err);
  return missing && missing->error() == "snapshot_missing_exception";
}

// No answer, or a gateway's 502 or 504: the delete may have been carried out all the same.
bool outcome_unknown(const std::exception& err) {
  if (const auto* transport = dynamic_cast<const ClusterTransportError*>(&err))
    return !transport->too_large();
  const auto* api = dynamic_cast<const ClusterApiError*>(&err);
  return api && (api->status() == 502 || api->status() == 504);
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
  confirm_deleted(names);
}

// An acknowledged delete is believed once the repository stops listing the snapshot: the
// client takes a 404 to a resent DELETE as done, whatever the 404 names.
void DeleteSnapshots::confirm_deleted(const std::vector<std::string>& names) {
  Array listed;
  try {
    listed = get_snapshot_data(*client_, repository_);
  } catch (const std::exception& err) {
    report_failure(err, fmt::format("the deletes of {} selected snapshots were answered, but the "
                                    "repository could not be listed to confirm them",
                                    names.size()));
  }
  std::vector<std::string> left;
  for (const auto& record : listed) {
    const Value* name = find_path(record, {"snapshot"});
    if (name && name->is_string() &&
        std::find(names.begin(), names.end(), name->get_string()) != names.end())
      left.emplace_back(name->get_string());
  }
  if (left.empty()) return;
  loggit_->error("Snapshots still in repository {} after their delete was answered: {}",
                 repository_, literal(left));
  report_failure(ActionError(fmt::format("{} snapshots were not deleted: {}", left.size(),
                                         literal(left))),
                 fmt::format("{} of {} selected snapshots were deleted", names.size() - left.size(),
                             names.size()));
}

// Whether the repository still lists the snapshot; any other answer fails.
bool DeleteSnapshots::still_listed(const std::string& snapshot) {
  Value answer;
  try {
    answer = client_->snapshot().get({{"repository", repository_}, {"snapshot", snapshot}});
  } catch (const std::exception& err) {
    if (snapshot_missing(err)) return false;
    throw;
  }
  const Value* records = find_path(answer, {"snapshots"});
  if (!records || !records->is_array())
    throw MissingKeyError(literal(std::string_view("snapshots")));
  for (const auto& record : records->get_array()) {
    const Value* name = find_path(record, {"snapshot"});
    if (name && name->is_string() && name->get_string() == snapshot) return true;
  }
  return false;
}

void DeleteSnapshots::delete_one(const std::string& snapshot) {
  for (int64_t retry = 1;; ++retry) {
    try {
      client_->snapshot().delete_({{"repository", repository_}, {"snapshot", snapshot}});
      return;
    } catch (const std::exception& err) {
      if (snapshot_missing(err)) {
        loggit_->warn("Snapshot {} is missing from repository {}: counted as deleted", snapshot,
                      repository_);
        return;
      }
      if (outcome_unknown(err)) {
        // Never sent again blind: the repository says whether the first one took effect.
        loggit_->warn("The delete of snapshot {} got no clear answer ({}); asking the repository",
                      snapshot, err.what());
        if (still_listed(snapshot)) throw;
        loggit_->info("Snapshot {} is no longer in repository {}: deleted", snapshot, repository_);
        return;
      }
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
