#include "sorvak/actions/snapshot.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

// Checks the list before anything reads from it.
IndexList& checked(IndexList& list) {
  verify_index_list(&list);
  list.empty_list_check();
  return list;
}

std::string checked_repository(ClusterClient& client, const Options& opts) {
  const std::string repository = opts.get_string("repository", "");
  if (!repository_exists(client, repository))
    throw ActionError(
        fmt::format("Cannot snapshot indices to missing repository: {}", repository));
  return repository;
}

std::string rendered_name(ClusterClient& client, const Options& opts, const DateClock& dates) {
  const std::string pattern = opts.get_string("name", "");
  if (pattern.empty()) throw MissingArgument("No value for \"name\" provided.");
  return parse_datemath(client, parse_date_pattern(pattern, dates), dates);
}

}  // namespace

Snapshot::Snapshot(IndexList& list, const Options& opts, WaitClock clock)
    : index_list_(checked(list)),
      client_(list.client()),
      repository_(checked_repository(*client_, opts)),
      name_(rendered_name(*client_, opts, list.date_clock())),
      ignore_unavailable_(opts.get_bool("ignore_unavailable", false)),
      include_global_state_(opts.get_bool("include_global_state", true)),
      partial_(opts.get_bool("partial", false)),
      wait_for_completion_(opts.get_bool("wait_for_completion", true)),
      wait_interval_(opts.get_int("wait_interval", 9)),
      max_wait_(opts.get_int("max_wait", -1)),
      skip_repo_fs_check_(opts.get_bool("skip_repo_fs_check", true)),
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

void Snapshot::report_state() {
  const std::string state = get_state();
  if (state == "SUCCESS") {
    loggit_->info("Snapshot {} successfully completed.", name_);
    return;
  }
  const std::string message = fmt::format("Snapshot {} completed with state: {}", name_, state);
  loggit_->error(message);
  throw FailedSnapshot(message);
}

void Snapshot::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  loggit_->info("DRY-RUN: snapshot: {} in repository {} with arguments: {}", name_, repository_,
                literal(Value(settings_)));
}

void Snapshot::do_action() {
  if (!skip_repo_fs_check_) verify_repository(*client_, repository_);
  if (snapshot_running(*client_)) throw SnapshotInProgress("Snapshot already in progress.");
  try {
    loggit_->info("Creating snapshot \"{}\" from indices: {}", name_,
                  literal(index_list_.indices()));
    client_->snapshot().create({{"repository", repository_},
                                {"snapshot", name_},
                                {"ignore_unavailable", ignore_unavailable_},
                                {"include_global_state", include_global_state_},
                                {"indices", indices_},
                                {"partial", partial_},
                                {"wait_for_completion", false}});
    WaitArgs wait;
    wait.action = "snapshot";
    wait.snapshot = name_;
    wait.repository = repository_;
    wait.wait_interval = wait_interval_;
    wait.max_wait = max_wait_;
    if (await_or_warn(wait_for_completion_, *client_, wait, clock_, loggit_)) report_state();
  } catch (const std::exception& err) {
    report_failure(err);
  }
}

}  // namespace sorvak
