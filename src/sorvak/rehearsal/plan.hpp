// The plan a rehearsal prints: what each action of the file did (or why it was skipped or
// failed), as the run loop tells it and the action's own log lines say it, and the change to
// the cluster the simulator reports, grouped, with long lists cut to their first and last
// names and a count.
#pragma once

#include "sorvak/cli/run_observer.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <ostream>
#include <string>
#include <vector>

namespace sorvak {

struct ActionOutcome {
  std::string id, action;
  std::string result = "not run";  // completed, skipped, failed, not run
  std::vector<std::string> notes;  // the action's own lines: what it did, or why not
  // The same lines as the text plan shows them: a list the log cut is outlined by its first
  // and last names and a count, where `notes` hold every name.
  std::vector<std::string> outlines;
};

// Listens to a run and keeps, for each action in the order the run took it, its outcome and
// its own lines (INFO and above, without the loop's and the lists' counts). Collects the log
// from its construction on.
class PlanRecorder final : public RunObserver, private SelectionObserver {
 public:
  void action_started(const std::string& id, const std::string& action) override;
  void action_disabled(const std::string& id, const std::string& action) override;
  void progress_logged() override;
  SelectionObserver* selection() override { return this; }
  void action_ended(ActionResult result) override;

  // The actions so far. One the run ended inside without ending it failed if it said
  // anything, and was not run otherwise.
  std::vector<ActionOutcome> outcomes() const;

 private:
  void listed(std::string_view, size_t) override { progress_logged(); }
  void step_started(std::string_view) override {}
  void removed(const std::string&, Verdict) override {}
  void step_ended(size_t, size_t) override { progress_logged(); }

  // The notes of the lines from `first` on, and whether one of them was an error.
  bool take_notes(ActionOutcome& outcome, size_t first) const;

  LogCapture lines_;
  std::vector<ActionOutcome> outcomes_;
  std::vector<bool> own_;  // per captured line: the loop's or a list's count
  size_t first_line_ = 0;  // of the action in hand
  bool open_ = false;      // an action started and not ended
};

// "a, b, c, ..., y, z (120)" for more than `keep` names; all of them otherwise.
std::string summarise_names(const std::vector<std::string>& names, size_t keep = 6);

// The plan as text, and as JSON ({actions[], changes, exit_status}).
void print_plan(std::ostream& out, const std::vector<ActionOutcome>& actions, const Value& changes, int exit_status);
Value plan_json(const std::vector<ActionOutcome>& actions, const Value& changes, int exit_status);

}  // namespace sorvak
