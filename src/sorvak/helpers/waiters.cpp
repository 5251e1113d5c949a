#include "sorvak/helpers/waiters.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <sys/ioctl.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

namespace sorvak {
namespace {

const Logger& log() {
  static const Logger logger = get_logger("sorvak.helpers.waiters");
  return logger;
}

[[noreturn]] void missing(std::string_view key) { throw MissingKeyError(literal(key)); }

// The member `key` of a mapping; MissingKeyError when it is not there.
const Value& member(const Value& value, std::string_view key) {
  if (const auto* object = value.if_object()) {
    if (const auto* found = object->if_contains(key)) return *found;
  }
  missing(key);
}

std::string text_member(const Value& value, std::string_view key) {
  const Value& found = member(value, key);
  if (!found.is_string()) missing(key);
  return std::string(found.get_string());
}

double number_member(const Value& value, std::string_view key) {
  const Value& found = member(value, key);
  if (!found.is_number()) missing(key);
  return found.to_number<double>();
}

// Health values compare as the cluster means them: 0 and 0.0 are the same count.
bool same_value(const Value& expected, const Value& found) {
  if (!expected.is_number() || !found.is_number()) return expected == found;
  if (expected.is_double() || found.is_double())
    return expected.to_number<double>() == found.to_number<double>();
  if (expected.is_int64() && found.is_int64()) return expected.get_int64() == found.get_int64();
  const Value& signed_one = expected.is_int64() ? expected : found;
  const Value& unsigned_one = expected.is_int64() ? found : expected;
  if (!signed_one.is_int64()) return expected.get_uint64() == found.get_uint64();
  return signed_one.get_int64() >= 0 &&
         static_cast<uint64_t>(signed_one.get_int64()) == unsigned_one.get_uint64();
}

// A health value as the comparison lines show it: texts bare, anything else as a literal.
std::string shown(const Value& value) {
  return value.is_string() ? std::string(value.get_string()) : literal(value);
}

std::string or_none(const std::optional<std::string>& text) {
  return text ? *text : std::string("None");
}

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

template <typename Kind>
[[noreturn]] void fail(const std::string& message) {
  log()->error("{}", message);
  throw Kind(message);
}

// Epoch milliseconds as "%Y-%m-%dT%H:%M:%SZ" in UTC, cut to whole seconds.
std::string utc_text(double millis) {
  std::time_t seconds = static_cast<std::time_t>(std::floor(millis / 1000.0));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

enum class CheckKind { Health, Snapshot, Restore, Task, Relocate };

struct KindRow {
  const char* kind;
  CheckKind check;
  const char* health_key;  // the health kinds' own key and value
  const char* health_text;
  int64_t health_count;
};

// In this order the kinds appear in the message for an unknown kind.
const KindRow KIND_TABLE[] = {
    {"allocation", CheckKind::Health, "relocating_shards", nullptr, 0},
    {"replicas", CheckKind::Health, "status", "green", 0},
    {"cluster_routing", CheckKind::Health, "relocating_shards", nullptr, 0},
    {"snapshot", CheckKind::Snapshot, nullptr, nullptr, 0},
    {"restore", CheckKind::Restore, nullptr, nullptr, 0},
    {"reindex", CheckKind::Task, nullptr, nullptr, 0},
    {"shrink", CheckKind::Health, "status", "green", 0},
    {"relocate", CheckKind::Relocate, nullptr, nullptr, 0},
};

const KindRow& kind_row(const std::string& action) {
  std::vector<std::string> kinds;
  for (const auto& row : KIND_TABLE) {
    if (action == row.kind) return row;
    kinds.emplace_back(row.kind);
  }
  fail<ConfigurationError>(fmt::format("\"action\" must be one of {}", literal(kinds)));
}

// Everything a kind needs must be there before the first request.
void validate(const KindRow& row, const WaitArgs& args) {
  const std::string& action = args.action;
  switch (row.check) {
    case CheckKind::Task:
      if (!given(args.task_id))
        fail<MissingArgument>(fmt::format("A task_id must accompany \"action\" {}", action));
      break;
    case CheckKind::Snapshot:
      if (!given(args.snapshot) || !given(args.repository))
        fail<MissingArgument>(fmt::format(
            "A snapshot and repository must accompany \"action\" {}. snapshot: {}, "
            "repository: {}",
            action, or_none(args.snapshot), or_none(args.repository)));
      break;
    case CheckKind::Restore:
      if (args.index_list.empty())
        fail<MissingArgument>(
            fmt::format("An index_list must accompany \"action\" {}", action));
      break;
    case CheckKind::Relocate:
      // Without a name the check would read the routing table of the whole cluster.
      if (!given(args.index))
        fail<MissingArgument>(fmt::format("An index must accompany \"action\" {}", action));
      break;
    case CheckKind::Health:
      break;
  }
}

Object health_keys(const KindRow& row, const Object& extra) {
  Object keys;
  if (row.health_text)
    keys[row.health_key] = row.health_text;
  else
    keys[row.health_key] = row.health_count;
  for (const auto& entry : extra) keys[entry.key()] = entry.value();
  return keys;
}

bool run_check(ClusterClient& client, const KindRow& row, const WaitArgs& args,
               const Object& health, std::string* seen) {
  switch (row.check) {
    case CheckKind::Health:
      return health_check(client, health, seen);
    case CheckKind::Snapshot:
      return snapshot_check(client, *args.snapshot, *args.repository, seen);
    case CheckKind::Restore:
      return restore_check(client, args.index_list, seen);
    case CheckKind::Task:
      return task_check(client, *args.task_id, seen);
    case CheckKind::Relocate:
      return relocate_check(client, *args.index, seen);
  }
  return false;
}

// What a wait's progress line says it waits for.
std::string awaited(const KindRow& row, const WaitArgs& args) {
  switch (row.check) {
    case CheckKind::Health:
      return fmt::format("{}: cluster health", args.action);
    case CheckKind::Snapshot:
      return fmt::format("snapshot {}/{}", *args.repository, *args.snapshot);
    case CheckKind::Restore:
      return args.index_list.size() == 1
                 ? fmt::format("restore of {}", args.index_list.front())
                 : fmt::format("restore of {} indices", args.index_list.size());
    case CheckKind::Task:
      return fmt::format("{} task {}", args.action, *args.task_id);
    case CheckKind::Relocate:
      return fmt::format("shards of {}", *args.index);
  }
  return args.action;
}

// The task must be known to the cluster before polling makes sense.
void look_up_task(ClusterClient& client, const std::string& task_id) {
  silence_warning(ClientWarning::ClusterPreviewWarning);
  try {
    client.tasks().get({{"task_id", task_id}});
  } catch (const std::exception& err) {
    std::string message =
        fmt::format("Unable to find task_id {}. Exception: {}", task_id, err.what());
    log()->error("{}", message);
    throw SorvakException(message, std::current_exception());
  }
}

// Set by the SIGWINCH handler and taken by the terminal's progress sink at its next line. A
// signal handler can reach nothing but process-wide state, hence this one flag.
volatile std::sig_atomic_t terminal_resized = 0;

extern "C" void on_terminal_resize(int) { terminal_resized = 1; }

// Once per process, and only where nobody else has claimed the signal.
void watch_terminal_resizes() {
  static const bool watching = [] {
    struct sigaction current {};
    if (sigaction(SIGWINCH, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return false;
    struct sigaction handler {};
    handler.sa_handler = on_terminal_resize;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;  // a resize must not cut a request or a sleep short
    return sigaction(SIGWINCH, &handler, nullptr) == 0;
  }();
  (void)watching;
}

}  // namespace

std::string progress_line(std::string_view what, int64_t elapsed, std::string_view seen) {
  const std::string time =
      elapsed >= 3600 ? fmt::format("{}h{:02}m{:02}s", elapsed / 3600, elapsed / 60 % 60, elapsed % 60)
      : elapsed >= 60 ? fmt::format("{}m{:02}s", elapsed / 60, elapsed % 60)
                      : fmt::format("{}s", elapsed);
  return seen.empty() ? fmt::format("Waiting for {}: {}", what, time)
                      : fmt::format("Waiting for {}: {}, {}", what, time, seen);
}

size_t terminal_columns(int fd) {
  struct winsize size {};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* variable = std::getenv("COLUMNS")) {
    const std::string_view text(variable);
    size_t columns = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
    if (error == std::errc() && end == text.data() + text.size() && columns > 0) return columns;
  }
  return 80;
}

std::string fit_to_width(std::string_view line, size_t columns) {
  size_t shown = 0;
  size_t end = 0;
  for (; end < line.size(); ++end) {
    const auto byte = static_cast<unsigned char>(line[end]);
    if ((byte & 0xC0) == 0x80) continue;  // goes with the character before it
    if (shown == columns) break;
    ++shown;
  }
  return std::string(line.substr(0, end));
}

WaitClock::Progress terminal_progress(WaitClock::Progress sink, std::function<size_t()> columns) {
  watch_terminal_resizes();
  auto width = std::make_shared<size_t>(columns());
  return [sink = std::move(sink), columns = std::move(columns), width](std::string_view line) {
    const bool resized = terminal_resized != 0;
    if (resized) {
      terminal_resized = 0;
      *width = columns();
      if (!line.empty()) sink(std::string_view());
    }
    // The last column stays free: a line that fills it leaves the cursor waiting to wrap,
    // and the erase-to-end-of-line that follows the line would then take its last character.
    sink(fit_to_width(line, *width > 1 ? *width - 1 : *width));
  };
}

WaitClock::WaitClock()
    : now_([] {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
      }),
      sleep_([](int64_t seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
      }) {}

std::string wait_for_it(ClusterClient& client, const WaitArgs& args, const WaitClock& clock) {
  const KindRow& row = kind_row(args.action);
  validate(row, args);
  const Object health = row.check == CheckKind::Health ? health_keys(row, args.extra) : Object{};
  if (row.check == CheckKind::Task) look_up_task(client, *args.task_id);

  const double start = clock.now();
  bool completed = false;
  const bool reporting = clock.reports_progress();
  const std::string what = reporting ? awaited(row, args) : std::string();
  std::string seen;
  ProgressScope progress_scope(clock);
  while (true) {
    // Taken before the check, so a slow check is only counted at the next poll.
    const auto elapsed = static_cast<int64_t>(clock.now() - start);
    log()->debug("Elapsed time: {} seconds", elapsed);
    if (reporting) clock.progress(progress_line(what, elapsed, seen));
    const bool response = run_check(client, row, args, health, &seen);
    log()->debug("Response: {}", literal(Value(response)));
    if (response) {
      log()->debug("Action \"{}\" finished executing (may or may not have been successful)",
                   args.action);
      completed = true;
      break;
    }
    if (args.max_wait != -1 && elapsed >= args.max_wait) {
      log()->error("Unable to complete action \"{}\" within max_wait ({}) seconds.", args.action,
                   args.max_wait);
      break;
    }
    log()->debug(
        "Action \"{}\" not yet complete, {} total seconds elapsed. Waiting {} seconds before "
        "checking again.",
        args.action, elapsed, args.wait_interval);
    if (!reporting) {
      clock.sleep(args.wait_interval);
      continue;
    }
    // Watched from a terminal: the line counts the seconds of the pause as well.
    clock.progress(progress_line(what, elapsed, seen));
    for (int64_t second = 1; second <= args.wait_interval; ++second) {
      clock.sleep(1);
      clock.progress(progress_line(what, static_cast<int64_t>(clock.now() - start), seen));
    }
  }
  log()->debug("Result: {}", literal(Value(completed)));
  if (!completed)
    throw ActionTimeout(fmt::format(
        "Action \"{}\" failed to complete in the max_wait period of {} seconds", args.action,
        args.max_wait));
  return seen;
}

bool await_or_warn(bool wait_for_completion, ClusterClient& client, const WaitArgs& args,
                   const WaitClock& clock, const Logger& log, std::string* last_seen) {
  if (!wait_for_completion) {
    log->warn("\"wait_for_completion\" set to False. Remember to check for successful "
              "completion manually.");
    return false;
  }
  std::string seen = wait_for_it(client, args, clock);
  if (last_seen) *last_seen = std::move(seen);
  return true;
}

bool health_check(ClusterClient& client, const Object& expected, std::string* seen) {
  if (expected.empty()) fail<MissingArgument>("Must provide at least one keyword argument");
  log()->debug("KWARGS= \"{}\"", literal(Value(expected)));
  const Value health = client.cluster().health();
  const Object* output = health.if_object();
  bool matched = true;
  if (seen) seen->clear();
  for (const auto& entry : expected) {
    const Value* found = output ? output->if_contains(entry.key()) : nullptr;
    if (!found)
      fail<ConfigurationError>(
          fmt::format("Key \"{}\" not in cluster health output", std::string(entry.key())));
    const bool same = same_value(entry.value(), *found);
    if (!same) matched = false;
    if (seen)
      *seen += fmt::format("{}{} {}", seen->empty() ? "" : ", ", std::string(entry.key()), shown(*found));
    log()->debug("{}: Value for key \"{}\", health check data: {}", same ? "MATCH" : "NO MATCH",
                 shown(entry.value()), shown(*found));
  }
  if (matched) log()->info("Health Check for all provided keys passed.");
  return matched;
}

bool relocate_check(ClusterClient& client, const std::string& index, std::string* seen) {
  const Value state = client.cluster().state({{"index", index}});
  const Value& shards = member(member(member(member(state, "routing_table"), "indices"), index),
                               "shards");
  if (!shards.is_object()) missing("shards");
  size_t copies = 0, started = 0;
  for (const auto& shard : shards.get_object()) {
    if (!shard.value().is_array()) missing(shard.key());
    for (const auto& copy : shard.value().get_array()) {
      ++copies;
      if (text_member(copy, "state") == "STARTED") ++started;
    }
  }
  if (seen) *seen = fmt::format("{} of {} copies started", started, copies);
  if (started != copies) return false;
  log()->info("Relocate Check for index: \"{}\" has passed.", index);
  return true;
}

bool restore_check(ClusterClient& client, const std::vector<std::string>& index_list,
                   std::string* seen) {
  // An empty list would ask for the recovery of every index of the cluster.
  if (index_list.empty()) fail<MissingArgument>("An index_list must accompany \"action\" restore");
  Object merged;
  for (const auto& chunk : chunk_index_list(index_list)) {
    Value answer;
    try {
      answer = client.indices().recovery({{"index", to_array(chunk)}, {"human", true}});
    } catch (const std::exception& err) {
      std::string message = fmt::format(
          "Unable to obtain recovery information for specified indices. Error: {}", err.what());
      log()->error("{}", message);
      throw SorvakException(message, std::current_exception());
    }
    const Object* records = answer.if_object();
    if (!records || records->empty()) {
      log()->info("_recovery returned an empty response. Trying again.");
      if (seen) *seen = "no recovery yet";
      return false;
    }
    for (const auto& entry : *records) merged[entry.key()] = entry.value();
  }
  std::vector<std::string> found;
  found.reserve(merged.size());
  for (const auto& entry : merged) found.emplace_back(entry.key());
  info_names(log(), index_list, "indices",
             [](const std::string& listed) { return "Provided indices: " + listed; });
  info_names(log(), found, "indices",
             [](const std::string& listed) { return "Found indices: " + listed; });
  size_t done = 0;
  for (const auto& entry : merged) {
    // A restored index whose recovery has not begun yet reports an empty record.
    if (entry.value().is_object() && entry.value().get_object().empty()) {
      log()->info("Index \"{}\" has no recovery record yet", std::string(entry.key()));
      if (seen) *seen = fmt::format("{} of {} indices recovered", done, index_list.size());
      return false;
    }
    const Value& shards = member(entry.value(), "shards");
    if (!shards.is_array()) missing("shards");
    for (const auto& shard : shards.get_array()) {
      const std::string stage = text_member(shard, "stage");
      if (stage != "DONE") {
        log()->info("Index \"{}\" is still in stage \"{}\"", std::string(entry.key()), stage);
        if (seen)
          *seen = fmt::format("{} of {} indices recovered, {} in stage {}", done,
                              index_list.size(), std::string(entry.key()), stage);
        return false;
      }
    }
    ++done;
  }
  if (seen) *seen = fmt::format("{} of {} indices recovered", done, index_list.size());
  return true;
}

bool snapshot_check(ClusterClient& client, const std::string& snapshot,
                    const std::string& repository, std::string* seen) {
  log()->debug("SNAPSHOT: {}", snapshot);
  log()->debug("REPOSITORY: {}", repository);
  Value answer;
  try {
    answer = client.snapshot().get({{"repository", repository}, {"snapshot", snapshot}});
  } catch (const std::exception& err) {
    std::string message = fmt::format(
        "Unable to obtain information for snapshot \"{}\" in repository \"{}\". Error: {}",
        snapshot, repository, err.what());
    log()->error("{}", message);
    throw SorvakException(message, std::current_exception());
  }
  log()->debug("RESULT: {}", literal(answer));
  // Some answers group the records per repository.
  const Value* records = find_path(answer, {"snapshots"});
  if (!records) {
    const Value* responses = find_path(answer, {"responses"});
    if (responses && responses->is_array() && !responses->get_array().empty())
      records = find_path(responses->get_array().front(), {"snapshots"});
  }
  if (!records || !records->is_array() || records->get_array().empty())
    missing("snapshots");
  const std::string state = text_member(records->get_array().front(), "state");
  log()->debug("Snapshot state = {}", state);
  if (seen) *seen = state;
  if (state == "IN_PROGRESS") {
    log()->info("Snapshot {} still in progress.", snapshot);
    return false;
  }
  if (state == "SUCCESS")
    log()->info("Snapshot {} successfully completed.", snapshot);
  else if (state == "PARTIAL")
    log()->warn("Snapshot {} completed with state PARTIAL.", snapshot);
  else if (state == "FAILED")
    log()->error("Snapshot {} completed with state FAILED.", snapshot);
  else
    log()->warn("Snapshot {} completed with state: {}", snapshot, state);
  return true;
}

bool task_check(ClusterClient& client, const std::string& task_id, std::string* seen) {
  silence_warning(ClientWarning::ClusterPreviewWarning);
  Value answer;
  try {
    answer = client.tasks().get({{"task_id", task_id}});
  } catch (const std::exception& err) {
    std::string message = fmt::format(
        "Unable to obtain task information for task_id \"{}\". Exception {}", task_id,
        err.what());
    log()->error("{}", message);
    throw SorvakException(message, std::current_exception());
  }
  const Value& completed_value = member(answer, "completed");
  if (!completed_value.is_bool()) missing("completed");
  const bool completed = completed_value.get_bool();
  const Value& task = member(answer, "task");
  const std::string action = text_member(task, "action");
  const std::string description = text_member(task, "description");
  const double running_nanos = number_member(task, "running_time_in_nanos");
  const double start_millis = number_member(task, "start_time_in_millis");

  if (action == "indices:data/write/reindex") {
    log()->debug("It's a REINDEX TASK");
    log()->debug("TASK_DATA: {}", literal(answer));
    std::vector<std::string> keys;
    for (const auto& entry : answer.get_object()) keys.emplace_back(entry.key());
    log()->debug("TASK_DATA keys: {}", literal(keys));
    // A finished reindex may still have failed documents; that is no success to wait for.
    const Value* failures = find_path(answer, {"response", "failures"});
    if (failures && failures->is_array() && !failures->get_array().empty()) {
      std::string message =
          fmt::format("Failures found in reindex response: {}", literal(*failures));
      log()->error("{}", message);
      throw FailedReindex(message);
    }
  }
  const double running_time = running_nanos * 1e-9;
  log()->debug("Running time: {} seconds", running_time);
  if (seen) *seen = completed ? std::string("completed") : std::string("running");
  if (completed) {
    log()->info("Task \"{}\" completed at {}.", description,
                utc_text(running_time * 1000 + start_millis));
    return true;
  }
  log()->debug("Full Task Data: {}", literal(answer));
  log()->info("Task \"{}\" with task_id \"{}\" has been running for {} seconds", description,
              task_id, running_time);
  return false;
}

}  // namespace sorvak
