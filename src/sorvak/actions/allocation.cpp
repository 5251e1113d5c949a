/*
 * Turns the key, value and allocation_type options into one index.routing.allocation setting and
 * applies it to the open indices of the list, chunk by chunk. The constructor builds that setting
 * and reads the wait options. The dry run judges the selection limit only when one is set and
 * shows the setting, while do_action drops closed indices, checks that some remain and that the
 * limit holds, then hands names, setting and an optional wait to put_settings_in_chunks.
 */
#include "sorvak/actions/allocation.hpp"

#include "sorvak/actions/settings_change.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_allocation_options(const Options& opts, std::string_view& about) {
  // The search pattern is checked first, so `about` still names it if that check fails.
  check_search_pattern(opts, about);
  about = "key";
  if (opts.get_string("key", "").empty()) throw MissingArgument("No value for \"key\" provided");
}

}  // namespace

const ActionDescriptor& allocation_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "allocation",
      "Sets the shard allocation rule index.routing.allocation.TYPE.KEY to VALUE on the "
      "selected open indices; closed indices are passed over.",
      "allocation-move-to-warm.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::key(),
           "The node attribute the rule names, such as box_type."},
          {o::value(),
           "The attribute value, such as warm. Left out, the rule is removed from the indices."},
          {o::allocation_type(),
           "Whether shards must go to nodes with the value, may go to them, or must avoid them."},
          {o::wait_for_completion(false),
           "With true, after each chunk of indices the action waits until no shard in the "
           "cluster is relocating."},
          {o::wait_interval(3),
           "Seconds between two checks while waiting."},
          {o::max_wait(),
           "Seconds to wait at most before the action fails; -1 waits without end."},
      },
      check_allocation_options};
  return descriptor;
}

namespace {

Object allocation_setting(const Options& opts) {
  const std::string key = opts.get_string("key", "");
  if (key.empty()) throw MissingArgument("No value for \"key\" provided");
  const std::string type = allocation_descriptor().text(opts, "allocation_type");
  // Any other word fails before a request is made; e.g. "prefer" gives an InvalidValueError.
  if (type != "require" && type != "include" && type != "exclude")
    throw InvalidValueError(fmt::format(
        "{} is an invalid allocation_type.  Must be one of \"require\", \"include\", \"exclude\".",
        type));
  // E.g. type require, key box_type and value warm give
  // {"index.routing.allocation.require.box_type": "warm"}; with no value the entry holds null,
  // which the option's help text says removes the rule.
  return Object{{fmt::format("index.routing.allocation.{}.{}", type, key), opts.get_value("value")}};
}

}  // namespace

// The comma expression checks the list before its client is taken, so an invalid list fails before
// any member uses it.
Allocation::Allocation(IndexList& list, const Options& opts, WaitClock clock)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      settings_(allocation_setting(opts)),
      wfc_(allocation_descriptor().flag(opts, "wait_for_completion")),
      wait_interval_(allocation_descriptor().whole(opts, "wait_interval")),
      max_wait_(allocation_descriptor().whole(opts, "max_wait")),
      clock_(std::move(clock)),
      loggit_(get_logger("sorvak.actions.allocation")) {}

void Allocation::do_dry_run() {
  // The real run leaves out closed indices before it judges the limits.
  if (selection_limited())
    check_selection(index_list_.initial_count(), open_selection(index_list_));
  show_dry_run(index_list_, "allocation", Object{{"settings", settings_}});
}

void Allocation::do_action() {
  loggit_->debug(
      "Cannot get change shard routing allocation of closed indices.  Omitting any closed "
      "indices.");
  // Closed indices are dropped first, so the empty check and the limit both see only what will
  // change, while the limit's total stays the initial count.
  index_list_.filter_closed();
  index_list_.empty_list_check();
  // A copy taken after filtering, used alike for the log, the limit and the chunked request.
  const std::vector<std::string> names = index_list_.indices();
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("Updating {} selected indices: {}", names.size(), listed);
  });
  loggit_->info("Updating index setting {}", literal(Value(settings_)));
  std::optional<ChunkWait> wait;
  // A wait is described only with wait_for_completion; its line is the log text, with the
  // placeholder for the chunk's indices.
  if (wfc_) {
    wait.emplace();
    wait->args.action = "allocation";
    wait->args.wait_interval = wait_interval_;
    wait->args.max_wait = max_wait_;
    wait->line = "Waiting for shards to complete relocation for indices: {}";
  }
  SettingsRequest request;
  request.settings = settings_;
  // The clock paces the checks made while waiting.
  put_settings_in_chunks(*client_, names, request, wait, clock_, loggit_);
}

}  // namespace sorvak
