#include "sorvak/helpers/sliced_requests.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/utils.hpp"

#include <algorithm>
#include <unordered_set>

namespace sorvak {

Object ask_in_slices(const std::vector<std::string>& names, const SliceAsk& ask,
                     const Logger& log) {
  // Slices of 10; the count of requests is names/10 rounded half to even, at least 1, and the
  // last request takes whatever remains.
  size_t requests = names.size() / 10;
  const size_t rest = names.size() % 10;
  if (rest > 5 || (rest == 5 && requests % 2 == 1)) ++requests;
  if (requests == 0) requests = 1;
  log->debug("Bulk Queries - number requests created: {}", requests);
  Object merged;
  for (size_t i = 0; i < requests; ++i) {
    const size_t begin = i * 10;
    const size_t end = (i + 1 == requests) ? names.size() : std::min(names.size(), begin + 10);
    if (begin >= end) continue;
    std::vector<std::string> slice(names.begin() + begin, names.begin() + end);
    for (auto& kv : ask(slice)) merged[kv.key()] = std::move(kv.value());
  }
  return merged;
}

Object ask_whole_or_sliced(const std::vector<std::string>& names, const SliceAsk& ask,
                           const Logger& log) {
  try {
    return ask(names);
  } catch (const ClusterTransportError& err) {
    if (!err.too_large()) throw;
    log->debug("Huge Payload 413 Err - Trying to get information via multiple requests");
    return ask_in_slices(names, ask, log);
  }
}

std::vector<std::string> existing_indices(ClusterClient& client,
                                          const std::vector<std::string>& names,
                                          const Logger& log) {
  if (names.empty()) return {};
  // Asking for the names themselves keeps the answer the size of the question and finds hidden
  // indices too, which a listing by pattern would miss.
  auto present_of = [&client](std::vector<std::string> asked) {
    Object present;
    while (!asked.empty()) {
      try {
        Value answer = client.indices().get_settings(
            {{"index", *to_csv(asked)}, {"ignore_unavailable", true}});
        if (auto* obj = answer.if_object()) present = std::move(*obj);
        return present;
      } catch (const ClusterNotFoundError& err) {
        // A cluster that reports a missing name instead of leaving it out: that one is gone.
        const Value* gone = find_path(err.body(), {"error", "index"});
        auto it = gone && gone->is_string()
                      ? std::find(asked.begin(), asked.end(), std::string_view(gone->get_string()))
                      : asked.end();
        if (it == asked.end()) throw;
        asked.erase(it);
      }
    }
    return present;
  };
  const Object present = ask_whole_or_sliced(names, present_of, log);
  std::vector<std::string> left;
  for (const auto& n : names)
    if (present.contains(n)) left.push_back(n);
  return left;
}

}  // namespace sorvak
