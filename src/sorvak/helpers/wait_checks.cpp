// The checks wait_for_it repeats until the cluster says the awaited work is done: cluster
// health, relocations, restores, snapshots and tasks.
#include "sorvak/helpers/waiters.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>

namespace sorvak {
namespace {

// One logger for the wait checks, built on first use; the function-local static does not depend on
// the order in which globals of different files are initialised.
const Logger& log() {
  static const Logger logger = get_logger("sorvak.helpers.waiters");
  return logger;
}

// Logs the message at error level before throwing it as Kind, so the failure reaches the log even
// when a caller catches it.
template <typename Kind>
[[noreturn]] void fail(const std::string& message) {
  log()->error("{}", message);
  throw Kind(message);
}

// Used both when a key is absent and when it holds the wrong kind of value, so callers see one
// error type for either case.
[[noreturn]] void missing(std::string_view key) { throw MissingKeyError(literal(key)); }

// The member `key` of a mapping; MissingKeyError when it is not there.
const Value& member(const Value& value, std::string_view key) {
  if (const auto* object = value.if_object()) {
    if (const auto* found = object->if_contains(key)) return *found;
  }
  missing(key);
}

// A member that exists but is not a string counts as missing: {"state": 3} fails just as {} does.
std::string text_member(const Value& value, std::string_view key) {
  const Value& found = member(value, key);
  if (!found.is_string()) missing(key);
  return std::string(found.get_string());
}

// Any numeric member, integer or floating, is read as a double; a text such as "12" counts as
// missing.
double number_member(const Value& value, std::string_view key) {
  const Value& found = member(value, key);
  if (!found.is_number()) missing(key);
  return found.to_number<double>();
}

// Health values compare as the cluster means them: 0 and 0.0 are the same count.
bool same_value(const Value& expected, const Value& found) {
  // Unless both sides are numbers, the value's own equality decides, as for a text such as
  // "green".
  if (!expected.is_number() || !found.is_number()) return expected == found;
  // If either side is floating, both are compared as doubles, so an expected 0 matches a reported
  // 0.0.
  if (expected.is_double() || found.is_double())
    return expected.to_number<double>() == found.to_number<double>();
  if (expected.is_int64() && found.is_int64()) return expected.get_int64() == found.get_int64();
  // One side is signed and the other unsigned here: a negative signed value never matches, so -1
  // against 18446744073709551615 is false and not equal after a cast.
  const Value& signed_one = expected.is_int64() ? expected : found;
  const Value& unsigned_one = expected.is_int64() ? found : expected;
  // Neither side is int64 at this point, so both are unsigned and compare directly.
  if (!signed_one.is_int64()) return expected.get_uint64() == found.get_uint64();
  return signed_one.get_int64() >= 0 &&
         static_cast<uint64_t>(signed_one.get_int64()) == unsigned_one.get_uint64();
}

// A health value as the comparison lines show it: texts bare, anything else as a literal.
std::string shown(const Value& value) {
  return value.is_string() ? std::string(value.get_string()) : literal(value);
}

// Epoch milliseconds as "%Y-%m-%dT%H:%M:%SZ" in UTC, cut to whole seconds.
std::string utc_text(double millis) {
  // floor rather than truncation keeps times before the epoch right: -500 ms becomes -1 s, shown
  // as 1969-12-31T23:59:59Z.
  std::time_t seconds = static_cast<std::time_t>(std::floor(millis / 1000.0));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace

bool health_check(ClusterClient& client, const Object& expected, std::string* seen) {
  // An empty expectation would pass trivially, so it is refused before any request.
  if (expected.empty()) fail<MissingArgument>("Must provide at least one keyword argument");
  log()->debug("KWARGS= \"{}\"", literal(Value(expected)));
  const Value health = client.cluster().health();
  const Object* output = health.if_object();
  bool matched = true;
  if (seen) seen->clear();
  // Every key is checked and logged even after a mismatch, so an absent key fails on the first
  // poll and seen lists every pair, e.g. "status yellow, relocating_shards 2".
  for (const auto& entry : expected) {
    // A health answer that is not a mapping makes the first key count as absent.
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
  // The state request is narrowed to this index; the path routing_table, indices, the index name,
  // shards must then exist, otherwise MissingKeyError.
  const Value state = client.cluster().state({{"index", index}});
  const Value& shards = member(member(member(member(state, "routing_table"), "indices"), index),
                               "shards");
  if (!shards.is_object()) missing("shards");
  // Each shard id maps to an array of its copies and every copy counts: two shards of two copies
  // each with three started give "3 of 4 copies started" and false.
  size_t copies = 0, started = 0;
  for (const auto& shard : shards.get_object()) {
    // A shard entry that is not an array fails with the shard id as the missing key.
    if (!shard.value().is_array()) missing(shard.key());
    for (const auto& copy : shard.value().get_array()) {
      ++copies;
      if (text_member(copy, "state") == "STARTED") ++started;
    }
  }
  if (seen) *seen = fmt::format("{} of {} copies started", started, copies);
  // An index with no shard entries has 0 of 0 copies started and passes.
  if (started != copies) return false;
  log()->info("Relocate Check for index: \"{}\" has passed.", index);
  return true;
}

bool restore_check(ClusterClient& client, const std::vector<std::string>& index_list,
                   std::string* seen) {
  // An empty list would ask for the recovery of every index of the cluster.
  if (index_list.empty()) fail<MissingArgument>("An index_list must accompany \"action\" restore");
  // Answers of all chunks are gathered by index name; a name answered twice keeps its later
  // record.
  Object merged;
  // Long lists are asked in chunks of about 3 KB of comma-joined names, one recovery request per
  // chunk.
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
    // An empty or non-mapping answer for any chunk ends this poll as not done, without asking the
    // remaining chunks.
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
  // done counts indices whose every shard is DONE and is reported against the number of names
  // requested, e.g. "2 of 5 indices recovered" when the third has no record yet.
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
    // The first shard not in stage DONE ends the poll as not done; later indices are not examined.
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
    // A failed request ends the wait with SorvakException carrying the client's error as cause;
    // the check never retries.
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
  // A missing, non-array or empty record list fails as MissingKeyError for "snapshots".
  if (!records || !records->is_array() || records->get_array().empty())
    missing("snapshots");
  // Only the first record's state is read; it also goes to seen, so wait_for_it can hand the final
  // state to its caller.
  const std::string state = text_member(records->get_array().front(), "state");
  log()->debug("Snapshot state = {}", state);
  if (seen) *seen = state;
  // IN_PROGRESS is the only state that keeps the wait going; SUCCESS, PARTIAL, FAILED or any other
  // text ends it with true.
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
  // completed must be a bool, and all four task fields below are required even for a running task;
  // any absent or mistyped one fails the poll with MissingKeyError.
  const Value& completed_value = member(answer, "completed");
  if (!completed_value.is_bool()) missing("completed");
  const bool completed = completed_value.get_bool();
  const Value& task = member(answer, "task");
  const std::string action = text_member(task, "action");
  const std::string description = text_member(task, "description");
  const double running_nanos = number_member(task, "running_time_in_nanos");
  const double start_millis = number_member(task, "start_time_in_millis");

  // Only reindex tasks are inspected for failures; other actions go straight to the completion
  // test.
  if (action == "indices:data/write/reindex") {
    log()->debug("It's a REINDEX TASK");
    log()->debug("TASK_DATA: {}", literal(answer));
    std::vector<std::string> keys;
    // answer is a mapping here, since member already found "completed" in it.
    for (const auto& entry : answer.get_object()) keys.emplace_back(entry.key());
    log()->debug("TASK_DATA keys: {}", literal(keys));
    // A finished reindex may still have failed documents; that is no success to wait for.
    const Value* failures = find_path(answer, {"response", "failures"});
    // Failures raise FailedReindex whether or not the task has completed, so the wait stops at the
    // first poll that shows any.
    if (failures && failures->is_array() && !failures->get_array().empty()) {
      std::string message =
          fmt::format("Failures found in reindex response: {}", literal(*failures));
      log()->error("{}", message);
      throw FailedReindex(message);
    }
  }
  // The task reports nanoseconds: 2,500,000,000 ns gives 2.5 seconds.
  const double running_time = running_nanos * 1e-9;
  log()->debug("Running time: {} seconds", running_time);
  if (seen) *seen = completed ? std::string("completed") : std::string("running");
  if (completed) {
    // The end time is start plus running time in milliseconds: start 1,000,000 ms and 2.5 s give
    // 1,002,500 ms, printed cut to second 1002 after the epoch.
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
