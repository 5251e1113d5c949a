/*
 * Records each action of a run as it starts and ends, and writes the run's outcome as gauges in
 * the text exposition format. start pushes an action stamped by the injected clock, and end fills
 * in the newest action's result, count and duration once. finish closes an action left open as
 * failed, stamps the run's end and carries over the last success time from the file it replaces.
 * It then renders and writes through a temporary file renamed over the target. render reads only
 * the recorded state.
 */
#include "sorvak/cli/run_metrics.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>

namespace sorvak {
namespace {

// Fractional seconds, so sub-second durations survive into the three decimals render prints.
double seconds_between(std::chrono::system_clock::time_point from,
                       std::chrono::system_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

double epoch_seconds(std::chrono::system_clock::time_point when) {
  return std::chrono::duration<double>(when.time_since_epoch()).count();
}

// A label value as the exposition format wants it: backslash, quote and newline escaped.
std::string label(const std::string& text) {
  std::string out;
  // Example: the text a"b becomes a\"b; every other character, other control characters included,
  // passes through unchanged.
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '"') out += "\\\"";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

const char* result_name(ActionResult result) {
  switch (result) {
    case ActionResult::completed: return "completed";
    case ActionResult::skipped: return "skipped";
    case ActionResult::failed: return "failed";
  }
  // Reached only for a value outside the three enumerators, which then reads as failed.
  return "failed";
}

}  // namespace

// The run's start is read once here, and run_ended_ equals it until finish, so a render before
// finish shows a duration of 0.
RunMetrics::RunMetrics(std::string path, Clock clock)
    : path_(std::move(path)), clock_(std::move(clock)), run_started_(clock_()),
      run_ended_(run_started_) {}

void RunMetrics::start(const std::string& action_id, const std::string& action) {
  // A second start before end leaves the earlier action without a result, and render counts it as
  // failed with 0 seconds.
  actions_.push_back({.id = action_id, .name = action, .started = clock_()});
}

void RunMetrics::end(ActionResult result, size_t acted_on) {
  // The set result marks an action as ended, so a repeated end, or an end with nothing started,
  // changes nothing.
  if (actions_.empty() || actions_.back().result) return;
  Action& action = actions_.back();
  action.result = result;
  action.acted_on = acted_on;
  // Example: started at 10.0 s and ended at 12.5 s gives 2.5.
  action.seconds = seconds_between(action.started, clock_());
}

std::string RunMetrics::render(int exit_status) const {
  std::string out;
  const auto metric = [&](const char* name, const char* type, const char* help) {
    out += fmt::format("# HELP {} {}\n# TYPE {} {}\n", name, help, name, type);
  };
  metric("sorvak_last_run_timestamp_seconds", "gauge", "When the last run ended (epoch seconds).");
  out += fmt::format("sorvak_last_run_timestamp_seconds {:.3f}\n", epoch_seconds(run_ended_));
  metric("sorvak_last_run_duration_seconds", "gauge", "How long the last run took.");
  out += fmt::format("sorvak_last_run_duration_seconds {:.3f}\n",
                     seconds_between(run_started_, run_ended_));
  metric("sorvak_last_run_success", "gauge", "1 when the last run ended with exit status 0.");
  out += fmt::format("sorvak_last_run_success {}\n", exit_status == 0 ? 1 : 0);
  metric("sorvak_last_run_exit_status", "gauge", "The exit status of the last run.");
  out += fmt::format("sorvak_last_run_exit_status {}\n", exit_status);
  // A run with status 0 is itself the last success; otherwise the time read from the previous file
  // carries over, and with neither the metric is left out.
  const std::optional<double> success =
      exit_status == 0 ? std::optional<double>(epoch_seconds(run_ended_)) : last_success_;
  if (success) {
    metric("sorvak_last_success_timestamp_seconds", "gauge",
           "When the last run that ended with exit status 0 ended (epoch seconds).");
    out += fmt::format("sorvak_last_success_timestamp_seconds {:.3f}\n", *success);
  }
  // With no actions the three per-action families are omitted entirely rather than written without
  // samples.
  if (actions_.empty()) return out;

  const auto each_action = [&](const char* name, const char* help, auto&& line) {
    metric(name, "gauge", help);
    // The line callback supplies the label set's closing brace and the value, so every family
    // shares this label prefix.
    for (const auto& action : actions_)
      out += fmt::format("{}{{action_id=\"{}\",action=\"{}\"{}\n", name, label(action.id),
                         label(action.name), line(action));
  };
  metric("sorvak_action_result", "gauge",
         "1 for the result each action of the last run had (completed, skipped, failed).");
  // Each action gets one sample per possible result: 1 for its own and 0 for the others, and no
  // result counts as failed. Example: a skipped action gives completed 0, skipped 1, failed 0.
  for (const auto& action : actions_)
    for (ActionResult result :
         {ActionResult::completed, ActionResult::skipped, ActionResult::failed})
      out += fmt::format("sorvak_action_result{{action_id=\"{}\",action=\"{}\",result=\"{}\"}} {}\n",
                         label(action.id), label(action.name), result_name(result),
                         action.result.value_or(ActionResult::failed) == result ? 1 : 0);
  each_action("sorvak_action_items", "Indices or snapshots the action acted on in the last run.",
              [](const Action& a) { return fmt::format("}} {}", a.acted_on); });
  each_action("sorvak_action_duration_seconds", "How long the action took in the last run.",
              [](const Action& a) { return fmt::format("}} {:.3f}", a.seconds); });
  return out;
}

std::string RunMetrics::finish(int exit_status) {
  const auto now = clock_();
  // An action left open, such as one a stop interrupted, is closed as failed with 0 items, its
  // duration running to this moment.
  if (!actions_.empty() && !actions_.back().result) end(ActionResult::failed);
  run_ended_ = now;
  // A failed run keeps the time of the last success from the file it replaces, so an alert
  // can ask how long ago the last good run was.
  {
    // A missing or unreadable file yields no lines and leaves last_success_ as it was.
    std::ifstream previous(path_);
    const std::string prefix = "sorvak_last_success_timestamp_seconds ";
    for (std::string line; std::getline(previous, line);)
      if (line.rfind(prefix, 0) == 0) {
        try {
          last_success_ = std::stod(line.substr(prefix.size()));
        } catch (const std::exception&) {
        }
      }
  }
  const std::string content = render(exit_status);
  // Same folder, so the rename is atomic; the process id keeps two runs apart.
  const std::string temporary = fmt::format("{}.{}.tmp", path_, static_cast<long>(getpid()));
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << content;
    file.flush();
    // A failed open or write shows in the stream state after the flush. The partial temporary is
    // removed and the reason returned as text, never thrown.
    if (!file) {
      std::remove(temporary.c_str());
      return fmt::format("Cannot write the metrics file {}: {}", temporary, std::strerror(errno));
    }
  }
  if (std::rename(temporary.c_str(), path_.c_str()) != 0) {
    // The reason is copied before remove, which may overwrite errno.
    const std::string reason = std::strerror(errno);
    std::remove(temporary.c_str());
    return fmt::format("Cannot write the metrics file {}: {}", path_, reason);
  }
  // Empty text tells the caller the file was written.
  return {};
}

}  // namespace sorvak
