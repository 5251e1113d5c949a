#include "sorvak/rehearsal/rehearse.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/rehearsal/plan.hpp"
#include "sorvak/rehearsal/simulator_process.hpp"

#include <fmt/format.h>

#include <fstream>

namespace sorvak {

namespace {

Logger logger() {
  static Logger instance = get_logger("sorvak.rehearsal");
  return instance;
}

Object section(const Object& configdict, const char* name) {
  const Value* ivantrel = configdict.if_contains("ivantrel");
  if (!ivantrel || !ivantrel->is_object()) return {};
  const Value* found = ivantrel->as_object().if_contains(name);
  return found && found->is_object() ? found->as_object() : Object{};
}

// Reindex from a remote cluster has Sorvak read that cluster itself, and the simulator reads
// it too: a rehearsal would reach a cluster other than its own simulator.
std::vector<std::string> remote_reindex_ids(const ActionsFile& actions) {
  std::vector<std::string> ids;
  for (const auto& [id, action] : actions.actions) {
    const Value options = action.options;
    if (find_path(options, {"request_body", "source", "remote"})) ids.push_back(to_string(id));
  }
  return ids;
}

// The simulator's fixed clock as its configuration reports it (2024-01-31T00:00:00.000Z),
// or the real clock when it has none.
DateClock rehearsal_clock(const Value& config) {
  const Value* now = find_path(config, {"now"});
  if (!now || !now->is_string()) return DateClock();
  const std::string text(now->get_string());
  // The simulator writes milliseconds; the run counts whole seconds.
  const auto epoch = parse_utc_timestamp(text);
  if (!epoch) throw ConfigurationError(fmt::format("The simulator reports a clock of {}", text));
  return DateClock(*epoch);
}

}  // namespace

Object rehearsal_configdict(const Object& configdict, const std::string& url) {
  Object client;
  const Object given = section(configdict, "client");
  for (const char* kept : {"request_timeout", "max_retries", "http_compress"})
    if (const Value* value = given.if_contains(kept)) client[kept] = *value;
  client["hosts"] = Array{Value(url)};
  Object other;
  const Object given_other = section(configdict, "other_settings");
  for (const char* kept : {"skip_version_test", "master_only"})
    if (const Value* value = given_other.if_contains(kept)) other[kept] = *value;
  Object out = configdict;
  Object ivantrel;
  if (const Value* present = configdict.if_contains("ivantrel"); present && present->is_object())
    ivantrel = present->as_object();
  ivantrel["client"] = std::move(client);
  ivantrel["other_settings"] = std::move(other);
  out["ivantrel"] = std::move(ivantrel);
  return out;
}

int rehearse(const RehearsalOptions& options, ActionsFile& actions, const Object& configdict,
             const StopRequest* stop, std::ostream& out) {
  if (const auto remote = remote_reindex_ids(actions); !remote.empty())
    throw ConfigurationError(fmt::format(
        "A rehearsal runs against its own simulator only; Action ID {} reindexes from a remote cluster",
        fmt::join(remote, ", ")));
  const std::string binary = options.simulator.empty() ? find_simulator_binary() : options.simulator;
  SimulatorProcess simulator(binary, options.scenario);
  // Long operations end at their first poll. The cluster's clock and the run's are one: --now,
  // else the scenario's own `now`, else the real clock.
  const std::string fixed_now =
      options.now ? fmt::format(R"(,"now":"{}")", epoch2iso(static_cast<double>(*options.now))) : "";
  const Value config = simulator.sim_request(
      "PUT", "/_sim/config",
      R"({"snapshot_polls":-1,"task_polls":0,"recovery_polls":0,"recovery_empty_polls":0,)"
      R"("relocation_polls":0,"latency_ms":0)" + fixed_now + "}");
  const DateClock dates = rehearsal_clock(config);
  logger()->info("Rehearsal: the configuration's hosts and credentials are ignored; every request goes to the simulator at {}",
                 simulator.url());
  Object rehearsal_config = rehearsal_configdict(configdict, simulator.url());

  int status = 1;
  std::vector<ActionOutcome> outcomes;
  {
    PlanRecorder recorder;
    RunContext context;
    context.stop = stop;
    context.dates = dates;
    context.observer = &recorder;
    try {
      status = run(actions, false, rehearsal_config, context);
    } catch (const std::exception& failure) {
      // The plan up to the failure still shows, after the failure itself.
      outcomes = recorder.outcomes();
      log_escaped_failure(failure);
      out << failure_report(failure);
      status = 1;
    }
    if (outcomes.empty()) outcomes = recorder.outcomes();
  }
  if (stop && stop->requested()) {
    // Interrupted: no plan is worth reading, and the simulator goes with the guard.
    return status;
  }
  const Value changes = simulator.sim_request("GET", "/_sim/diff");
  simulator.stop();
  print_plan(out, outcomes, changes, status);
  out.flush();
  if (!options.plan_json.empty()) {
    std::ofstream file(options.plan_json, std::ios::trunc);
    file << boost::json::serialize(plan_json(outcomes, changes, status)) << "\n";
    file.flush();
    if (!file) {
      logger()->error("Cannot write the plan to {}", options.plan_json);
      return status == 0 ? 1 : status;
    }
  }
  return status;
}

}  // namespace sorvak
