/*
 * Describes and runs the restore action. The constructor picks the snapshot (the name given, or
 * else the newest one the filters left) and checks its state. It then builds the restore body and
 * works out which indices the snapshot yields and the names they will have after renaming. The dry
 * run logs that plan. The real run verifies the repository unless told not to, refuses while a
 * snapshot runs and sends the restore without waiting through change_once. When waiting, it then
 * checks with report_state that every expected index exists.
 */
#include "sorvak/actions/restore.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/change_once.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/option_rules.hpp"
#include "sorvak/helpers/sliced_requests.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <fmt/format.h>

#include <cctype>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_restore_options(const Options& opts, std::string_view& about) {
  // `about` names the option under check at each step, so a caller catching a failure can tell
  // which option caused it.
  about = "rename_replacement";
  const auto replacement = opts.opt_string("rename_replacement");
  const auto pattern = opts.opt_string("rename_pattern");
  if (replacement && !pattern)
    throw InvalidTypeError("\"rename_replacement\" was given without a \"rename_pattern\"");
  // Checking stops when either option is missing or both are empty, so a pattern given without a
  // replacement passes here.
  if (!pattern || !replacement || (pattern->empty() && replacement->empty())) return;
  about = "rename_pattern";
  // The pattern is compiled while `about` is rename_pattern, so a failure there is put on that
  // option.
  const Regex rename(*pattern);
  about = "rename_replacement";
  // A replacement that names a group the pattern lacks fails here, as it would on the names.
  rename.substitute("", local_replacement(*replacement, rename.capture_count()));
}

}  // namespace

const ActionDescriptor& restore_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "restore",
      "Restores indices from one snapshot of a repository. The filters must leave at least "
      "one snapshot; a restore is refused while a snapshot is being taken.",
      "snapshot-restore-latest.yml",
      ActionInput::snapshot_list,
      21600,
      {
          {o::repository(),
           "The repository whose snapshots are listed and filtered."},
          {o::optional_name(),
           "The snapshot to restore, looked up among all of the repository's snapshots. Left "
           "out: the newest snapshot the filters left. Its state must be SUCCESS (or PARTIAL "
           "with *partial*)."},
          {o::indices(),
           "The indices to restore, names or patterns. Left out: every index of the snapshot."},
          {o::ignore_unavailable(),
           "With true, listed indices the snapshot lacks are passed over instead of failing the"
           " restore."},
          {o::include_aliases(),
           "With true, the indices' aliases are restored with them."},
          {o::include_global_state(false),
           "With true the cluster state the snapshot holds (templates, persistent settings and "
           "the like) is restored too."},
          {o::partial(),
           "With true a snapshot in state PARTIAL may be restored; the cluster is asked for a "
           "partial restore too."},
          {o::rename_pattern(),
           "A regular expression on the names of the restored indices; with "
           "*rename_replacement* they are restored under new names."},
          {o::rename_replacement(),
           "The new name; $1 (or ${name}) stands for a group of *rename_pattern*, which it "
           "needs."},
          {o::extra_settings(),
           "Index settings given to the restored indices."},
          {o::wait_for_completion(true),
           "With true the action waits until every restored index has recovered and then checks"
           " that each is there; with false it logs a WARNING and is done."},
          {o::wait_interval(9),
           "Seconds between two checks while waiting."},
          {o::max_wait(),
           "Seconds to wait at most before the action fails; -1 waits without end."},
          {o::skip_repo_fs_check(),
           "With false the repository is verified on every node before the restore."},
      },
      check_restore_options};
  return descriptor;
}

namespace {

// Runs verify_snapshot_list and passes the list through, so the check can happen inside the member
// initialiser list.
SnapshotList& checked(SnapshotList& list) {
  verify_snapshot_list(&list);
  return list;
}

// Keeps only the string items of an array. A null or non-array value gives an empty list, so a
// missing indices member yields no names.
std::vector<std::string> texts_of(const Value* value) {
  std::vector<std::string> out;
  if (!value || !value->is_array()) return out;
  for (const auto& item : value->get_array())
    if (item.is_string()) out.emplace_back(item.get_string());
  return out;
}

}  // namespace

Restore::Restore(SnapshotList& list, const Options& opts, WaitClock clock)
    : snapshot_list_(checked(list)),
      client_(list.client()),
      repository_(list.repository()),
      wfc_(restore_descriptor().flag(opts, "wait_for_completion")),
      wait_interval_(restore_descriptor().whole(opts, "wait_interval")),
      max_wait_(restore_descriptor().whole(opts, "max_wait")),
      skip_repo_fs_check_(restore_descriptor().flag(opts, "skip_repo_fs_check")),
      include_aliases_(restore_descriptor().flag(opts, "include_aliases")),
      ignore_unavailable_(restore_descriptor().flag(opts, "ignore_unavailable")),
      include_global_state_(restore_descriptor().flag(opts, "include_global_state")),
      partial_(restore_descriptor().flag(opts, "partial")),
      loggit_(get_logger("sorvak.actions.snapshot")),
      clock_(std::move(clock)) {
  // Even a named restore needs a snapshot left by the filters: an empty list stops here.
  const std::string most_recent = list.most_recent();
  loggit_->debug("\"most_recent\" snapshot: {}", most_recent);
  // An empty or missing name falls back to the newest snapshot the filters left.
  name_ = opts.get_string("name", "");
  if (name_.empty()) name_ = most_recent;
  // Looked up among every snapshot of the repository, not only those the filters kept.
  const Object* record = list.info(name_);
  if (!record)
    throw MissingKeyError(
        fmt::format("Snapshot \"{}\" not found in repository \"{}\"", name_, repository_));

  // A missing or non-string state counts as empty text and fails the check. PARTIAL passes only
  // when partial is set.
  const Value* state = record->if_contains("state");
  const std::string state_text = state && state->is_string() ? std::string(state->get_string()) : "";
  if (state_text == "PARTIAL" && partial_) {
    loggit_->warn("Performing restore of snapshot in state PARTIAL.");
  } else if (state_text != "SUCCESS") {
    throw SorvakException(
        "Restore operation can only be performed on snapshots with state \"SUCCESS\", or "
        "\"PARTIAL\" if partial=True.");
  }

  const std::vector<std::string> in_snapshot = texts_of(record->if_contains("indices"));
  indices_ = opts.get_strings("indices");
  // Without indices, the whole snapshot is asked for. in_snapshot_count_ is the base the selection
  // limits are judged against.
  if (indices_.empty()) indices_ = in_snapshot;
  in_snapshot_count_ = in_snapshot.size();

  const std::optional<std::string> replacement = opts.opt_string("rename_replacement");
  // With no replacement, the pattern is taken as an empty string, so both are empty and no
  // renaming happens. With a replacement but no pattern, the pattern stays unset and the check
  // after the body is built throws.
  const std::optional<std::string> pattern =
      replacement ? opts.opt_string("rename_pattern") : std::optional<std::string>("");
  rename_replacement_ = replacement.value_or("");
  rename_pattern_ = pattern.value_or("");

  Array requested;
  for (const auto& index : indices_) requested.emplace_back(index);
  body_ = Object{{"indices", requested},
                 {"include_aliases", include_aliases_},
                 {"ignore_unavailable", ignore_unavailable_},
                 {"include_global_state", include_global_state_},
                 {"partial", partial_},
                 {"rename_pattern", rename_pattern_},
                 {"rename_replacement", rename_replacement_}};
  const Value extra = opts.get_value("extra_settings");
  if (extra.is_object() && !extra.get_object().empty()) {
    loggit_->debug("Adding extra_settings to restore body: {}", literal(extra));
    index_settings_ = extra.get_object();
    // extra_settings members are copied into the body at top level, overwriting any key of the
    // same name. They are also kept apart as index_settings_ for the request.
    for (const auto& kv : extra.get_object()) body_[kv.key()] = kv.value();
  }
  loggit_->debug("REPOSITORY: {}", repository_);
  loggit_->debug("WAIT_FOR_COMPLETION: {}", wfc_);
  loggit_->debug("SKIP_REPO_FS_CHECK: {}", skip_repo_fs_check_);
  loggit_->debug("BODY: {}", literal(Value(body_)));

  const std::vector<std::string> restored =
      indices_ == in_snapshot ? indices_ : multitarget_match(*to_csv(indices_), in_snapshot);
  restored_ = restored;
  if (!pattern)
    throw InvalidTypeError("\"rename_replacement\" was given without a \"rename_pattern\"");
  // Only when both are empty do the expected names equal the restored ones; otherwise each name is
  // run through the pattern.
  if (rename_pattern_.empty() && rename_replacement_.empty()) {
    expected_output_ = restored;
    loggit_->debug("Expected output: {}", literal(expected_output_));
    return;
  }
  rename_regex_.emplace(rename_pattern_);
  // The replacement is turned, given the pattern's group count, into the form the Regex substitute
  // takes; renamed() reuses it for each name.
  local_rename_replacement_ = local_replacement(rename_replacement_, rename_regex_->capture_count());
  expected_output_.reserve(restored.size());
  for (const auto& index : restored) {
    // Example: pattern "(.+)" with replacement "restored_$1" gives "restored_logs" for index
    // "logs".
    expected_output_.push_back(renamed(index));
    loggit_->debug("index: {} replacement: {}", index, expected_output_.back());
  }
}

// Without a compiled pattern, the name comes back unchanged.
std::string Restore::renamed(const std::string& index) const {
  return rename_regex_ ? rename_regex_->substitute(index, local_rename_replacement_) : index;
}

void Restore::do_dry_run() {
  check_selection(in_snapshot_count_, restored_);
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  const Value arguments(Object{{"wait_for_completion", wfc_}, {"body", body_}});
  // The index list is given as listed text, and literal_listing shows the arguments with
  // body.indices written as that text.
  info_names(loggit_, indices_, "indices", [&](const std::string& listed) {
    return fmt::format("DRY-RUN: restore: Repository: {} Snapshot name: {} Arguments: {}",
                       repository_, name_, literal_listing(arguments, {"body", "indices"}, listed));
  });
  // The index lines show a new name only when both the pattern and the replacement are non-empty.
  const bool renaming = !rename_pattern_.empty() && !rename_replacement_.empty();
  for (const auto& index : indices_)
    loggit_->info("DRY-RUN: restore: Index {} {}", index,
                  renaming ? "as " + renamed(index) : std::string());
}

void Restore::do_action() {
  check_selection(in_snapshot_count_, restored_);
  // The repository check runs first unless skip_repo_fs_check is true. A running snapshot then
  // stops the action before any restore request goes out.
  if (!skip_repo_fs_check_) verify_repository(*client_, repository_);
  if (snapshot_running(*client_))
    throw SnapshotInProgress("Cannot restore while a snapshot is in progress.");
  try {
    info_names(loggit_, indices_, "indices", [&](const std::string& listed) {
      return fmt::format("Restoring indices \"{}\" from snapshot: {}", listed, name_);
    });
    Array requested;
    for (const auto& index : indices_) requested.emplace_back(index);
    // The cluster is always asked not to wait; any waiting happens afterwards through
    // await_or_warn on the expected names. index_settings is null when no extra_settings were
    // given.
    const Object request{
        {"repository", repository_},
        {"snapshot", name_},
        {"ignore_index_settings", nullptr},
        {"ignore_unavailable", ignore_unavailable_},
        {"include_aliases", include_aliases_},
        {"include_global_state", include_global_state_},
        {"index_settings", index_settings_ ? Value(*index_settings_) : Value(nullptr)},
        {"indices", requested},
        {"partial", partial_},
        {"rename_pattern", rename_pattern_},
        {"rename_replacement", rename_replacement_},
        {"wait_for_completion", false}};
    // change_once sends the request. The second function tells it whether the restore already
    // began, answering with an accepted result if so and with nothing otherwise.
    change_once(
        loggit_, fmt::format("the restore from snapshot {}", name_),
        [&] { return client_->snapshot().restore(request); },
        [&]() -> std::optional<Value> {
          if (!restore_began()) return std::nullopt;
          return Value(Object{{"accepted", true}});
        });
    WaitArgs wait;
    wait.action = "restore";
    // The wait is on the renamed names, which are the indices that exist after the restore.
    wait.index_list = expected_output_;
    wait.wait_interval = wait_interval_;
    wait.max_wait = max_wait_;
    // report_state runs only when await_or_warn returns true. Per the descriptor, with
    // wait_for_completion false a warning is logged instead.
    if (await_or_warn(wfc_, *client_, wait, clock_, loggit_)) report_state();
  } catch (const std::exception& err) {
    // Any exception from the steps above, including report_state's FailedRestore, goes to
    // report_failure.
    report_failure(err);
  }
}

// With no expected names, there is nothing to look at and the restore counts as not begun.
bool Restore::restore_began() {
  // Each restored index records its recovery from this snapshot, from the moment the cluster
  // takes the restore on; an index of the same name that was already there records none.
  if (expected_output_.empty()) return false;
  // Names are asked for in chunks with ignore_unavailable, so an index that does not exist yet
  // adds no error.
  for (const auto& chunk : chunk_index_list(expected_output_)) {
    const Value answer = client_->indices().recovery(
        {{"index", to_array(chunk)}, {"ignore_unavailable", true}});
    if (!answer.is_object()) continue;
    for (const auto& entry : answer.get_object()) {
      const Value* shards = find_path(entry.value(), {"shards"});
      if (!shards || !shards->is_array()) continue;
      for (const auto& shard : shards->get_array()) {
        const Value* type = find_path(shard, {"type"});
        const Value* repository = find_path(shard, {"source", "repository"});
        const Value* snapshot = find_path(shard, {"source", "snapshot"});
        // A single shard recovering from a SNAPSHOT of this repository and this snapshot name is
        // enough to say the restore began.
        if (type && type->is_string() && type->get_string() == "SNAPSHOT" && repository &&
            repository->is_string() && repository->get_string() == repository_ && snapshot &&
            snapshot->is_string() && snapshot->get_string() == name_)
          return true;
      }
    }
  }
  return false;
}

void Restore::report_state() {
  // Asked by name, chunk by chunk: a listing by pattern would leave out hidden indices and
  // those under the system-index exclusions, and count a good restore of them as missing.
  std::vector<std::string> found;
  if (!expected_output_.empty())
    for (const auto& chunk : chunk_index_list(expected_output_)) {
      auto present = existing_indices(*client_, chunk, loggit_);
      found.insert(found.end(), present.begin(), present.end());
    }
  loggit_->debug("All indices: {}", literal(found));
  loggit_->debug("Expected output: {}", literal(expected_output_));
  std::vector<std::string> missing;
  size_t next = 0;  // `found` keeps the order of `expected_output_`
  for (const auto& index : expected_output_) {
    // Since both lists share one order, one pass with a cursor into `found` is enough: each
    // expected name either matches the next found name or is missing. Example: expected a, b, c
    // and found a, c give b as missing.
    if (next < found.size() && found[next] == index) {
      loggit_->info("Found restored index {}", index);
      ++next;
    } else {
      missing.push_back(index);
    }
  }
  // Missing names are logged as an error and thrown as FailedRestore, which the catch in do_action
  // passes to report_failure.
  if (missing.empty()) {
    loggit_->info("All indices appear to have been restored.");
    return;
  }
  const std::string message = fmt::format(
      "Some of the indices do not appear to have been restored. Missing: {}", literal(missing));
  loggit_->error(message);
  throw FailedRestore(message);
}

}  // namespace sorvak
