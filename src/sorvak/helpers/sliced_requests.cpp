/*
 * Runs read requests over many index names, first for the whole list and, when the cluster refuses
 * that as too large, again in slices whose answers are merged into one object keyed by index name.
 * Each of the three readers wraps its cluster call so that a not-found error naming one of the
 * asked indices drops that name and repeats the call, then hands the wrapped call to
 * ask_whole_or_sliced. existing_indices reads only the keys of the answer and returns the input
 * names found among them.
 */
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
  // For example, 25 names give 2 requests (rest 5, 2 even) of 10 and 15; 35 give 4 requests (rest
  // 5, 3 odd) of 10, 10, 10 and 5; 23 give 2 requests of 10 and 13.
  if (rest > 5 || (rest == 5 && requests % 2 == 1)) ++requests;
  if (requests == 0) requests = 1;
  log->debug("Bulk Queries - number requests created: {}", requests);
  Object merged;
  for (size_t i = 0; i < requests; ++i) {
    const size_t begin = i * 10;
    const size_t end = (i + 1 == requests) ? names.size() : std::min(names.size(), begin + 10);
    // This skip matters only for no names: the one request then has begin and end both 0, and an
    // empty object is returned.
    if (begin >= end) continue;
    std::vector<std::string> slice(names.begin() + begin, names.begin() + end);
    // A key present in several answers keeps the value from the later slice.
    for (auto& kv : ask(slice)) merged[kv.key()] = std::move(kv.value());
  }
  return merged;
}

Object ask_whole_or_sliced(const std::vector<std::string>& names, const SliceAsk& ask,
                           const Logger& log) {
  try {
    return ask(names);
  } catch (const ClusterTransportError& err) {
    // Any other transport error is rethrown unchanged.
    if (!err.too_large()) throw;
    log->debug("Huge Payload 413 Err - Trying to get information via multiple requests");
    return ask_in_slices(names, ask, log);
  }
}

namespace {

// Asks `ask` for `names`; a name the cluster reports as missing, instead of leaving it out,
// is gone: it leaves the question and the others are asked again.
Object ask_dropping_missing(std::vector<std::string> asked, const SliceAsk& ask) {
  while (!asked.empty()) {
    try {
      return ask(asked);
    } catch (const ClusterNotFoundError& err) {
      // The not-found body names the missing index under error.index; when that name is absent or
      // was not asked for, the error is rethrown.
      const Value* gone = find_path(err.body(), {"error", "index"});
      auto it = gone && gone->is_string()
                    ? std::find(asked.begin(), asked.end(), std::string_view(gone->get_string()))
                    : asked.end();
      if (it == asked.end()) throw;
      // Each retry removes one name, so there are at most as many retries as names; once all are
      // removed, an empty object is returned.
      asked.erase(it);
    }
  }
  return {};
}

}  // namespace

std::vector<std::string> existing_indices(ClusterClient& client,
                                          const std::vector<std::string>& names,
                                          const Logger& log) {
  if (names.empty()) return {};
  // Asking for the names themselves keeps the answer the size of the question and finds hidden
  // indices too, which a listing by pattern would miss.
  auto present_of = [&client](const std::vector<std::string>& asked) {
    return ask_dropping_missing(asked, [&client](const std::vector<std::string>& some) {
      Value answer =
          client.indices().get_settings({{"index", *to_csv(some)}, {"ignore_unavailable", true}});
      Object* obj = answer.if_object();
      return obj ? std::move(*obj) : Object{};
    });
  };
  const Object present = ask_whole_or_sliced(names, present_of, log);
  std::vector<std::string> left;
  // Input order and duplicates of names are kept.
  for (const auto& n : names)
    if (present.contains(n)) left.push_back(n);
  return left;
}

Object index_states(ClusterClient& client, const std::vector<std::string>& names,
                    const Logger& log) {
  if (names.empty()) return {};
  auto states_of = [&client](const std::vector<std::string>& asked) {
    return ask_dropping_missing(asked, [&client](const std::vector<std::string>& some) {
      const Value rows = client.cat().indices({{"index", *to_csv(some)},
                                               {"format", "json"},
                                               {"h", "index,status"},
                                               {"expand_wildcards", "open,closed,hidden"}});
      Object states;
      const Array* list = rows.if_array();
      // A non-array answer, or any row without a string index and status, fails the whole read.
      if (!list) throw MissingKeyError("Key not found: status");
      for (const auto& row : *list) {
        const Value* index = find_path(row, {"index"});
        const Value* status = find_path(row, {"status"});
        if (!index || !index->is_string() || !status || !status->is_string())
          throw MissingKeyError("Key not found: status");
        states[index->get_string()] = *status;
      }
      return states;
    });
  };
  return ask_whole_or_sliced(names, states_of, log);
}

Object flat_settings_of(ClusterClient& client, const std::vector<std::string>& names,
                        const Logger& log) {
  if (names.empty()) return {};
  auto settings_of = [&client](const std::vector<std::string>& asked) {
    return ask_dropping_missing(asked, [&client](const std::vector<std::string>& some) {
      Value answer = client.indices().get_settings(
          {{"index", *to_csv(some)}, {"ignore_unavailable", true}, {"flat_settings", true}});
      Object settings;
      const Object* top = answer.if_object();
      if (!top) throw MissingKeyError("Key not found: settings");
      for (const auto& entry : *top) {
        const Value* flat = find_path(entry.value(), {"settings"});
        // Every entry of the answer must hold a settings object, or the read fails with
        // MissingKeyError.
        if (!flat || !flat->is_object()) throw MissingKeyError("Key not found: settings");
        settings[entry.key()] = *flat;
      }
      return settings;
    });
  };
  return ask_whole_or_sliced(names, settings_of, log);
}

}  // namespace sorvak
