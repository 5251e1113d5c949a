#include "sorvak/actions/delete_snapshots.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/connection/request_options.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/name_lists.hpp"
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
constexpr std::string_view kConcurrentOperation = "concurrent_snapshot_execution_exception";

bool blocked_by_running_operation(const std::exception& err) {
  const auto* api = dynamic_cast<const ClusterApiError*>(&err);
  return api && api->error() == kConcurrentOperation;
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
  check_selection(snapshot_list_.initial_count(), snapshot_list_.snapshots(), "snapshots");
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
  check_selection(snapshot_list_.initial_count(), names, "snapshots");
  info_names(loggit_, names, "snapshots", [&](const std::string& listed) {
    return fmt::format("Deleting {} selected snapshots: {}", names.size(), listed);
  });
  // One snapshot per request, each through the rules every chunked change follows: a refusal
  // ends the action, a snapshot someone else deleted is passed over, and an unclear answer is
  // settled by asking the repository.
  std::vector<std::vector<std::string>> one_each;
  one_each.reserve(names.size());
  for (const auto& snapshot : names) one_each.push_back({snapshot});
  ChunkChange change;
  change.items = "snapshots";
  change.done = "deleted";
  change.vanished_is_done = true;
  change.send = [this](const std::vector<std::string>& snapshot) {
    loggit_->info("Deleting snapshot {}...", snapshot.front());
    delete_one(snapshot.front());
    return std::vector<std::string>{};
  };
  change.vanished = [](const ClusterNotFoundError& err, const std::vector<std::string>& snapshot) {
    return err.error() == "snapshot_missing_exception" ? snapshot.front() : std::string();
  };
  change.still_needed = [this](const std::vector<std::string>& snapshot) {
    return still_listed(snapshot.front()) ? snapshot : std::vector<std::string>{};
  };
  change_in_chunks(names, one_each, change, loggit_);
}

bool DeleteSnapshots::still_listed(const std::string& snapshot) {
  Value answer;
  try {
    answer = client_->snapshot().get(
        {{"repository", repository_}, {"snapshot", snapshot}, {"ignore_unavailable", true}});
  } catch (const ClusterNotFoundError& err) {
    if (err.error() == "snapshot_missing_exception") return false;
    throw;
  }
  const Value* listed = find_path(answer, {"snapshots"});
  if (!listed || !listed->is_array()) throw MissingKeyError("Key not found: snapshots");
  for (const auto& entry : listed->get_array())
    if (const Value* name = find_path(entry, {"snapshot"}); name && to_text(*name) == snapshot)
      return true;
  return false;
}

void DeleteSnapshots::delete_one(const std::string& snapshot) {
  for (int64_t retry = 1;; ++retry) {
    try {
      // The retries of a refusal for a running snapshot operation are ours alone: were the
      // transport to resend it too, each of our tries would become several.
      client_->snapshot().delete_(
          with_caller_retries({{"repository", repository_}, {"snapshot", snapshot}},
                              {std::string(kConcurrentOperation)}));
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
