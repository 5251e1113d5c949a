/*
 * Moves searchable-snapshot indices from a full mount to a partial one, one index at a time. For
 * each index of the working list, prepare reads its settings and aliases and rejects indices under
 * a lifecycle policy, already partial, or not mounted from a snapshot. mount_index mounts the same
 * snapshot index as partial-NAME, verify_mount checks the new index is partial, update_aliases
 * moves the aliases and compares their names, and cleanup deletes the original. Failures in these
 * steps go through report_failure with a text saying what was left in place. index_settings_ is
 * shared by all indices: given in the options, or filled by the first prepare.
 */
#include "sorvak/actions/cold2frozen.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

#include <set>

namespace sorvak {

const ActionDescriptor& cold2frozen_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "cold2frozen",
      "Moves each selected index, which must be a searchable snapshot mounted in full (the "
      "cold tier), to the frozen tier: the same snapshot is mounted again, partially, as "
      "partial-NAME, the index's aliases move to it and the original is deleted. Indices "
      "with a lifecycle policy, and indices that are not mounted snapshots, make the action "
      "fail.",
      "cold2frozen-move-to-frozen.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::optional_index_settings(),
           "Settings of the new mount. Left out, it is routed to the frozen tier through "
           "index.routing.allocation.include.\\_tier\\_preference."},
          {o::ignore_index_settings(),
           "Settings of the snapshot's index not to carry over to the mount."},
          {o::wait_for_completion(true),
           "With true the mount request returns once the mount is done."},
      },
      check_search_pattern};
  return descriptor;
}

namespace {

// Reads one text from the index settings. A missing path, as on an index that has no
// store.snapshot keys, fails as not being a mounted searchable snapshot.
std::string text_at(const Object& settings, std::initializer_list<std::string_view> path) {
  const Value* v = find_path(settings, path);
  if (!v) throw SearchableSnapshotException("Index not a mounted searchable snapshot");
  return to_text(*v);
}

// Only the alias names are kept, so the comparison in update_aliases ignores everything else an
// alias carries.
std::set<std::string> names_of(const Object& aliases) {
  std::set<std::string> names;
  for (const auto& entry : aliases) names.emplace(entry.key());
  return names;
}

std::vector<std::string> sorted(const std::set<std::string>& names) {
  return {names.begin(), names.end()};
}

}  // namespace

Cold2Frozen::Cold2Frozen(IndexList& list, const Options& opts)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      ignore_index_settings_(cold2frozen_descriptor().texts(opts, "ignore_index_settings")),
      wfc_(cold2frozen_descriptor().flag(opts, "wait_for_completion")),
      loggit_(get_logger("sorvak.actions.cold2frozen")) {
  // index_settings, when given, must be a mapping and becomes the mount settings of every index.
  // When it is absent, prepare fills index_settings_ from the tier preference.
  if (const Value* settings = opts.get("index_settings")) {
    if (!settings->is_object())
      throw ConfigurationError(
          fmt::format("\"index_settings\" must be a mapping, not {}", literal(*settings)));
    index_settings_ = settings->get_object();
  }
  // Write indices are dropped before the empty check, so a list that held only write indices stops
  // here, at construction.
  index_list_.leave_out_write_indices();
  index_list_.empty_list_check();
}

// The return type is that of `read`, so prepare gets the value its lambda returns. A failure goes
// to report_failure with a text saying nothing was changed for `index`.
template <typename Read>
auto Cold2Frozen::read_before_mount(const std::string& index, Read read) {
  try {
    return read();
  } catch (const std::exception& err) {
    // An index whose settings or aliases are not known is not moved: mounting it and deleting
    // the original would lose what could not be read.
    report_failure(err, fmt::format("Nothing was changed for index {}.", index));
  }
}

Cold2Frozen::Move Cold2Frozen::prepare(const std::string& index) {
  const Object settings =
      read_before_mount(index, [&] { return meta_getter(*client_, index, "settings"); });
  loggit_->debug("Index {} has settings: {}", index, literal(Value(settings)));
  // The lifecycle check comes before the partial check, so an index under a policy is rejected for
  // that even when it is already partial. Both throw from prepare, before this index is mounted;
  // indices moved earlier in the loop stay moved.
  if (has_lifecycle_name(settings)) {
    loggit_->critical(
        "Index {} is associated with an ILM policy and this action  will never work on an index "
        "associated with an ILM policy",
        index);
    throw SorvakException(fmt::format("Index {} is associated with an ILM policy", index));
  }
  if (is_idx_partial(settings)) {
    loggit_->critical("Index {} is already in the frozen tier", index);
    throw SearchableSnapshotException("Index is already in frozen tier");
  }
  Move move;
  move.repository = text_at(settings, {"store", "snapshot", "repository_name"});
  move.snapshot = text_at(settings, {"store", "snapshot", "snapshot_name"});
  move.snapshot_index = text_at(settings, {"store", "snapshot", "index_name"});
  // The new mount's name is the old one prefixed: index logs-1 becomes partial-logs-1.
  move.renamed_index = "partial-" + index;
  move.old_index = index;
  loggit_->debug("Index {} Snapshot name: {}, Snapshot index: {}, repo: {}", index, move.snapshot,
                 move.snapshot_index, move.repository);
  move.aliases = read_before_mount(index, [&] { return meta_getter(*client_, index, "alias"); });
  if (!index_settings_) {
    // Computed once: the tiers present do not change during one run.
    const std::string preference =
        read_before_mount(index, [&] { return get_tier_preference(*client_); });
    index_settings_ = Object{
        {"routing",
         Object{{"allocation", Object{{"include", Object{{"_tier_preference", preference}}}}}}}};
  }
  return move;
}

void Cold2Frozen::do_dry_run() {
  // The dry run also calls prepare, so it reads from the cluster and fails on the same indices the
  // real run would reject, though it mounts and deletes nothing.
  check_selection(index_list_.initial_count(), index_list_.indices());
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  for (const auto& index : index_list_.working_list()) {
    const Move move = prepare(index);
    loggit_->info(
        "DRY-RUN: cold2frozen: from snapshot {} in repository {}, mount index {} renamed as  {} "
        "with index settings: {}  and ignoring settings: {}. wait_for_completion: {}. Restore "
        "aliases: {}. Current index name: {}",
        move.snapshot, move.repository, move.snapshot_index, move.renamed_index,
        literal(Value(*index_settings_)), literal(ignore_index_settings_), literal(Value(wfc_)),
        literal(Value(move.aliases)), move.old_index);
  }
}

void Cold2Frozen::do_action() {
  check_selection(index_list_.initial_count(), index_list_.indices());
  // All five steps run for one index before the next index starts. A failure on one index leaves
  // the indices already moved as they are and never reaches the later ones.
  for (const auto& index : index_list_.working_list()) {
    const Move move = prepare(index);
    mount_index(move);
    verify_mount(move);
    update_aliases(move);
    cleanup(move);
  }
}

void Cold2Frozen::mount_index(const Move& move) {
  loggit_->debug("Mounting new index {} in frozen tier...", move.renamed_index);
  try {
    // storage shared_cache asks for the partial mount. The snapshot's own index is mounted under
    // renamed_index with index_settings_, which prepare has set by now.
    client_->searchable_snapshots().mount(
        {{"repository", move.repository},
         {"snapshot", move.snapshot},
         {"index", move.snapshot_index},
         {"renamed_index", move.renamed_index},
         {"index_settings", *index_settings_},
         {"ignore_index_settings", to_array(ignore_index_settings_)},
         {"storage", "shared_cache"},
         {"wait_for_completion", wfc_}});
  } catch (const std::exception& err) {
    // A failed answer does not prove a failed mount: a dropped connection, a gateway's 502 or
    // 504 or a time-out can hide a mount the cluster made, and a resend of it meets the index
    // its first try created. The mount is never sent again; the cluster says what is there.
    if (!holds_mount(move, err)) {
      report_failure(err, fmt::format("Nothing was changed for index {}.", move.old_index));
    }
    // Logged when holds_mount returned true, that is, when the cluster holds a mount of this very
    // snapshot index. The move then goes on as if the request had succeeded.
    loggit_->warn("The mount of {} as {} failed ({}), but the cluster holds {} mounted from "
                  "snapshot {} of repository {}: going on with it",
                  move.old_index, move.renamed_index, err.what(), move.renamed_index,
                  move.snapshot, move.repository);
  }
}

bool Cold2Frozen::holds_mount(const Move& move, const std::exception& mount_failure) {
  Value answer;
  try {
    // Not found means no mount was made, so the caller reports the original failure with nothing
    // changed. Any other error leaves the outcome unknown; it is reported against the mount
    // failure, with the lookup error in the text.
    answer = client_->indices().get({{"index", move.renamed_index}});
  } catch (const ClusterNotFoundError&) {
    return false;
  } catch (const std::exception& err) {
    report_failure(mount_failure,
                   fmt::format("The mount of {} as {} may have been made: the cluster could not "
                               "be asked ({}). {} is unchanged.",
                               move.old_index, move.renamed_index, err.what(), move.old_index));
  }
  const Value* source = find_path(answer, {move.renamed_index, "settings", "index", "store",
                                           "snapshot"});
  const auto is = [&](std::string_view key, const std::string& expected) {
    const Value* v = source ? find_path(*source, {key}) : nullptr;
    return v && v->is_string() && v->get_string() == expected;
  };
  // All three source keys must be strings equal to those prepare read. An index named partial-NAME
  // that was mounted from another snapshot or repository is not taken, since the aliases would
  // move to it and the original would be deleted.
  if (is("repository_name", move.repository) && is("snapshot_name", move.snapshot) &&
      is("index_name", move.snapshot_index))
    return true;
  report_failure(mount_failure,
                 fmt::format("Index {} exists but is not a mount of index {} of snapshot {} in "
                             "repository {}; {} is unchanged.",
                             move.renamed_index, move.snapshot_index, move.snapshot,
                             move.repository, move.old_index));
}

void Cold2Frozen::verify_mount(const Move& move) {
  loggit_->debug("Verifying new index {} is mounted properly...", move.renamed_index);
  // is_idx_partial may throw SearchableSnapshotException; that is treated as not partial, as is a
  // missing settings object. Both end in the report below, with the new mount left in place.
  const Value answer = client_->indices().get({{"index", move.renamed_index}});
  const Value* settings = find_path(answer, {move.renamed_index, "settings", "index"});
  bool partial = false;
  try {
    partial = settings && settings->is_object() && is_idx_partial(settings->get_object());
  } catch (const SearchableSnapshotException&) {
  }
  if (partial) {
    loggit_->info("Index {} is mounted for frozen tier", move.renamed_index);
    return;
  }
  report_failure(SearchableSnapshotException(
                     fmt::format("Index {} not a mounted searchable snapshot", move.renamed_index)),
                 fmt::format("Index {} was mounted as {} and is left in place; {} is unchanged.",
                             move.old_index, move.renamed_index, move.old_index));
}

void Cold2Frozen::update_aliases(const Move& move) {
  // An index without aliases is not a failure: the warning is logged and cleanup still deletes the
  // original.
  if (move.aliases.empty()) {
    loggit_->warn("No aliases associated with index {}", move.old_index);
    return;
  }
  loggit_->debug("Transferring aliases to new index {}", move.renamed_index);
  client_->indices().update_aliases(
      {{"actions", get_alias_actions(move.old_index, move.renamed_index, move.aliases)}});
  // The aliases are read back from the new index and only their names are compared. Wanted {a, b}
  // against found {a} fails here, before cleanup, so the original is not deleted.
  const Value answer = client_->indices().get({{"index", move.renamed_index}});
  const Value* now = find_path(answer, {move.renamed_index, "aliases"});
  const std::set<std::string> wanted = names_of(move.aliases);
  const std::set<std::string> found =
      now && now->is_object() ? names_of(now->get_object()) : std::set<std::string>{};
  if (found != wanted) {
    loggit_->error("Alias names do not match! {} does not match: {}", literal(sorted(found)),
                   literal(sorted(wanted)));
    report_failure(SearchableSnapshotException("Aliases failed to transfer to new index"),
                   fmt::format("{} is mounted and {} is not deleted.", move.renamed_index,
                               move.old_index));
  }
}

void Cold2Frozen::cleanup(const Move& move) {
  loggit_->debug("Deleting old index: {}", move.old_index);
  try {
    // The delete is the last step, reached only after the mount was verified and the aliases
    // checked. If it fails, both indices exist and the failure text says so.
    client_->indices().delete_({{"index", move.old_index}});
  } catch (const std::exception& err) {
    report_failure(err, fmt::format("{} is mounted and holds the aliases of {}, but {} could not "
                                    "be deleted and is still there.",
                                    move.renamed_index, move.old_index, move.old_index));
  }
  loggit_->info("Successfully migrated {} to the frozen tier as {}", move.old_index,
                move.renamed_index);
}

}  // namespace sorvak
