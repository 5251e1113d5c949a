/*
 * Builds the open action: its descriptor, which takes only search_pattern, and the class that
 * opens the selected indices. do_action hands for_each_chunk a ChunkChange. Its `send` asks the
 * cluster to open a chunk, and its `still_needed` reads the chunk's states back, keeping only the
 * names still reported as close.
 */
#include "sorvak/actions/open.hpp"

#include "sorvak/actions/chunked_change.hpp"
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

const ActionDescriptor& open_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "open",
      "Opens the selected indices.",
      "open-closed-logs.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
      },
      check_search_pattern};
  return descriptor;
}


// The options are not read: the action has no option of its own.
Open::Open(IndexList& list, const Options&)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      loggit_(get_logger("sorvak.actions.open")) {}

void Open::do_dry_run() {
  check_selection(index_list_.initial_count(), index_list_.indices());
  show_dry_run(index_list_, "open");
}

void Open::do_action() {
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("Opening {} selected indices: {}", names.size(), listed);
  });
  ChunkChange change;
  change.done = "opened";
  // The open call's answer is discarded and an empty list returned; which names still need opening
  // is decided by still_needed.
  change.send = [this](const Names& chunk) {
    client_->indices().open({{"index", *to_csv(chunk)}});
    return Names{};
  };
  // A name missing from the states answer, or in any state but close, counts as done. For chunk
  // [a, b] with states {a: open, b: close}, this returns [b].
  change.still_needed = [this](const Names& chunk) {
    const Object states = index_states(*client_, chunk, loggit_);
    Names closed;
    for (const auto& name : chunk)
      if (const Value* state = states.if_contains(name); state && to_text(*state) == "close")
        closed.push_back(name);
    return closed;
  };
  for_each_chunk(names, change, loggit_);
}

}  // namespace sorvak
