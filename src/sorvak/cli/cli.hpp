// The `sorvak` command: its command line, from the arguments to the run loop (run_loop.hpp)
// or, with --rehearse, to whatever the entry point hands it for a rehearsal.
#pragma once

#include "sorvak/cli/run_loop.hpp"
#include "sorvak/core/stop_request.hpp"
#include "sorvak/core/value.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace sorvak {

// What --rehearse and its companions ask for.
struct RehearsalOptions {
  std::string scenario{};
  std::string plan_json{};  // path, or empty
  std::string simulator{};  // the ivantrel-sim binary; empty: the one beside sorvak
  // --now: the instant the rehearsal's dates are computed at, the simulator's clock included.
  // Without it, the scenario's own `now` (a captured cluster's moment of capture), else the
  // real clock.
  std::optional<int64_t> now{};
};

// A rehearsal of the action file, read and validated once by the command, with the merged
// configuration; gives the exit status. The command knows the options; the entry point
// chooses what carries them out.
using RehearseFunction = std::function<int(const RehearsalOptions& options, ActionsFile& actions,
                                           const Object& configdict, const StopRequest* stop)>;

// Checks the action file at `path` as a run would before touching the cluster, without
// connecting: 0 and "<path>: valid", or 1 and the validator's message, on `out`.
int validate_action_file(const std::string& path, std::ostream& out);

// The command's help text, without the footer.
std::string help_text();

// Logs the reason of a failure that escaped the command, once, at CRITICAL ("Configuration
// Error: ...") for a faulty configuration, action file or log setting and at ERROR ("Fatal
// exception encountered: ...") for anything else; also on standard error when the log goes to
// a file. A failure without a message had its reason logged where it arose.
void log_escaped_failure(const std::exception& failure);

// What the entry point prints for a failure that escaped the command: its message, and for a
// failure that speaks of "ASCII" the hint on setting a Unicode locale.
std::string failure_report(const std::exception& failure);

// The whole command, from the arguments to the exit status. Failures that escape the run
// loop pass up to the entry point. Without `rehearse`, --rehearse fails with ConfigurationError.
int sorvak_cli(int argc, const char* const* argv, const StopRequest* stop = nullptr,
               const RehearseFunction& rehearse = {});

}  // namespace sorvak
