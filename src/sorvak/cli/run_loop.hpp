// The run loop of the `sorvak` command: the actions of the action file one after another in
// the order of their IDs, each with its own client.
#pragma once

#include "sorvak/actions/selection_limit.hpp"
#include "sorvak/cli/classdef.hpp"
#include "sorvak/cli/explain.hpp"
#include "sorvak/cli/run_metrics.hpp"
#include "sorvak/cli/run_observer.hpp"
#include "sorvak/connection/client.hpp"
#include "sorvak/core/stop_request.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/helpers/date_ops.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// How a run is carried out, beside the action file and the configuration. Every member has
// an initializer: a caller names only what it sets.
struct RunContext {
  ConnectFunction connect = builder_client;
  const StopRequest* stop = nullptr;
  RunMetrics* metrics = nullptr;
  DateClock dates{};
  ExplainReport* explain = nullptr;
  // Hears when each action starts and ends, and which lines are the loop's own.
  RunObserver* observer = nullptr;
};

// The same run over an action file already read and validated.
int run(ActionsFile& all_actions, bool dry_run, Object& configdict, const RunContext& context);

// The order the run takes the actions in: whole-number IDs in numeric order, text IDs in
// character order. IDs of both kinds fail with ConfigurationError.
std::vector<size_t> run_order(const std::vector<std::pair<ActionId, ActionDef>>& actions);

// The name of a failure's kind as the log lines show it.
std::string error_kind(const std::exception& failure);

// Runs one action with its client: builds the working list, applies the filters, builds the
// action object and calls do_dry_run or do_action. Fails with whatever the action fails with.
// `limits` names the action and carries the run-wide max_selected; the action's own
// max_selected and max_selected_percent replace what it carries. With `explain`, the lists
// report their filters to it, and the selection and the dry run's lines follow.
// Without `explain`, the lists report their steps to `selection` when given.
void process_action(const ClientPtr& client, ActionDef& action_def, bool dry_run,
                    const DateClock& dates = DateClock(), SelectionLimits limits = {},
                    ExplainReport* explain = nullptr, SelectionObserver* selection = nullptr);

// The run-wide max_selected of `configdict` (action_defaults.max_selected), when set.
std::optional<int64_t> run_wide_max_selected(const Object& configdict);

// The per-action failure policy: true when the run goes on with the next action, false when
// it ends with status 1.
bool exception_handler(const ActionDef& action_def, const std::exception& failure);

// The lifecycle-policy guard: true when the action is to be skipped. Appends the `ilm` filter
// to index actions that do not allow indices with a lifecycle policy.
bool ilm_action_skip(ClusterClient& client, ActionDef& action_def);

}  // namespace sorvak
