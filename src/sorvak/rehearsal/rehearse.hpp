// `sorvak --rehearse SCENARIO ACTION_FILE`: the whole action file run for real against a
// simulator started with the scenario, then the plan (each action's outcome and the change to
// the cluster) printed, and written as JSON on request. Nothing but that simulator is ever
// connected to.
#pragma once

#include "sorvak/cli/cli.hpp"
#include "sorvak/core/stop_request.hpp"
#include "sorvak/core/value.hpp"

#include <ostream>
#include <string>

namespace sorvak {

// The configuration with every way to reach a cluster replaced by the simulator's URL: hosts,
// cloud id, credentials and TLS settings are dropped; time-outs and retries stay.
Object rehearsal_configdict(const Object& configdict, const std::string& url);

// Rehearses the action file the command has read and validated; gives the exit status the
// real run would have given. The plan goes to `out`.
int rehearse(const RehearsalOptions& options, ActionsFile& actions, const Object& configdict,
             const StopRequest* stop, std::ostream& out);

}  // namespace sorvak
