/*
 * Describes the replicas action's options and runs it. The constructor reads the count and the
 * wait options, and the dry run reports the count it would set. The real run drops closed indices,
 * judges the selection limits, logs the names and hands one number_of_replicas setting to
 * put_settings_in_chunks. A ChunkWait is built only when wait_for_completion is true and the count
 * is above 0, so a count of 0 never waits for green.
 */
#include "sorvak/actions/replicas.hpp"

#include "sorvak/actions/settings_change.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

namespace sorvak {

const ActionDescriptor& replicas_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "replicas",
      "Sets the number of replicas of the selected open indices; closed indices are passed "
      "over.",
      "replicas-drop-old.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::count(),
           "The number of replicas to set."},
          {o::wait_for_completion(false),
           "With true and a *count* above 0, after each chunk of indices the action waits until"
           " the cluster's health is green."},
          {o::wait_interval(3),
           "Seconds between two checks while waiting."},
          {o::max_wait(),
           "Seconds to wait at most before the action fails; -1 waits without end."},
      },
      check_search_pattern};
  return descriptor;
}


// The comma operator runs verify_index_list on the list before list.client() is called to fill
// client_.
Replicas::Replicas(IndexList& list, const Options& opts, WaitClock clock)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      count_(opts.required_int("count", "Missing value for \"count\"")),
      wfc_(replicas_descriptor().flag(opts, "wait_for_completion")),
      wait_interval_(replicas_descriptor().whole(opts, "wait_interval")),
      max_wait_(replicas_descriptor().whole(opts, "max_wait")),
      clock_(std::move(clock)),
      loggit_(get_logger("sorvak.actions.replicas")) {}

// Judges the limits only when limits are set, and then against the open indices only, as the real
// run does.
void Replicas::do_dry_run() {
  // The real run leaves out closed indices before it judges the limits.
  if (selection_limited())
    check_selection(index_list_.initial_count(), open_selection(index_list_));
  show_dry_run(index_list_, "replicas", Object{{"count", count_}});
}

void Replicas::do_action() {
  loggit_->debug(
      "Cannot get update replica count of closed indices. Omitting any closed indices.");
  // Closed indices are dropped first, so that empty_list_check and check_selection judge only the
  // open ones.
  index_list_.filter_closed();
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("Setting the replica count to {} for {} indices: {}", count_,
                       names.size(), listed);
  });
  std::optional<ChunkWait> wait;
  if (wfc_ && count_ > 0) {
    wait.emplace();
    wait->args.action = "replicas";
    wait->args.wait_interval = wait_interval_;
    wait->args.max_wait = max_wait_;
    wait->line = "Waiting for shards to complete replication for indices: {}";
  }
  SettingsRequest request;
  request.settings = Object{{"number_of_replicas", count_}};
  // The same settings request goes out for the names chunk by chunk, with the optional wait after
  // each chunk.
  put_settings_in_chunks(*client_, names, request, wait, clock_, loggit_);
}

}  // namespace sorvak
