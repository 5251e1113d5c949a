/*
 * Takes a snapshot of the selected indices into a repository. The constructor checks the list and
 * the repository, renders the name from its date pattern, and builds the settings shown by the dry
 * run. do_action verifies the repository unless that check is skipped, and refuses when a
 * different snapshot is running. It follows one of its own name left by an earlier run, or else
 * requests the snapshot once without waiting. It then waits through await_or_warn and judges the
 * final state with report_state; get_state stores the state it reads in state_.
 */
#include "sorvak/actions/snapshot.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/change_once.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_snapshot_options(const Options& opts, std::string_view& about) {
  // `about` names the option being checked; it switches to "name" just before the name checks run.
  check_search_pattern(opts, about);
  about = "name";
  const std::string name = snapshot_descriptor().text(opts, "name");
  if (name.empty()) throw MissingArgument("No value for \"name\" provided.");
  check_snapshot_name("name", name);
}

}  // namespace

const ActionDescriptor& snapshot_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "snapshot",
      "Takes a snapshot of the selected indices into a repository. It is refused while "
      "another snapshot is being taken; one of the same name started by an earlier, stopped "
      "run is followed instead.",
      "snapshot-nightly.yml",
      ActionInput::index_list,
      21600,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::repository(),
           "The repository, which must exist."},
          {o::optional_name("sorvak-%Y%m%d%H%M%S"),
           "The snapshot's name. Date directives are filled in from the current date and time, "
           "and a date-math name in <...> is rendered by the cluster."},
          {o::ignore_unavailable(),
           "With true, selected indices that are missing or closed are left out instead of "
           "failing the snapshot."},
          {o::include_global_state(true),
           "With true the cluster state (templates, persistent settings and the like) goes into"
           " the snapshot too."},
          {o::partial(),
           "With true, indices whose primary shards are not all available are snapshotted in "
           "part instead of failing the snapshot."},
          {o::wait_for_completion(true),
           "With true the action waits for the snapshot to end and fails unless it ends in "
           "state SUCCESS; with false it logs a WARNING and is done."},
          {o::wait_interval(9),
           "Seconds between two checks while waiting."},
          {o::max_wait(),
           "Seconds to wait at most before the action fails; -1 waits without end."},
          {o::skip_repo_fs_check(),
           "With false the repository is verified on every node before the snapshot."},
      },
      check_snapshot_options};
  return descriptor;
}

namespace {

// Checks the list before anything reads from it.
IndexList& checked(IndexList& list) {
  // Returns the same list, so the checks can run inside the constructor's initializer list.
  verify_index_list(&list);
  list.empty_list_check();
  return list;
}

std::string checked_repository(ClusterClient& client, const Options& opts) {
  // A missing repository option becomes an empty name, which is passed as is to repository_exists.
  const std::string repository = opts.get_string("repository", "");
  if (!repository_exists(client, repository))
    throw ActionError(
        fmt::format("Cannot snapshot indices to missing repository: {}", repository));
  return repository;
}

std::string rendered_name(ClusterClient& client, const Options& opts, const DateClock& dates) {
  const std::string pattern = snapshot_descriptor().text(opts, "name");
  if (pattern.empty()) throw MissingArgument("No value for \"name\" provided.");
  // Date directives are filled in from the list's date clock first, and the result then goes
  // through date math on the cluster.
  return parse_datemath(client, parse_date_pattern(pattern, dates), dates);
}

std::string text_member(const Value& record, std::string_view key) {
  const Value* v = find_path(record, {key});
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The snapshots in progress anywhere in the cluster.
Array running_snapshots(ClusterClient& client) {
  // Any failure, including a reply without a snapshots array, is handed to report_failure. The
  // array is moved out of the local reply rather than copied.
  try {
    Value answer = client.snapshot().status();
    Value* snapshots = answer.is_object() ? answer.get_object().if_contains("snapshots") : nullptr;
    if (!snapshots || !snapshots->is_array())
      throw MissingKeyError(literal(std::string_view("snapshots")));
    return std::move(snapshots->get_array());
  } catch (const std::exception& err) {
    report_failure(err);
  }
}

}  // namespace

Snapshot::Snapshot(IndexList& list, const Options& opts, WaitClock clock)
    : index_list_(checked(list)),
      client_(list.client()),
      repository_(checked_repository(*client_, opts)),
      name_(rendered_name(*client_, opts, list.date_clock())),
      ignore_unavailable_(snapshot_descriptor().flag(opts, "ignore_unavailable")),
      include_global_state_(snapshot_descriptor().flag(opts, "include_global_state")),
      partial_(snapshot_descriptor().flag(opts, "partial")),
      wait_for_completion_(snapshot_descriptor().flag(opts, "wait_for_completion")),
      wait_interval_(snapshot_descriptor().whole(opts, "wait_interval")),
      max_wait_(snapshot_descriptor().whole(opts, "max_wait")),
      skip_repo_fs_check_(snapshot_descriptor().flag(opts, "skip_repo_fs_check")),
      indices_(to_csv(list.indices()).value_or("")),
      loggit_(get_logger("sorvak.actions.snapshot")),
      clock_(std::move(clock)) {
  Array names;
  for (const auto& index : list.indices()) names.emplace_back(index);
  settings_ = Object{{"indices", names},
                     {"ignore_unavailable", ignore_unavailable_},
                     {"include_global_state", include_global_state_},
                     {"partial", partial_}};
}

// Reads only the first record returned. An empty or missing list is an error, not an unknown
// state.
std::string Snapshot::get_state() {
  Value answer = client_->snapshot().get({{"repository", repository_}, {"snapshot", name_}});
  const Value* records = find_path(answer, {"snapshots"});
  if (!records || !records->is_array() || records->get_array().empty())
    throw SorvakException(
        fmt::format("Snapshot \"{}\" not found in repository \"{}\"", name_, repository_));
  const Value* state = find_path(records->get_array().front(), {"state"});
  if (!state || !state->is_string()) throw MissingKeyError(literal(std::string_view("state")));
  state_ = std::string(state->get_string());
  return *state_;
}

// A known, non-empty state from the wait is used as is; an empty one makes this read the state
// from the cluster. Any state other than SUCCESS, e.g. PARTIAL or FAILED, is logged at ERROR and
// thrown as FailedSnapshot.
void Snapshot::report_state(std::optional<std::string> known) {
  if (known && !known->empty())
    state_ = std::move(*known);
  else
    get_state();
  const std::string state = *state_;
  // The wait's last check has already said "successfully completed"; once is enough.
  if (state == "SUCCESS") return;
  const std::string message = fmt::format("Snapshot {} completed with state: {}", name_, state);
  loggit_->error(message);
  throw FailedSnapshot(message);
}

void Snapshot::do_dry_run() {
  check_selection(index_list_.initial_count(), index_list_.indices());
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  info_names(loggit_, index_list_.indices(), "indices", [&](const std::string& listed) {
    return fmt::format("DRY-RUN: snapshot: {} in repository {} with arguments: {}", name_,
                       repository_, literal_listing(Value(settings_), {"indices"}, listed));
  });
}

// Only a not-found error of type snapshot_missing_exception means absent; any other error
// propagates. A reply whose snapshots list is empty also counts as absent.
bool Snapshot::exists() {
  Value answer;
  try {
    answer = client_->snapshot().get({{"repository", repository_}, {"snapshot", name_}});
  } catch (const ClusterNotFoundError& err) {
    if (err.error() == "snapshot_missing_exception") return false;
    throw;
  }
  const Value* records = find_path(answer, {"snapshots"});
  return records && records->is_array() && !records->get_array().empty();
}

void Snapshot::do_action() {
  check_selection(index_list_.initial_count(), index_list_.indices());
  if (!skip_repo_fs_check_) verify_repository(*client_, repository_);
  // A running snapshot with this name and repository is this action's own; any other counts as
  // another. Another one blocks the action only when its own is not running as well.
  bool own_in_progress = false;
  bool other_in_progress = false;
  for (const auto& running : running_snapshots(*client_)) {
    if (text_member(running, "snapshot") == name_ &&
        text_member(running, "repository") == repository_)
      own_in_progress = true;
    else
      other_in_progress = true;
  }
  if (other_in_progress && !own_in_progress)
    throw SnapshotInProgress("Snapshot already in progress.");
  try {
    if (own_in_progress) {
      // An earlier run of this action was stopped after the cluster took its snapshot on:
      // that snapshot is this run's work, and a second one of the same name cannot be made.
      loggit_->warn(
          "Snapshot \"{}\" in repository {} is already in progress, started by an earlier run: "
          "following it instead of starting it again",
          name_, repository_);
    } else {
      info_names(loggit_, index_list_.indices(), "indices", [&](const std::string& listed) {
        return fmt::format("Creating snapshot \"{}\" from indices: {}", name_, listed);
      });
      // The request itself does not wait: the action's own wait honours wait_interval and
      // max_wait.
      const Object request{{"repository", repository_},
                           {"snapshot", name_},
                           {"ignore_unavailable", ignore_unavailable_},
                           {"include_global_state", include_global_state_},
                           {"indices", indices_},
                           {"partial", partial_},
                           {"wait_for_completion", false}};
      // The second callable reports the create as accepted when a snapshot of this name already
      // exists in the repository.
      change_once(
          loggit_, fmt::format("the creation of snapshot {}", name_),
          [&] { return client_->snapshot().create(request); },
          [&]() -> std::optional<Value> {
            if (!exists()) return std::nullopt;
            return Value(Object{{"accepted", true}});
          });
    }
    WaitArgs wait;
    wait.action = "snapshot";
    wait.snapshot = name_;
    wait.repository = repository_;
    wait.wait_interval = wait_interval_;
    wait.max_wait = max_wait_;
    // The wait ends on a read of the snapshot's state: that read is the one judged.
    std::string last_state;
    // report_state runs only when the wait helper returns true. last_state carries the state its
    // last check read, and an empty one makes report_state read it again.
    if (await_or_warn(wait_for_completion_, *client_, wait, clock_, loggit_, &last_state))
      report_state(std::move(last_state));
  } catch (const std::exception& err) {
    // Every exception from the create, the wait or the state check goes to report_failure,
    // FailedSnapshot included.
    report_failure(err);
  }
}

}  // namespace sorvak
