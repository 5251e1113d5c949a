// `sorvak --rehearse SCENARIO ACTION_FILE`: the whole action file run for real against a
// simulator started with the scenario, then the plan (each action's outcome and the change to
// the cluster) printed, and written as JSON on request. Nothing but that simulator is ever
// connected to.
#pragma once

#include "sorvak/core/stop_request.hpp"
#include "sorvak/core/value.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace sorvak {

struct RehearsalOptions {
  std::string scenario;
  std::string action_file;
  std::string plan_json;  // path, or empty
  std::string simulator;  // the ivantrel-sim binary; empty: find_simulator_binary()
  // --now: the instant the rehearsal's dates are computed at, the simulator's clock included.
  // Without it, the scenario's own `now` (a captured cluster's moment of capture), else the
  // real clock.
  std::optional<int64_t> now;
};

// The configuration with every way to reach a cluster replaced by the simulator's URL: hosts,
// cloud id, credentials and TLS settings are dropped; time-outs and retries stay.
Object rehearsal_configdict(const Object& configdict, const std::string& url);

// Gives the exit status the real run would have given.
int rehearse(const RehearsalOptions& options, const Object& configdict, const StopRequest* stop,
             std::ostream& out);

}  // namespace sorvak
