/*
 * Builds the index_settings action: its descriptor, the option checks that need no cluster, and
 * the class that sends one settings block to every selected index. do_action first reads the state
 * and settings of every listed index and sorts each key under `index` against the static and
 * dynamic name tables. It refuses static keys while a selected index is open, unless
 * ignore_unavailable is set, and only then sends the block chunk by chunk through
 * put_settings_in_chunks. The dry run skips these checks and only shows what would be sent.
 */
#include "sorvak/actions/index_settings.hpp"

#include "sorvak/actions/settings_change.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/option_rules.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_index_settings_options(const Options& opts, std::string_view& about) {
  // The pattern is checked first; `about` then names index_settings, so an error raised while the
  // block is read is reported under that option.
  check_search_pattern(opts, about);
  about = "index_settings";
  index_settings_block(opts);
}

}  // namespace

const ActionDescriptor& index_settings_descriptor() {
  namespace o = option_defaults;
  // Built once, on the first call, as a function-local static and returned by reference, so the
  // registry can keep the reference for the rest of the run.
  static const ActionDescriptor descriptor{
      "index_settings",
      "Puts index settings on the selected indices.",
      "index-settings-refresh.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::index_settings(),
           "The settings, under the one key *index*, nested or dotted ({index: "
           "{refresh\\_interval: 30s}}). Static settings (number\\_of\\_shards, shard, codec, "
           "routing\\_partition\\_size) apply to closed indices only: with an open index "
           "selected the action fails, unless *ignore_unavailable* is true. A setting the "
           "action does not know is sent with a WARNING."},
          {o::ignore_unavailable(),
           "Passed to the cluster, which with true passes over missing or closed indices "
           "instead of failing the request. It also lets static settings be sent while open "
           "indices are selected."},
          {o::preserve_existing(),
           "With true, a setting an index already has keeps its value; only missing ones are "
           "set."},
      },
      check_index_settings_options};
  return descriptor;
}

namespace {

// Settings the cluster takes on closed indices only.
constexpr std::array<std::string_view, 4> kStatic = {"number_of_shards", "shard", "codec",
                                                     "routing_partition_size"};
// Settings the cluster changes on open indices.
constexpr std::array<std::string_view, 10> kDynamic = {
    "number_of_replicas", "auto_expand_replicas", "refresh_interval", "max_result_window",
    "max_rescore_window", "blocks", "max_refresh_listeners", "mapping", "merge", "translog"};

// Linear search on the whole key. A nested {translog: {durability: ...}} gives the key translog,
// which matches. A dotted translog.durability is one key that matches neither table, so it only
// draws the warning.
bool listed(std::string_view key, const auto& names) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

}  // namespace

// The comma operator runs verify_index_list before list.client() is read, so a list that fails the
// check gives up no client. body_ holds what index_settings_block returns for the option.
IndexSettings::IndexSettings(IndexList& list, const Options& opts)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      body_(index_settings_block(opts)),
      ignore_unavailable_(index_settings_descriptor().flag(opts, "ignore_unavailable")),
      preserve_existing_(index_settings_descriptor().flag(opts, "preserve_existing")),
      loggit_(get_logger("sorvak.actions.index_settings")) {}

// check_settings is not called here, so a static setting aimed at an open index is not reported in
// a dry run.
void IndexSettings::do_dry_run() {
  check_selection(index_list_.initial_count(), index_list_.indices());
  show_dry_run(index_list_, "indexsettings", body_);
}

// check_settings runs before anything is sent, so a refused static setting leaves every index
// untouched.
void IndexSettings::do_action() {
  check_settings();
  index_list_.empty_list_check();
  // One copy of the names serves the selection check, the log line and the request alike.
  const std::vector<std::string> names = index_list_.indices();
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("Applying index settings to {} indices: {}", names.size(), listed);
  });
  SettingsRequest request;
  request.settings = body_;
  // Both flags go to the cluster as request parameters in `extra`, and preserve_existing is also
  // set in the request's own field.
  request.extra = Object{{"ignore_unavailable", ignore_unavailable_},
                         {"preserve_existing", preserve_existing_}};
  request.preserve_existing = preserve_existing_;
  request.done = "changed";
  request.log_answer = true;
  put_settings_in_chunks(*client_, names, request, std::nullopt, WaitClock(), loggit_);
}

// Refreshes state and settings from the cluster, then keeps the names whose recorded state is
// open. A name with no info counts as not open.
std::vector<std::string> IndexSettings::open_indices() {
  index_list_.empty_list_check();
  index_list_.get_index_state();
  index_list_.get_index_settings();
  std::vector<std::string> open;
  for (const auto& name : index_list_.indices())
    if (const IndexInfo* info = index_list_.info(name); info && info->state == IndexState::open)
      open.push_back(name);
  return open;
}

// Keys are checked in the body's order. Take refresh_interval and codec under index, with one
// selected index open: refresh_interval passes as dynamic, and codec throws and names the open
// index. With ignore_unavailable true, codec would pass as well.
void IndexSettings::check_settings() {
  const std::vector<std::string> open = open_indices();
  for (const auto& entry : body_.at("index").get_object()) {
    const std::string_view key = entry.key();
    if (listed(key, kStatic)) {
      if (!ignore_unavailable_ && !open.empty())
        throw ActionError(fmt::format(
            "Static Setting \"{}\" detected with open indices: {}. Static settings can only be "
            "used with closed indices.  Recommend filtering out open indices, or setting "
            "ignore_unavailable to True",
            key, literal(open)));
      continue;
    }
    if (listed(key, kDynamic)) continue;
    loggit_->warn("\"{}\" is not a setting Sorvak recognizes and may or may  not work.", key);
  }
}

}  // namespace sorvak
