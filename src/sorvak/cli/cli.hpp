// The `sorvak` command: its command line, and the run loop that takes the actions of the
// action file one after another in the order of their IDs, each with its own client.
#pragma once

#include "sorvak/cli/classdef.hpp"
#include "sorvak/actions/selection_limit.hpp"
#include "sorvak/cli/explain.hpp"
#include "sorvak/cli/run_metrics.hpp"
#include "sorvak/connection/client.hpp"
#include "sorvak/core/stop_request.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/helpers/date_ops.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace sorvak {

// Where the run loop gets each action's client: the client builder's version-checked
// `get_client` in the program, an in-process fake in tests. Receives the merged configuration
// as it stands when the action starts (with any timeout_override written into it).
using ConnectFunction = std::function<ClientPtr(const Object& configdict)>;

// The client builder's version-checked connection.
ClientPtr builder_client(const Object& configdict);

// Runs every action of the action file at `action_file`. Gives the exit status when the loop
// itself ends the run: 0 when every action was done, skipped or passed over, 1 when a failure
// ends it. A failure outside the places the loop answers for (loading the file, the lifecycle
// check, ordering the IDs) passes up to the entry point.
//
// With `stop`, the run honours a stop request between cluster requests: it logs one line
// (the action interrupted, the actions completed) and gives StopRequest::exit_status().
//
// With `metrics`, each action's result, what it acted on and its duration are recorded; the
// caller finishes the recorder with the exit status, whatever way the run ended.
//
// `dates` is the run's clock for every date computation (ages, periods, dated names): the real
// one, or the instant --now fixes.
//
// With `explain`, each action's selection and dry run are told to it (--explain).
int run(const std::string& action_file, bool dry_run, Object& configdict,
        const ConnectFunction& connect = builder_client, const StopRequest* stop = nullptr,
        RunMetrics* metrics = nullptr, const DateClock& dates = DateClock(),
        ExplainReport* explain = nullptr);

// Checks the action file at `path` as a run would before touching the cluster, without
// connecting: 0 and "<path>: valid", or 1 and the validator's message, on `out`.
int validate_action_file(const std::string& path, std::ostream& out);

// Runs one action with its client: builds the working list, applies the filters, builds the
// action object and calls do_dry_run or do_action. Fails with whatever the action fails with.
// `limits` names the action and carries the run-wide max_selected; the action's own
// max_selected and max_selected_percent replace what it carries. With `explain`, the lists
// report their filters to it, and the selection and the dry run's lines follow.
void process_action(const ClientPtr& client, ActionDef& action_def, bool dry_run,
                    const DateClock& dates = DateClock(), SelectionLimits limits = {},
                    ExplainReport* explain = nullptr);

// The run-wide max_selected of `configdict` (action_defaults.max_selected), when set.
std::optional<int64_t> run_wide_max_selected(const Object& configdict);

// The per-action failure policy: true when the run goes on with the next action, false when
// it ends with status 1.
bool exception_handler(const ActionDef& action_def, const std::exception& failure);

// The lifecycle-policy guard: true when the action is to be skipped. Appends the `ilm` filter
// to index actions that do not allow indices with a lifecycle policy.
bool ilm_action_skip(ClusterClient& client, ActionDef& action_def);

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
// loop pass up to the entry point.
int sorvak_cli(int argc, const char* const* argv, const StopRequest* stop = nullptr);

}  // namespace sorvak
