// What one run did, for a monitoring system: a text file in the format node exporter's
// textfile collector reads, written at the end of every run, a failed one too.
//
//   RunMetrics metrics("/var/lib/sorvak/nightly.prom");
//   metrics.start("1", "delete_indices");
//   metrics.end(ActionResult::completed, 12);   // 12 indices acted on
//   metrics.finish(0);                         // the run's exit status; writes the file
//
// The file is written to a temporary name beside it and renamed, so a scrape never reads half
// a file. An action started and never ended (the run stopped inside it) counts as failed.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvak {

enum class ActionResult { completed, skipped, failed };

class RunMetrics {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit RunMetrics(std::string path, Clock clock = std::chrono::system_clock::now);

  void start(const std::string& action_id, const std::string& action);
  // Ends the started action; a second end of the same action changes nothing.
  void end(ActionResult result, size_t acted_on = 0);
  // Writes the file. Never fails the run: a file that cannot be written is reported in the
  // returned text (empty when written).
  std::string finish(int exit_status);

  // The file's content as it stands for `exit_status`.
  std::string render(int exit_status) const;

 private:
  // Every member has an initializer: an action is recorded with the fields known at its start.
  struct Action {
    std::string id{}, name{};
    std::optional<ActionResult> result{};
    size_t acted_on = 0;
    double seconds = 0;
    std::chrono::system_clock::time_point started{};
  };
  std::string path_;
  Clock clock_;
  std::chrono::system_clock::time_point run_started_, run_ended_;
  std::vector<Action> actions_;
  std::optional<double> last_success_;  // read from the file being replaced
};

}  // namespace sorvak
