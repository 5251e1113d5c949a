// The plan a rehearsal prints: what each action of the file did (or why it was skipped or
// failed), read from the run's own log lines, and the change to the cluster the simulator
// reports, grouped, with long lists cut to their first and last names and a count.
#pragma once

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

// The actions in the order the run took them, from the run loop's lines.
std::vector<ActionOutcome> action_outcomes(const std::vector<LogRecord>& records);

// "a, b, c, ..., y, z (120)" for more than `keep` names; all of them otherwise.
std::string summarise_names(const std::vector<std::string>& names, size_t keep = 6);

// The plan as text, and as JSON ({actions[], changes, exit_status}).
void print_plan(std::ostream& out, const std::vector<ActionOutcome>& actions, const Value& changes, int exit_status);
Value plan_json(const std::vector<ActionOutcome>& actions, const Value& changes, int exit_status);

}  // namespace sorvak
