// Waiting for work the cluster carries out in the background (snapshots, restores, reindex
// tasks, shard moves): one completion check per wait kind, polled with a plain sleep between
// checks until it reports completion or the maximum wait has passed.
//
// Complete means finished, not succeeded: the caller judges the outcome afterwards.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// The time source and the sleep of a wait. The default one reads the steady clock and really
// sleeps; tests and callers that want fast waits hand in their own pair, for example
//
//     double now = 0;
//     WaitClock clock([&] { return now; }, [&](int64_t seconds) { now += seconds; });
//
// Actions keep a copy and pass it to every wait they make.
//
// A clock may also carry a progress sink: while a wait runs it receives one line at every
// check and every second in between (what is awaited, the time elapsed, what the latest check
// saw), and an empty line when the wait ends, however it ends.
class WaitClock {
 public:
  using Now = std::function<double()>;              // seconds since any fixed point
  using Sleep = std::function<void(int64_t seconds)>;
  using Progress = std::function<void(std::string_view line)>;

  WaitClock();  // steady clock and a blocking sleep
  WaitClock(Now now, Sleep sleep) : now_(std::move(now)), sleep_(std::move(sleep)) {}

  double now() const { return now_(); }
  void sleep(int64_t seconds) const { sleep_(seconds); }

  // A copy of this clock whose waits report their progress to `progress`.
  WaitClock with_progress(Progress progress) const {
    WaitClock copy = *this;
    copy.progress_ = std::move(progress);
    return copy;
  }
  bool reports_progress() const { return static_cast<bool>(progress_); }
  void progress(std::string_view line) const {
    if (progress_) progress_(line);
  }

 private:
  Now now_;
  Sleep sleep_;
  Progress progress_;
};

// The line a wait shows while it runs: "Waiting for <what>: <elapsed>, <seen>", the elapsed
// seconds written as 45s, 2m05s or 1h02m05s; without `seen` the line ends at the time.
std::string progress_line(std::string_view what, int64_t elapsed, std::string_view seen = {});

// Clears the progress line when it goes out of scope, whichever way the wait ends.
class ProgressScope {
 public:
  explicit ProgressScope(const WaitClock& clock) : clock_(clock) {}
  ~ProgressScope() { clock_.progress(std::string_view()); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  const WaitClock& clock_;
};

// The width in columns of the terminal on `fd`: its window size, else the COLUMNS variable,
// else 80.
size_t terminal_columns(int fd);

// `line` cut to at most `columns` characters. A character written in several bytes is kept
// whole or left out, so the terminal never receives half of one.
std::string fit_to_width(std::string_view line, size_t columns);

// A progress sink for a terminal: every line reaches `sink` cut to one character less than
// `columns()`, so it never reaches the last column. The width is
// read once, and again after the terminal was resized (SIGWINCH), when the next line is also
// drawn afresh: the terminal may have rewrapped the old one.
WaitClock::Progress terminal_progress(WaitClock::Progress sink, std::function<size_t()> columns);

// The arguments of one wait. Absent texts and an empty index_list count as not given. Every
// member has an initializer: callers name only the arguments they set.
struct WaitArgs {
  std::string action{};  // the wait kind: allocation, replicas, cluster_routing, snapshot,
                         // restore, reindex, shrink, relocate
  std::optional<std::string> task_id{};
  std::optional<std::string> snapshot{};
  std::optional<std::string> repository{};
  std::optional<std::string> index{};
  std::vector<std::string> index_list{};
  int64_t wait_interval = 9;  // seconds between checks
  int64_t max_wait = -1;      // seconds; -1 never gives up, 0 makes exactly one check
  // Further health keys and their expected values, compared by the health kinds together with
  // the kind's own key (allocation, replicas, cluster_routing, shrink). Other kinds ignore them.
  Object extra{};
};

// Polls the kind's check: the first check at once, then one every `wait_interval` seconds.
// Returns when the check reports completion. Fails with ConfigurationError for an unknown kind,
// MissingArgument when the kind's own argument is absent (both before any request),
// SorvakException when a reindex task is unknown at the start, ActionTimeout when `max_wait`
// passes, and with whatever a check fails with (no retry).
// Gives what the last check saw (for a snapshot: its final state), so the caller need not ask
// the cluster for it again.
std::string wait_for_it(ClusterClient& client, const WaitArgs& args,
                        const WaitClock& clock = WaitClock());

// For an operation started without asking the cluster to hold the answer: with
// `wait_for_completion` false, warns that the outcome must be checked by hand and gives false;
// otherwise waits through wait_for_it and gives true.
// `last_seen`, when given, receives what the wait's last check saw.
bool await_or_warn(bool wait_for_completion, ClusterClient& client, const WaitArgs& args,
                   const WaitClock& clock, const Logger& log, std::string* last_seen = nullptr);

// Each check below may also say, in a few words, what it saw (`seen`, when given): the
// progress line of a wait shows it.

// True when every key of `expected` equals that key of the cluster health output (numbers
// compare by value). No key: MissingArgument; a key absent from the output: ConfigurationError.
bool health_check(ClusterClient& client, const Object& expected, std::string* seen = nullptr);

// True when every copy of every shard of `index` is STARTED.
bool relocate_check(ClusterClient& client, const std::string& index, std::string* seen = nullptr);

// True when every shard of every listed index has finished recovering (stage DONE).
bool restore_check(ClusterClient& client, const std::vector<std::string>& index_list,
                   std::string* seen = nullptr);

// False while the snapshot is IN_PROGRESS, true for any other state (FAILED included).
bool snapshot_check(ClusterClient& client, const std::string& snapshot,
                    const std::string& repository, std::string* seen = nullptr);

// True when the task is completed; FailedReindex when a reindex task reports failures.
bool task_check(ClusterClient& client, const std::string& task_id, std::string* seen = nullptr);

}  // namespace sorvak
