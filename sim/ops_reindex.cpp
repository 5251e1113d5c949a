// Per-source outcomes of reindex tasks: a task reading a listed source index ends as that entry
// says (document failures, a task error, no destination, a longer run) instead of the
// cluster-wide defaults.
#include "cluster.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace sim {

// Keys that are left unset keep ReindexOutcome's defaults. A value that is not a mapping, or a key
// that is unknown or has the wrong type, throws a runtime_error naming its path. For example, a
// list under "src" gives "reindex_outcomes.src: a mapping".
std::map<std::string, ReindexOutcome> parse_reindex_outcomes(const Value& value) {
  if (!value.is_object())
    throw std::runtime_error("reindex_outcomes: a mapping of source index to its outcome");
  std::map<std::string, ReindexOutcome> out;
  for (const auto& [source, spec] : value.as_object()) {
    const std::string where = fmt::format("reindex_outcomes.{}", std::string(source));
    if (!spec.is_object()) throw std::runtime_error(where + ": a mapping");
    ReindexOutcome outcome;
    for (const auto& [key, item] : spec.as_object()) {
      if (key == "failures" && item.is_int64()) outcome.failures = static_cast<int>(item.as_int64());
      else if (key == "polls" && item.is_int64()) outcome.polls = static_cast<int>(item.as_int64());
      else if (key == "no_destination" && item.is_bool()) outcome.no_destination = item.as_bool();
      else if (key == "error" && item.is_object()) outcome.error = item;
      else if (key == "error" && item.is_string()) {
        Object error;
        error["type"] = "illegal_state_exception";
        error["reason"] = item.as_string();
        outcome.error = std::move(error);
      } else {
        throw std::runtime_error(fmt::format(
            "{}: unknown or mistyped key {} (failures: integer, polls: integer, no_destination: "
            "boolean, error: mapping or text)",
            where, std::string(key)));
      }
    }
    out[std::string(source)] = std::move(outcome);
  }
  return out;
}

// Every outcome is written with all four keys, and error is included even when it was never set.
Value reindex_outcomes_value(const std::map<std::string, ReindexOutcome>& outcomes) {
  Object out;
  for (const auto& [source, outcome] : outcomes) {
    Object entry;
    entry["failures"] = outcome.failures;
    entry["polls"] = outcome.polls;
    entry["no_destination"] = outcome.no_destination;
    entry["error"] = outcome.error;
    out[source] = std::move(entry);
  }
  return out;
}

}  // namespace sim
