// What every action offers the run loop: a dry run that only reports, and the real thing.
// Both take no arguments, return nothing and report failure by throwing an error kind.
#pragma once

#include "sorvak/actions/selection_limit.hpp"
#include "sorvak/connection/client.hpp"

#include <utility>

namespace sorvak {

class Action {
 public:
  virtual ~Action() = default;
  virtual void do_dry_run() = 0;
  virtual void do_action() = 0;

  // The run loop hands these over once the action is built; an action that works on a list
  // judges them through check_selection right before its first changing request, and its dry
  // run at the same point.
  void limit_selection(SelectionLimits limits) { limits_ = std::move(limits); }

 protected:
  // Whether the action was given a limit at all: a dry run that would need extra reads to
  // count what its real run narrows to makes them only then.
  bool selection_limited() const {
    return limits_.max_selected.has_value() || limits_.max_selected_percent.has_value();
  }
  void check_selection(size_t total, const std::vector<std::string>& names,
                       std::string_view items = "indices") const {
    check_selection_limit(limits_, total, names, items);
  }

 private:
  SelectionLimits limits_;
};

}  // namespace sorvak
