#include "sorvak/actions/delete_snapshots.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/connection/request_options.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>
#include <unordered_set>

namespace sorvak {

const ActionDescriptor& delete_snapshots_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "delete_snapshots",
      "Deletes the selected snapshots of one repository, in the order the repository lists "
      "them, one request per chunk of about 3 KB of names. When a chunk fails, the "
      "snapshots of it still listed are deleted one at a time; the first that cannot be "
      "deleted ends the action.",
      "snapshot-keep-last-30.yml",
      ActionInput::snapshot_list,
      300,
      {
          {o::repository(),
           "The repository whose snapshots are listed and filtered."},
          {o::retry_interval(),
           "Seconds to wait before trying again when the cluster refuses a delete because "
           "another snapshot operation is running."},
          {o::retry_count(),
           "How often such a refused delete is tried again before the action fails."},
      },
      nullptr};
  return descriptor;
}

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

constexpr std::string_view kSnapshotMissing = "snapshot_missing_exception";

// A refusal the one-at-a-time path would meet on its first name just the same: the repository
// is gone, or another snapshot operation still ran after every retry. Nothing of the chunk was
// deleted, and asking name by name would only repeat it (and its waits).
bool refused_for_every_name(const std::exception& err) {
  if (blocked_by_running_operation(err)) return true;
  const auto* missing = dynamic_cast<const ClusterNotFoundError*>(&err);
  return missing && missing->error() == "repository_missing_exception";
}

// The names as one path part, in list order; the client encodes each between the commas.
std::string comma_joined(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) {
    if (!joined.empty()) joined.push_back(',');
    joined.append(name);
  }
  return joined;
}

}  // namespace

DeleteSnapshots::DeleteSnapshots(SnapshotList& list, const Options& opts, WaitClock clock)
    : snapshot_list_(checked(list)),
      client_(list.client()),
      repository_(list.repository()),
      retry_interval_(delete_snapshots_descriptor().whole(opts, "retry_interval")),
      retry_count_(delete_snapshots_descriptor().whole(opts, "retry_count")),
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
  // One request per request-sized chunk of names, as the index actions send theirs, so a
  // repository of thousands of snapshots costs tens of requests. A chunk that fails falls back
  // to the one-at-a-time path for the names it left, so a run ends where deleting one by one
  // would have ended.
  const ChunkChange one_by_one = one_at_a_time();
  ChunkTally tally;
  tally.changed.reserve(names.size());
  try {
    for (const auto& chunk : chunk_index_list(names)) {
      for (const auto& snapshot : chunk) loggit_->info("Deleting snapshot {}...", snapshot);
      delete_chunk(chunk, one_by_one, tally);
    }
  } catch (const std::exception& err) {
    report_failure(err,
                   chunk_progress(names, tally.changed, "deleted", "snapshots", tally.vanished));
  }
}

ChunkChange DeleteSnapshots::one_at_a_time() {
  // Each snapshot through the rules every chunked change follows: a refusal ends the action,
  // a snapshot someone else deleted is passed over, and an unclear answer is settled by asking
  // the repository.
  ChunkChange change;
  change.items = "snapshots";
  change.done = "deleted";
  change.vanished_is_done = true;
  change.send = [this](const Names& snapshot) {
    delete_names(snapshot);
    return Names{};
  };
  change.vanished = [](const ClusterNotFoundError& err, const Names& snapshot) {
    return err.error() == kSnapshotMissing ? snapshot.front() : std::string();
  };
  change.still_needed = [this](const Names& snapshot) { return still_listed(snapshot); };
  return change;
}

void DeleteSnapshots::delete_chunk(const Names& chunk, const ChunkChange& one_by_one,
                                   ChunkTally& tally) {
  if (chunk.size() == 1) {
    change_chunk(chunk, one_by_one, tally, loggit_);
    return;
  }
  try {
    delete_names(chunk);
    tally.changed.insert(chunk.begin(), chunk.end());
    return;
  } catch (const std::exception& err) {
    if (refused_as_too_large(err)) {
      const auto slices = refused_slices(chunk);
      loggit_->debug("Request too large; sending it in slices of {}", slices.front().size());
      for (const auto& slice : slices) delete_chunk(slice, one_by_one, tally);
      return;
    }
    if (refused_for_every_name(err)) throw;
    loggit_->warn("The delete of {} snapshots ended without success ({}); deleting those still "
                  "in the repository one at a time",
                  chunk.size(), err.what());
  }
  // The answer does not say which names it was about, nor, after a lost connection, whether
  // the delete went through: the repository says which are left. A 404 for a resent delete
  // whose first try went through thus leaves nothing to do.
  Names left;
  try {
    left = still_listed(chunk);
  } catch (const std::exception& err) {
    loggit_->debug("Unable to learn which snapshots are left ({}); trying each", err.what());
    left = chunk;
  }
  const std::unordered_set<std::string_view> there(left.begin(), left.end());
  for (const auto& snapshot : chunk)
    if (!there.count(snapshot)) tally.changed.insert(snapshot);
  for (const auto& snapshot : left) change_chunk({snapshot}, one_by_one, tally, loggit_);
}

Names DeleteSnapshots::still_listed(const Names& snapshots) {
  Value answer;
  try {
    answer = client_->snapshot().get({{"repository", repository_},
                                      {"snapshot", comma_joined(snapshots)},
                                      {"ignore_unavailable", true}});
  } catch (const ClusterNotFoundError& err) {
    // Some versions report a lone missing snapshot instead of leaving it out.
    if (err.error() == kSnapshotMissing && snapshots.size() == 1) return {};
    throw;
  }
  const Value* listed = find_path(answer, {"snapshots"});
  if (!listed || !listed->is_array()) throw MissingKeyError("Key not found: snapshots");
  std::unordered_set<std::string> present;
  for (const auto& entry : listed->get_array())
    if (const Value* name = find_path(entry, {"snapshot"})) present.insert(to_text(*name));
  Names left;
  for (const auto& snapshot : snapshots)
    if (present.count(snapshot)) left.push_back(snapshot);
  return left;
}

void DeleteSnapshots::delete_names(const Names& snapshots) {
  // One name keeps the words an operator has always seen; a chunk is named by its ends.
  const std::string subject =
      snapshots.size() == 1
          ? fmt::format("Snapshot {}", snapshots.front())
          : fmt::format("{} snapshots ({} ... {})", snapshots.size(), snapshots.front(),
                        snapshots.back());
  for (int64_t retry = 1;; ++retry) {
    try {
      // The retries of a refusal for a running snapshot operation are ours alone: were the
      // transport to resend it too, each of our tries would become several.
      client_->snapshot().delete_(
          with_caller_retries({{"repository", repository_}, {"snapshot", comma_joined(snapshots)}},
                              {std::string(kConcurrentOperation)}));
      return;
    } catch (const std::exception& err) {
      if (!blocked_by_running_operation(err)) throw;
      if (retry > retry_count_) {
        loggit_->error("{} could not be deleted: another snapshot operation was still "
                       "running after {} retries.",
                       subject, retry_count_);
        throw;
      }
      loggit_->info("{} cannot be deleted while another snapshot operation is running. "
                    "Retry {} of {} in {} seconds.",
                    subject, retry, retry_count_, retry_interval_);
      clock_.sleep(retry_interval_);
    }
  }
}

}  // namespace sorvak
