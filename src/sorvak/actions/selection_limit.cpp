#include "sorvak/actions/selection_limit.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/selection_observer.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {
namespace {

// Enough names to recognise the selection without burying the message.
constexpr size_t kNamesShown = 10;

// The limit `names` pass, in the words of the message, or empty text.
std::string passed_limit(const SelectionLimits& limits, size_t total, size_t count) {
  if (limits.max_selected && count > static_cast<uint64_t>(*limits.max_selected))
    return fmt::format("max_selected {}",
                       grouped(static_cast<size_t>(*limits.max_selected)));
  // count / total > percent / 100, in whole numbers: a share exactly at the limit (12 of 15
  // at 80) never passes it by rounding.
  if (limits.max_selected_percent &&
      static_cast<uint64_t>(count) * 100 >
          static_cast<uint64_t>(*limits.max_selected_percent) * total)
    return fmt::format("max_selected_percent {}", *limits.max_selected_percent);
  return {};
}

}  // namespace

void check_selection_limit(const SelectionLimits& limits, size_t total,
                           const std::vector<std::string>& names, std::string_view items) {
  const std::string limit = passed_limit(limits, total, names.size());
  if (limit.empty()) return;
  const size_t shown = std::min(names.size(), kNamesShown);
  throw ActionError(fmt::format(
      "Action {} ({}) selected {} of {} {}, more than {}; nothing was changed. First: {}{}",
      limits.action_id, limits.action, grouped(names.size()), grouped(total), items,
      limit, fmt::join(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(shown), ", "),
      names.size() > shown ? ", ..." : ""));
}

std::vector<std::string> open_selection(const IndexList& list,
                                        const std::function<void(IndexList&)>& narrow) {
  IndexList narrowed = list;
  narrowed.filter_closed();
  if (narrow) narrow(narrowed);
  return narrowed.indices();
}

}  // namespace sorvak
