// The operator's guard against a selection far larger than meant: an action whose filters
// left more indices or snapshots than `max_selected`, or more than `max_selected_percent` of
// what its search found, fails before its first changing request. The dry run judges the same
// count at the same point, so it fails where the real run would.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

class IndexList;

struct SelectionLimits {
  std::string action_id;  // as the run loop names the action: "3"
  std::string action;     // "delete_indices"
  std::optional<int64_t> max_selected;
  std::optional<int64_t> max_selected_percent;  // 1 to 100
};

// Fails with ActionError when `names`, what the action is about to change, pass a limit;
// `total` is what the action's search found before its filters ran, `items` "indices" or
// "snapshots". When both limits are passed the message names max_selected.
void check_selection_limit(const SelectionLimits& limits, size_t total,
                           const std::vector<std::string>& names, std::string_view items);

// What the real run of an action that first leaves out closed indices (and whatever `narrow`
// takes out besides) would change, for its dry run to judge: the names of a narrowed copy of
// `list`. It may read from the cluster, so a dry run asks only when a limit is set.
std::vector<std::string> open_selection(const IndexList& list,
                                        const std::function<void(IndexList&)>& narrow = {});

}  // namespace sorvak
