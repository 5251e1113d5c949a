// Feeds arbitrary cluster answers to the working lists. The input is a run of answers cut at
// NUL bytes; every request the lists send gets the next one, read the way the HTTP client
// reads an answer (a leading '4' gives it status 404, a leading '3' status 413, else 200).
// The lists then do what the filters make them do: the listing, the settings, state, stats
// and segment fetches, aliases, ages from creation dates and from the data, snapshot records.
// Every refusal must be one of the program's own error kinds; anything else (a crash, a
// foreign exception, a hang, a sanitizer report) is a fault.
//
//   ./fuzz_cluster_answer -max_len=8192 -timeout=5 <new-corpus-dir> ../tests/fuzz/corpus/cluster_answers
#include "sorvak/connection/client.hpp"
#include "sorvak/connection/http_answer.hpp"
#include "sorvak/connection/operations.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <string_view>
#include <vector>

namespace {

class AnswerClient final : public sorvak::ClusterClient {
 public:
  explicit AnswerClient(std::string_view input) {
    while (!input.empty()) {
      const size_t cut = input.find('\0');
      answers_.push_back(input.substr(0, cut));
      input.remove_prefix(cut == std::string_view::npos ? input.size() : cut + 1);
    }
  }

  sorvak::Value perform(std::string_view operation, const sorvak::Object& args) override {
    const sorvak::HttpRequest request = sorvak::build_request(operation, args);
    const auto [status, answer] = next();
    return sorvak::read_answer(request, status, answer);
  }

  // Large answers are read record by record as they are parsed, as the HTTP client hands them.
  std::optional<sorvak::Value> perform_read(std::string_view operation, const sorvak::Object& args,
                                            const BodyReader& read) override {
    const sorvak::HttpRequest request = sorvak::build_request(operation, args);
    const auto [status, answer] = next();
    return sorvak::read_answer_with(request, status, answer, read);
  }

 private:
  std::pair<long, std::string_view> next() {
    // A list that keeps asking after the input ran out meets an empty answer.
    std::string_view answer = next_ < answers_.size() ? answers_[next_++] : std::string_view();
    long status = 200;
    if (!answer.empty() && (answer.front() == '4' || answer.front() == '3')) {
      status = answer.front() == '4' ? 404 : 413;
      answer.remove_prefix(1);
    }
    return {status, answer};
  }

  std::vector<std::string_view> answers_;
  size_t next_ = 0;
};

template <typename Step>
void tolerate_own_errors(Step step) {
  try {
    step();
  } catch (const sorvak::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    sorvak::configure_logging(sorvak::LogSettings{sorvak::LogLevel::critical, "", sorvak::LogFormat::plain, {}});
    return true;
  }();
  (void)quiet;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto client = std::make_shared<AnswerClient>(input);

  std::unique_ptr<sorvak::IndexList> list;
  tolerate_own_errors([&] { list = std::make_unique<sorvak::IndexList>(client, "*"); });
  if (list) {
    tolerate_own_errors([&] { list->get_index_state(); });
    tolerate_own_errors([&] { list->get_index_settings(); });
    tolerate_own_errors([&] { list->get_index_stats(); });
    tolerate_own_errors([&] { list->get_segment_counts(); });
    tolerate_own_errors([&] { list->filter_by_alias({"current"}, false); });
    tolerate_own_errors([&] {
      sorvak::AgeFilterArgs age;
      age.source = sorvak::AgeSource::field_stats;
      age.field = "@timestamp";
      age.direction = sorvak::Direction::older;
      age.unit = sorvak::TimeUnit::days;
      age.unit_count = 1;
      age.epoch = 1706659200;
      list->filter_by_age(age);
    });
    tolerate_own_errors([&] {
      sorvak::SpaceFilterArgs space;
      space.disk_space = 0.001;
      space.use_age = true;
      list->filter_by_space(space);
    });
    tolerate_own_errors([&] { list->filter_ilm(); });
    tolerate_own_errors([&] { list->filter_allocated("box_type", "hot", sorvak::AllocationType::require, false); });
  }

  std::unique_ptr<sorvak::SnapshotList> snapshots;
  tolerate_own_errors([&] { snapshots = std::make_unique<sorvak::SnapshotList>(client, "backups"); });
  if (snapshots) {
    tolerate_own_errors([&] { snapshots->filter_by_state(sorvak::SnapshotState::success, false); });
    tolerate_own_errors([&] {
      sorvak::SnapshotAgeArgs age;
      age.direction = sorvak::Direction::older;
      age.unit = sorvak::TimeUnit::days;
      age.unit_count = 1;
      age.epoch = 1706659200;
      snapshots->filter_by_age(age);
    });
    tolerate_own_errors([&] { (void)snapshots->most_recent(); });
  }
  return 0;
}
