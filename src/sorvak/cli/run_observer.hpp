// What a listener hears of a run as the run loop takes the actions one after another. The
// loop calls it; whoever wants to know what happened (the rehearsal's plan) implements it,
// so the loop never needs to know who is listening.
#pragma once

#include "sorvak/cli/run_metrics.hpp"
#include "sorvak/helpers/selection_observer.hpp"

#include <string>

namespace sorvak {

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // An action is about to connect and run. Every line logged from here to action_ended, but
  // those marked as the loop's own, tells what the action did or why it did not.
  virtual void action_started(const std::string& id, const std::string& action) = 0;
  // An action passed over because the file disables it; it neither starts nor ends.
  virtual void action_disabled(const std::string& id, const std::string& action) = 0;
  // The line just logged is the loop's own bookkeeping for the action in hand.
  virtual void progress_logged() = 0;
  // Where the action's working lists report their steps (their counts are bookkeeping too);
  // null when nobody listens to them.
  virtual SelectionObserver* selection() = 0;
  // The action in hand is over. A run that ends on a failure nobody answers for ends no action.
  virtual void action_ended(ActionResult result) = 0;
};

}  // namespace sorvak
