/*
 * Logs the dry-run report: a header, then one INFO line per selected index in name order, with the
 * action's arguments rendered once. Closed indices are flagged, and each left-out index is listed
 * with its reason. The open/closed state is read from the list's records. At most one state fetch
 * is made, and it happens at the first index whose state is missing or unknown.
 */
#include "sorvak/indexlist/dry_run.hpp"

#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <algorithm>

namespace sorvak {

void show_dry_run(IndexList& index_list, std::string_view action, const Object& arguments) {
  static const Logger log = get_logger("sorvak.helpers.utils");
  log->info("DRY-RUN MODE.  No changes will be made.");
  log->info("(CLOSED) indices may be shown that may not be acted on by action \"{}\".", action);
  std::vector<std::string> names = index_list.indices();
  std::sort(names.begin(), names.end());
  const std::string shown = literal(Value(arguments));
  bool fetched = false;
  for (const auto& index : names) {
    const IndexInfo* record = index_list.info(index);
    // fetched limits this to one state request; an index still without a known state afterwards is
    // shown as not closed.
    if ((!record || record->state == IndexState::unknown) && !fetched) {
      index_list.get_index_state();
      fetched = true;
      record = index_list.info(index);
    }
    const bool closed = record && record->state == IndexState::close;
    log->info("DRY-RUN: {}: {}{} with arguments: {}", action, index, closed ? " (CLOSED)" : "",
              shown);
  }
  for (const auto& [index, reason] : index_list.left_out())
    log->info("DRY-RUN: {}: {} left out: {}", action, index, reason);
}

}  // namespace sorvak
