/*
 * Runs a wait: wait_for_it finds the kind in a table, checks that the kind's own arguments are
 * present, builds the health expectation for health kinds and, for the reindex kind, first
 * confirms that the task exists. It then calls the kind's check through run_check until the check
 * reports completion or max_wait has passed, timing and sleeping through the WaitClock so both can
 * be replaced. When the clock carries a progress sink, every check and every second of a pause
 * yields a progress_line, and a ProgressScope clears the line however the loop ends.
 * terminal_progress adapts a sink to a terminal, rereading its width after a SIGWINCH recorded in
 * one process-wide flag.
 */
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

// Shows an absent argument as None in messages; a given empty text stays empty.
std::string or_none(const std::optional<std::string>& text) {
  return text ? *text : std::string("None");
}

bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

template <typename Kind>
[[noreturn]] void fail(const std::string& message) {
  log()->error("{}", message);
  throw Kind(message);
}

// Kinds of check; several action names share one, e.g. allocation and cluster_routing are both
// Health.
enum class CheckKind { Health, Snapshot, Restore, Task, Relocate };

// With health_text set the kind expects that text for health_key, otherwise health_count; rows of
// other kinds leave these empty and never read them.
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

// Linear search by exact name; the names collected on the way serve only the failure message,
// which lists all eight kinds in table order when nothing matches.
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
  // Only the fields the kind's check dereferences are required: a snapshot wait with a snapshot
  // but no repository fails before any request, showing repository: None.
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

// The kind's own key goes in first, so an extra entry with the same key replaces it: replicas with
// extra {"status": "yellow"} waits for yellow instead of green.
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
  // The optionals dereferenced here were checked by validate, which wait_for_it runs first.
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
      // One index "a" gives "restore of a"; three give "restore of 3 indices".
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
  // The lookup's answer is discarded; only a failure matters, and it ends the wait with
  // SorvakException carrying the cause.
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
  // The static's initialiser runs once per process; the current disposition is only read, so a
  // handler installed elsewhere, or an ignored signal, is left as it is.
  static const bool watching = [] {
    struct sigaction current {};
    // When the query fails or the signal is not at its default, nothing is installed and
    // terminal_resized stays 0, so sinks keep their first width.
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
  // 59 gives 59s, 125 gives 2m05s, 3725 gives 1h02m05s; minutes and seconds are zero-padded only
  // after a larger unit.
  const std::string time =
      elapsed >= 3600 ? fmt::format("{}h{:02}m{:02}s", elapsed / 3600, elapsed / 60 % 60, elapsed % 60)
      : elapsed >= 60 ? fmt::format("{}m{:02}s", elapsed / 60, elapsed % 60)
                      : fmt::format("{}s", elapsed);
  return seen.empty() ? fmt::format("Waiting for {}: {}", what, time)
                      : fmt::format("Waiting for {}: {}, {}", what, time, seen);
}

size_t terminal_columns(int fd) {
  struct winsize size {};
  // A failed query or a reported width of 0 falls through to COLUMNS.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  if (const char* variable = std::getenv("COLUMNS")) {
    const std::string_view text(variable);
    size_t columns = 0;
    // The whole variable must be decimal digits and positive: "120" gives 120, while "120x", "0"
    // or "" fall back to 80.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), columns);
    if (error == std::errc() && end == text.data() + text.size() && columns > 0) return columns;
  }
  return 80;
}

std::string fit_to_width(std::string_view line, size_t columns) {
  size_t shown = 0;
  size_t end = 0;
  // Counts characters by their lead bytes; the cut falls at the lead byte of the first character
  // past columns, so kept characters keep all their bytes: "aé" at 1 column gives "a", and 0
  // columns gives "".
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
  // Held through a shared_ptr so every copy of the returned sink sees a width reread by any of
  // them.
  auto width = std::make_shared<size_t>(columns());
  return [sink = std::move(sink), columns = std::move(columns), width](std::string_view line) {
    const bool resized = terminal_resized != 0;
    // The flag is cleared before the width is read, so a resize arriving during columns() is
    // picked up at the next line.
    if (resized) {
      terminal_resized = 0;
      *width = columns();
      // An empty line first lets the sink clear the old, possibly rewrapped line; skipped when the
      // new line is itself empty.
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
        // Seconds as a double from the steady clock, which does not jump when the wall clock is
        // set.
        return duration<double>(steady_clock::now().time_since_epoch()).count();
      }),
      sleep_([](int64_t seconds) {
        if (seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(seconds));
      }) {}

std::string wait_for_it(ClusterClient& client, const WaitArgs& args, const WaitClock& clock) {
  const KindRow& row = kind_row(args.action);
  validate(row, args);
  // Non-health kinds get an empty expectation that run_check never passes on.
  const Object health = row.check == CheckKind::Health ? health_keys(row, args.extra) : Object{};
  // Done before start is read, so the lookup does not count toward max_wait.
  if (row.check == CheckKind::Task) look_up_task(client, *args.task_id);

  const double start = clock.now();
  bool completed = false;
  const bool reporting = clock.reports_progress();
  const std::string what = reporting ? awaited(row, args) : std::string();
  std::string seen;
  // Its destructor sends the empty line on every exit from this function: a return, ActionTimeout,
  // or an exception from a check.
  ProgressScope progress_scope(clock);
  while (true) {
    // Taken before the check, so a slow check is only counted at the next poll.
    const auto elapsed = static_cast<int64_t>(clock.now() - start);
    log()->debug("Elapsed time: {} seconds", elapsed);
    // The line before a check shows what the previous check saw; the first line has no seen part.
    if (reporting) clock.progress(progress_line(what, elapsed, seen));
    const bool response = run_check(client, row, args, health, &seen);
    log()->debug("Response: {}", literal(Value(response)));
    if (response) {
      log()->debug("Action \"{}\" finished executing (may or may not have been successful)",
                   args.action);
      completed = true;
      break;
    }
    // elapsed predates the check: with max_wait 0 one check runs and the wait ends; with max_wait
    // 20 and wait_interval 9, checks fall near 0, 9, 18 and 27 seconds before the timeout.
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
    // The pause is slept one second at a time with a fresh line after each, so wait_interval 9
    // gives 9 lines; an interval of 0 or less does not sleep.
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
  // For the snapshot kind this is the final state, e.g. SUCCESS or PARTIAL.
  return seen;
}

bool await_or_warn(bool wait_for_completion, ClusterClient& client, const WaitArgs& args,
                   const WaitClock& clock, const Logger& log, std::string* last_seen) {
  // Without waiting, the warning goes to the caller's logger and last_seen is left untouched.
  if (!wait_for_completion) {
    log->warn("\"wait_for_completion\" set to False. Remember to check for successful "
              "completion manually.");
    return false;
  }
  std::string seen = wait_for_it(client, args, clock);
  if (last_seen) *last_seen = std::move(seen);
  return true;
}

}  // namespace sorvak
