#include "sorvak/actions/chunked_change.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace sorvak {
namespace {

// The names of `names` not yet changed: those of chunks never sent, and those left behind.
std::vector<std::string> unchanged(const std::vector<std::string>& names,
                                   const std::unordered_set<std::string>& changed) {
  std::vector<std::string> out;
  for (const auto& n : names)
    if (!changed.count(n)) out.push_back(n);
  return out;
}

}  // namespace

std::string chunk_progress(const std::vector<std::string>& names,
                           const std::unordered_set<std::string>& changed, std::string_view done) {
  return fmt::format("{} of {} selected indices {}; not {}: {}", changed.size(), names.size(),
                     done, done, name_summary(unchanged(names, changed)));
}

void for_each_chunk(const std::vector<std::string>& names, std::string_view done,
                    const ChunkStep& step) {
  if (names.empty()) return;
  std::unordered_set<std::string> changed;
  changed.reserve(names.size());
  std::vector<std::string> left_behind;
  try {
    for (const auto& chunk : chunk_index_list(names)) {
      std::vector<std::string> left = step(chunk);
      const std::unordered_set<std::string> left_set(left.begin(), left.end());
      for (const auto& n : chunk)
        if (!left_set.count(n)) changed.insert(n);
      left_behind.insert(left_behind.end(), left.begin(), left.end());
    }
  } catch (const std::exception& err) {
    report_failure(err, chunk_progress(names, changed, done));
  }
  if (left_behind.empty()) return;
  throw FailedExecution(fmt::format("Indices left behind: {}", chunk_progress(names, changed, done)));
}

}  // namespace sorvak
