#include "sorvak/actions/close.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/sliced_requests.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

namespace sorvak {

const ActionDescriptor& close_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "close",
      "Closes the selected indices. Indices already closed are passed over; the write index "
      "of a data stream is left out (see DATA STREAMS).",
      "close-old-logs.yml",
      ActionInput::index_list,
      180,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::delete_aliases(),
           "With true, every alias is removed from the indices before they are closed."},
          {o::skip_flush(),
           "With false the indices are flushed before they are closed, so that no recent write "
           "waits in the translog; true skips the flush."},
      },
      check_search_pattern};
  return descriptor;
}

namespace {

// The cluster's answer to "remove every alias" from indices that carry none: nothing to do,
// which is no reason to stop closing them.
bool no_aliases_to_remove(const std::exception& err) {
  const auto* missing = dynamic_cast<const ClusterNotFoundError*>(&err);
  return missing && missing->error() != "index_not_found_exception";
}

bool index_vanished(const std::exception& err) {
  const auto* missing = dynamic_cast<const ClusterNotFoundError*>(&err);
  return missing && missing->error() == "index_not_found_exception";
}

// The names of `chunk` that the close answer reports as not closed. An answer without the
// per-index part (older clusters) says nothing against the acknowledged close.
std::vector<std::string> not_closed(const std::vector<std::string>& chunk, const Value& answer) {
  std::vector<std::string> out;
  const Object* top = answer.if_object();
  const Value* indices = top ? top->if_contains("indices") : nullptr;
  if (!indices || !indices->is_object()) return out;
  for (const auto& name : chunk) {
    const Value* entry = indices->get_object().if_contains(name);
    if (!entry || !entry->is_object()) continue;
    const Value* closed = entry->get_object().if_contains("closed");
    if (closed && closed->is_bool() && !closed->get_bool()) out.push_back(name);
  }
  return out;
}

}  // namespace

Close::Close(IndexList& list, const Options& opts)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      delete_aliases_(close_descriptor().flag(opts, "delete_aliases")),
      skip_flush_(close_descriptor().flag(opts, "skip_flush")),
      loggit_(get_logger("sorvak.actions.close")) {
  index_list_.leave_out_write_indices();
}

void Close::do_dry_run() {
  // The real run leaves out the indices already closed before it judges the limits.
  if (selection_limited())
    check_selection(index_list_.initial_count(), open_selection(index_list_));
  show_dry_run(index_list_, "close", Object{{"delete_aliases", delete_aliases_}});
}

void Close::do_action() {
  index_list_.filter_closed();
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("Closing {} selected indices: {}", names.size(), listed);
  });
  ChunkChange change;
  change.done = "closed";
  change.send = [this](const Names& chunk) { return close_chunk(chunk); };
  change.still_needed = [this](const Names& chunk) {
    const Object states = index_states(*client_, chunk, loggit_);
    Names open;
    for (const auto& name : chunk)
      if (const Value* state = states.if_contains(name); state && to_text(*state) != "close")
        open.push_back(name);
    return open;
  };
  for_each_chunk(names, change, loggit_);
}

std::vector<std::string> Close::close_chunk(const std::vector<std::string>& chunk) {
  const std::string csv = *to_csv(chunk);
  loggit_->debug("CSV list of indices to close:  {}", csv);
  if (delete_aliases_) {
    loggit_->info("Deleting aliases from indices before closing.");
    delete_aliases_of(chunk);
  }
  if (!skip_flush_)
    client_->indices().flush({{"index", csv}, {"ignore_unavailable", true}, {"force", true}});
  // The cluster may add a warning header to a close answer; the operator asked for the close,
  // so repeating that warning for every chunk (and every later action) only hides real ones.
  silence_warning(ClientWarning::ClusterWarning);
  const Value answer = client_->indices().close({{"index", csv}, {"ignore_unavailable", true}});
  std::vector<std::string> left = not_closed(chunk, answer);
  if (!left.empty())
    loggit_->error("The cluster did not close these indices: {}", name_summary(left));
  return left;
}

void Close::delete_aliases_of(const std::vector<std::string>& chunk) {
  std::vector<std::string> names = chunk;
  for (int attempt = 1;; ++attempt) {
    const std::string csv = *to_csv(names);
    loggit_->debug("Deleting aliases from:  {}", csv);
    try {
      client_->indices().delete_alias({{"index", csv}, {"name", "*"}});
      loggit_->debug("Deleted aliases from: {}", csv);
      return;
    } catch (const std::exception& err) {
      // An index that vanished since the listing makes the cluster refuse the whole chunk;
      // the others must still lose their aliases, so ask again for those that exist.
      if (attempt == 1 && index_vanished(err)) {
        names = existing_indices(*client_, names, loggit_);
        if (names.empty()) return;
        continue;
      }
      // Only "there were none" is harmless: closing an index that still carries the aliases
      // the operator asked to remove would leave those aliases pointing at a closed index.
      if (!no_aliases_to_remove(err)) throw;
      loggit_->warn("Some indices may not have had aliases.  Exception: {}", err.what());
      return;
    }
  }
}

}  // namespace sorvak
