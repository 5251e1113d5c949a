// Restore and mount of searchable snapshots: a snapshot's index images become live indices
// again, under their own names or renamed. Snapshot reads and changes live in ops_snapshot.cpp.
#include "ops_snapshot.hpp"
#include "text.hpp"

// Must be defined before pcre2.h is included, so that the unsuffixed pcre2_* names used below
// resolve to the 8-bit library working on std::string bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_set>

namespace sim {

namespace {

// A compiled rename pattern and its match data, released however the rename ends.
struct RenamePattern {
  // Deleters let the unique_ptr members call the PCRE2 free functions, so the compiled code and
  // the match data are released even when append_replacement throws partway through a rename.
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  struct DataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
  };

  // Compiles with no options; PCRE2's error code and offset are discarded and only the pattern
  // text is reported. The match data is created from the compiled code, so it must come after the
  // null check and its ovector fits every group plus the whole match.
  explicit RenamePattern(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), 0, &error,
                             &offset, nullptr));
    if (!code) throw illegal_argument(fmt::format("invalid rename_pattern [{}]", pattern));
    data.reset(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    pcre2_pattern_info(code.get(), PCRE2_INFO_CAPTURECOUNT, &group_count);
  }

  std::unique_ptr<pcre2_code, CodeFree> code;
  std::unique_ptr<pcre2_match_data, DataFree> data;
  // Counts capturing groups, not group 0; "$0" still passes the `number > group_count` check and
  // inserts the whole match.
  uint32_t group_count = 0;
};

// Appends the replacement for one match: "$n" (as many digits as name an existing group) and
// "${name}" insert a group, a backslash takes the next character literally, and a group that
// took no part inserts nothing.
void append_replacement(const RenamePattern& pattern, const std::string& replacement,
                        const std::string& subject, std::string& out) {
  // The ovector holds group n's start and end at 2n and 2n+1. It is only meaningful after a
  // successful pcre2_match into pattern.data, which rename guarantees before calling.
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(pattern.data.get());
  auto group = [&](size_t n) {
    if (ov[2 * n] != PCRE2_UNSET) out.append(subject, ov[2 * n], ov[2 * n + 1] - ov[2 * n]);
  };
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c == '\\') {
      // A replacement ending in a lone backslash has nothing to escape.
      if (++i >= replacement.size()) throw illegal_argument("character to be escaped is missing");
      out.push_back(replacement[i]);
    } else if (c == '$') {
      // A replacement ending in '$' names no group.
      if (++i >= replacement.size()) throw illegal_argument("Illegal group reference: group index is missing");
      if (replacement[i] == '{') {
        // The name is the text between the braces. i jumps to the '}', so the loop resumes after
        // it: with "${year}-x", group "year" is inserted, then "-x" is copied.
        size_t close = replacement.find('}', i);
        if (close == std::string::npos) throw illegal_argument("named capturing group is missing trailing '}'");
        std::string name = replacement.substr(i + 1, close - i - 1);
        // Negative when the pattern has no group of that name, which is refused below.
        int number =
            pcre2_substring_number_from_name(pattern.code.get(), reinterpret_cast<PCRE2_SPTR>(name.c_str()));
        if (number < 0) throw illegal_argument(fmt::format("No group with name {{{}}}", name));
        group(static_cast<size_t>(number));
        i = close;
      } else if (replacement[i] >= '0' && replacement[i] <= '9') {
        // The first digit must name an existing group. Further digits are taken only while the
        // number still names one. With 12 groups, "$123" inserts group 12 and then a literal "3";
        // with 5 groups, "$15" inserts group 1 and then "5".
        size_t number = static_cast<size_t>(replacement[i] - '0');
        if (number > pattern.group_count) throw illegal_argument(fmt::format("No group {}", number));
        while (i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
          size_t longer = number * 10 + static_cast<size_t>(replacement[i + 1] - '0');
          if (longer > pattern.group_count) break;
          number = longer;
          ++i;
        }
        group(number);
      } else {
        // A '$' followed by anything but '{' or a digit is refused rather than copied.
        throw illegal_argument("Illegal group reference");
      }
    } else {
      out.push_back(c);
    }
  }
}

// The cluster renames with its platform's regular expressions: every match of the pattern is
// replaced (see append_replacement).
std::string rename(const std::string& pattern_text, const std::string& replacement, const std::string& subject) {
  // Compiled anew on every call, and plan_restore calls this once per selected index. An invalid
  // pattern therefore fails on the first index renamed.
  const RenamePattern pattern(pattern_text);
  std::string out;
  // copied is where the unreplaced subject text resumes; from is the offset of the next search.
  size_t copied = 0, from = 0;
  // Using <= lets one more search start at the end of the subject, so an empty match there is
  // replaced too. Pattern "x*" on "ab": empty matches at 0, 1 and 2 give "RaRbR" for replacement
  // "R".
  while (from <= subject.size()) {
    int rc = pcre2_match(pattern.code.get(), reinterpret_cast<PCRE2_SPTR>(subject.c_str()), subject.size(), from,
                         0, pattern.data.get(), nullptr);
    // A negative code means no further match; the remainder is copied after the loop. A zero code
    // cannot occur, because the match data is sized from the pattern.
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(pattern.data.get());
    // Copies the unmatched stretch between the previous match's end and this match's start.
    out.append(subject, copied, ov[0] - copied);
    append_replacement(pattern, replacement, subject, out);
    copied = ov[1];
    // After an empty match the next search starts one character further on.
    from = ov[1] == ov[0] ? ov[1] + 1 : ov[1];
  }
  // Copies the tail after the last match, or the whole subject when nothing matched.
  out.append(subject, copied, std::string::npos);
  return out;
}

// Restored and mounted indices recover from the snapshot; a waiting request finds them done.
void start_recovery(Cluster& cluster, Index& index, const Repository& repository, const Snapshot& snapshot,
                    const std::string& source, bool wait) {
  // Overwrites any earlier recovery on the index. A waiting request gets zero polls, so the
  // recovery already counts as finished; otherwise the cluster's behaviour settings decide how
  // many polls it stays in progress.
  Recovery recovery;
  recovery.type = "SNAPSHOT";
  recovery.repository = repository.name;
  recovery.snapshot = snapshot.name;
  recovery.source_index = source;
  recovery.start_ms = cluster.now_ms();
  recovery.polls_needed = wait ? 0 : cluster.behaviour.recovery_polls;
  recovery.empty_polls = wait ? 0 : cluster.behaviour.recovery_empty_polls;
  index.recovery = recovery;
}

// What restore and mount answer: the summary when the request waited, else only "accepted".
Value restore_answer(bool wait, const Snapshot& snapshot, Array indices, int shards) {
  // total and successful are both the summed shard count and failed is always 0, since every index
  // in the plan is created.
  Object answer;
  if (wait) {
    Object summary;
    summary["snapshot"] = snapshot.name;
    summary["indices"] = std::move(indices);
    Object counts;
    counts["total"] = shards;
    counts["failed"] = 0;
    counts["successful"] = shards;
    summary["shards"] = std::move(counts);
    answer["snapshot"] = std::move(summary);
  } else {
    answer["accepted"] = true;
  }
  return answer;
}

// Every restore refusal is a 500 whose reason is prefixed with "[repository:snapshot/uuid]".
SimError restore_error(const Repository& repository, const Snapshot& snapshot, const std::string& reason) {
  return api_error(500, "snapshot_restore_exception",
                   fmt::format("[{}:{}/{}] {}", repository.name, snapshot.name, snapshot.uuid, reason));
}

// The snapshot a restore or mount names; a 404 when its repository has none of that name.
Snapshot& snapshot_of(const Call& call, Repository& repository) {
  // A missing snapshot is a 404, not a restore_error.
  Snapshot* snapshot = repository.find(call.param("snapshot"));
  if (!snapshot) throw snapshot_missing(repository.name, call.param("snapshot"));
  return *snapshot;
}

// An open index already under the target name blocks the restore; a closed one is replaced.
void refuse_open_target(Cluster& cluster, const Repository& repository, const Snapshot& snapshot,
                        const std::string& target) {
  // A closed index of that name passes; the callers remove it only after all checks succeed.
  if (Index* existing = cluster.find(target); existing && existing->open)
    throw restore_error(repository, snapshot, fmt::format(
        "cannot restore index [{}] because an open index with same name already exists in the cluster. Either close "
        "or delete the existing index or restore the index under a different name by providing a rename pattern "
        "and replacement name", target));
}

// The snapshot's image of an index; an empty one of that name when the snapshot holds none.
const Index& image_of(const Snapshot& snapshot, const std::string& source, Index& fallback) {
  // The returned reference may point at the caller's fallback, so the fallback must outlive every
  // use of the image. Both callers declare it in the same scope. A null image pointer also yields
  // the fallback.
  auto image_it = snapshot.images.find(source);
  fallback.name = source;
  return image_it != snapshot.images.end() && image_it->second ? *image_it->second : fallback;
}

// Builds a live index from a snapshot image under a new name.
Index& materialise(Cluster& cluster, const Index& image, const std::string& target, const Object& index_settings,
                   const std::vector<std::string>& ignore_settings, bool with_aliases) {
  // The index is built detached and joins the cluster only at add_index, after its settings are
  // settled.
  auto index = cluster.make_index(target);
  index->provided_name = target;
  index->created_ms = image.created_ms;
  index->version_created = image.version_created;
  // Contents come from the image first, so the ignore and override steps below act on the image's
  // settings.
  index->take_contents(image);
  for (const auto& pattern : ignore_settings) {
    // A pattern without the "index." prefix gains it before glob matching against full keys:
    // "routing.*" becomes "index.routing.*".
    std::string full = pattern.rfind("index.", 0) == 0 ? pattern : "index." + pattern;
    std::erase_if(index->settings, [&](const auto& entry) { return glob_match(full, entry.first); });
  }
  // Nested request settings are flattened into dotted keys and given the same "index." prefix, so
  // {"index":{"a":1}} and {"a":1} both override "index.a".
  std::map<std::string, Value> overrides;
  flatten_settings(Value(index_settings), "", overrides);
  for (const auto& [raw_key, value] : overrides) {
    std::string key = raw_key.rfind("index.", 0) == 0 ? raw_key : "index." + raw_key;
    if (key == "index.number_of_replicas") {
      // The replica count lives in the replicas field, not in settings; a null value restores the
      // image's count.
      index->replicas = value.is_null() ? image.replicas : std::atoi(std::string(value.as_string()).c_str());
      continue;
    }
    // The shard count of a restored index cannot change, so a requested value is dropped without
    // error.
    if (key == "index.number_of_shards") continue;
    // A null override removes the image's setting instead of storing null.
    if (value.is_null()) index->settings.erase(key);
    else index->settings[key] = value;
  }
  // Ownership passes to the cluster; the returned reference is used from here on.
  Index& added = cluster.add_index(std::move(index));
  // An image alias is skipped when cluster.find already finds something under its name.
  if (with_aliases)
    for (const auto& [alias, props] : image.aliases)
      if (!cluster.find(alias)) cluster.put_alias(added, alias, props);
  cluster.allocate(added, true);
  return added;
}

// What a restore body asks for, with the cluster's defaults where it is silent.
struct RestoreRequest {
  // These defaults are the same ones restore_request falls back to.
  bool ignore_unavailable = false;
  bool include_aliases = true;
  bool partial = false;
  std::string rename_pattern;
  std::string rename_replacement;
  Object index_settings;
  std::vector<std::string> ignore_settings;
  std::vector<std::string> items;
};

RestoreRequest restore_request(const Call& call) {
  // A missing or non-object body leaves every field at its default.
  Object body = call.body.is_object() ? call.body.as_object() : Object{};
  auto get_bool = [&](const char* key, bool fallback) {
    const Value* v = body.if_contains(key);
    // A present but non-boolean value is ignored, not refused.
    return v && v->is_bool() ? v->as_bool() : fallback;
  };
  auto get_text = [&](const char* key) {
    const Value* v = body.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
  };
  RestoreRequest request;
  request.ignore_unavailable = get_bool("ignore_unavailable", false);
  request.include_aliases = get_bool("include_aliases", true);
  request.partial = get_bool("partial", false);
  request.rename_pattern = get_text("rename_pattern");
  request.rename_replacement = get_text("rename_replacement");
  if (const Value* v = body.if_contains("index_settings"); v && v->is_object()) request.index_settings = v->as_object();
  request.ignore_settings = list_of(body.if_contains("ignore_index_settings"));
  request.items = list_of(body.if_contains("indices"));
  return request;
}

// Select snapshot indices: names, wildcards and exclusions.
// Sets beside the lists keep the selection linear in the number of indices.
std::vector<std::string> select_restored(const RestoreRequest& request, const Repository& repository,
                                         const Snapshot& snapshot) {
  // selected keeps first-selection order. chosen always holds exactly its names, for constant-time
  // duplicate checks. in_snapshot answers membership for concrete names.
  std::vector<std::string> selected;
  std::unordered_set<std::string> chosen;
  const std::unordered_set<std::string> in_snapshot(snapshot.indices.begin(), snapshot.indices.end());
  std::vector<std::string> items = request.items;
  // Naming no indices restores everything in the snapshot.
  if (items.empty()) items.push_back("*");
  bool wildcard = false;
  for (const auto& item : items) {
    // "-name" excludes only after a wildcard item has appeared. ["logs-*","-logs-old"] drops
    // logs-old, but in ["-logs-old","logs-*"] the first item is looked up as a concrete index
    // called "-logs-old". A bare "-" is also a concrete name.
    if (item.size() > 1 && item[0] == '-' && wildcard) {
      std::string pattern = item.substr(1);
      // Removes matches from both selected and chosen so the two stay in step and a later pattern
      // can re-add them.
      std::erase_if(selected, [&](const std::string& name) {
        if (!glob_match(pattern, name)) return false;
        chosen.erase(name);
        return true;
      });
      continue;
    }
    if (item == "_all" || has_wildcard(item)) {
      wildcard = true;
      std::string pattern = item == "_all" ? "*" : item;
      // Matches are added in snapshot order and each only once. A wildcard matching nothing
      // selects nothing, with no error.
      for (const auto& name : snapshot.indices)
        if (glob_match(pattern, name) && chosen.insert(name).second) selected.push_back(name);
      continue;
    }
    // Only concrete names can be unavailable; ignore_unavailable skips them instead of failing.
    if (!in_snapshot.count(item)) {
      if (request.ignore_unavailable) continue;
      throw restore_error(repository, snapshot, fmt::format("cannot restore index [{}] because it cannot be found in the snapshot", item));
    }
    if (chosen.insert(item).second) selected.push_back(item);
  }
  return selected;
}

// Pairs each selected index with its target name, refusing the whole restore before anything
// changes when one of them cannot be restored.
std::vector<std::pair<std::string, std::string>> plan_restore(Cluster& cluster, const RestoreRequest& request,
                                                              const Repository& repository, const Snapshot& snapshot,
                                                              const std::vector<std::string>& selected) {
  // Every check runs here before any cluster change, so a refusal leaves the cluster exactly as it
  // was.
  std::vector<std::pair<std::string, std::string>> plan;  // source -> target
  std::set<std::string> targets;
  const std::vector<std::string> failed_indices = failed_of(snapshot);
  const std::unordered_set<std::string> failed(failed_indices.begin(), failed_indices.end());
  for (const auto& source : selected) {
    // Indices reported by failed_of are refused unless the request allows a partial restore.
    if (!request.partial && failed.count(source))
      throw restore_error(repository, snapshot, fmt::format("index [{}] wasn't fully snapshotted - cannot restore", source));
    // Pattern "(.+)" with replacement "restored-$1" turns "logs" into "restored-logs". With no
    // pattern the index keeps its name.
    std::string target = request.rename_pattern.empty() ? source : rename(request.rename_pattern, request.rename_replacement, source);
    // Pattern "logs-.*" with replacement "logs" maps both "logs-a" and "logs-b" to "logs", and the
    // second is refused.
    if (!targets.insert(target).second)
      throw restore_error(repository, snapshot, fmt::format("indices [{}] are renamed into the same index [{}]", source, target));
    // The name is validated before the open-index and alias checks, so an invalid name reports
    // that error first.
    if (auto reason = invalid_index_name(target)) throw invalid_index_name_error(target, *reason);
    refuse_open_target(cluster, repository, snapshot, target);
    if (cluster.alias_members(target))
      throw restore_error(repository, snapshot, fmt::format("cannot restore index [{}] because an alias with the same name already exists", target));
    plan.emplace_back(source, target);
  }
  return plan;
}

// The settings a mounted index carries: the request's, the mount's defaults where the request
// names none, and the store settings that tie it to its snapshot.
Object mount_settings_for(Cluster& cluster, const Object& index_settings, const Repository& repository,
                          const Snapshot& snapshot, const std::string& source, const Index& image, bool partial) {
  // Starts from the request's settings; the defaults and store settings are added on top of them.
  Object mount_settings = index_settings;
  auto set_default = [&](const char* key, Value value) {
    std::map<std::string, Value> flat;
    // The request is flattened so that a key given nested or dotted, with or without "index.",
    // counts as set. substr(6) drops "index.", so {"number_of_replicas":1} blocks the zero-replica
    // default.
    flatten_settings(Value(index_settings), "", flat);
    std::string bare = std::string(key).substr(6);
    if (!flat.count(key) && !flat.count(bare)) mount_settings[key] = std::move(value);
  };
  set_default("index.number_of_replicas", 0);
  // Partial mounts (shared_cache) prefer the frozen tier; full copies prefer cold, then warm, then
  // hot.
  set_default("index.routing.allocation.include._tier_preference", partial ? "data_frozen" : "data_cold,data_warm,data_hot");
  // The store settings are assigned after the defaults and replace any same-named dotted key from
  // the request.
  mount_settings["index.store.type"] = "snapshot";
  mount_settings["index.store.snapshot.repository_name"] = repository.name;
  mount_settings["index.store.snapshot.snapshot_name"] = snapshot.name;
  mount_settings["index.store.snapshot.snapshot_uuid"] = snapshot.uuid;
  mount_settings["index.store.snapshot.index_name"] = source;
  // Stored as the strings "true" and "false", not as booleans.
  mount_settings["index.store.snapshot.partial"] = partial ? "true" : "false";
  mount_settings["index.blocks.write"] = "true";
  // An image without a uuid, such as the empty fallback, gets a fresh one from the cluster.
  mount_settings["index.store.snapshot.index_uuid"] = image.uuid.empty() ? cluster.new_uuid() : image.uuid;
  return mount_settings;
}

}  // namespace

// Lookups, the state check, parsing, selection and planning can all refuse before the loop. Only
// the loop changes the cluster.
Value snapshot_restore(Call& call) {
  Cluster& cluster = call.cluster;
  Repository& repository = repository_of(cluster, call.param("repository"));
  Snapshot& snapshot = snapshot_of(call, repository);
  // Other states pass here; indices that failed in a partial snapshot are handled per index in
  // plan_restore.
  if (snapshot.state == "IN_PROGRESS" || snapshot.state == "FAILED" || snapshot.state == "INCOMPATIBLE")
    throw restore_error(repository, snapshot, fmt::format("unsupported snapshot state [{}]", snapshot.state));
  const RestoreRequest request = restore_request(call);
  const std::vector<std::string> selected = select_restored(request, repository, snapshot);
  const auto plan = plan_restore(cluster, request, repository, snapshot, selected);

  // wait decides both how recovery starts and whether the answer carries a summary.
  bool wait = call.flag("wait_for_completion", false);
  Array restored;
  int shards = 0;
  for (const auto& [source, target] : plan) {
    // plan_restore has already refused an open index of this name, so anything found here is
    // closed and is replaced.
    if (Index* closed = cluster.find(target)) cluster.remove_index(closed, /*keep_stream_place=*/true);
    // A fresh fallback for each iteration; the image it may stand for is used only within the
    // iteration.
    Index fallback;
    const Index& image = image_of(snapshot, source, fallback);
    Index& index = materialise(cluster, image, target, request.index_settings, request.ignore_settings,
                               request.include_aliases);
    start_recovery(cluster, index, repository, snapshot, source, wait);
    restored.push_back(Value(target));
    // Shard counts come from the created indices, after materialise applied the request.
    shards += index.shards;
  }
  return restore_answer(wait, snapshot, std::move(restored), shards);
}

// Mounts exactly one index. The storage query parameter chooses a full copy or a partial
// (shared_cache) mount.
Value snapshot_mount(Call& call) {
  Cluster& cluster = call.cluster;
  Repository& repository = repository_of(cluster, call.param("repository"));
  Snapshot& snapshot = snapshot_of(call, repository);
  std::string storage = call.get("storage", "full_copy");
  if (storage != "full_copy" && storage != "shared_cache")
    throw illegal_argument(fmt::format("unknown storage type [{}]", storage));
  Object body = call.body.is_object() ? call.body.as_object() : Object{};
  const Value* index_value = body.if_contains("index");
  // A missing, non-string or empty "index" is a validation failure.
  if (!index_value || !index_value->is_string() || index_value->as_string().empty())
    throw validation_failed("index name is missing");
  std::string source(index_value->as_string());
  std::string target = source;
  // An empty or non-string renamed_index is ignored, and the source name is kept.
  if (const Value* v = body.if_contains("renamed_index"); v && v->is_string() && !v->as_string().empty())
    target = std::string(v->as_string());
  // Unlike restore, an index absent from the snapshot is a plain index_not_found.
  if (std::find(snapshot.indices.begin(), snapshot.indices.end(), source) == snapshot.indices.end())
    throw index_not_found(source);
  // Here the open-index check runs before name validation, the reverse of plan_restore.
  refuse_open_target(cluster, repository, snapshot, target);
  if (auto reason = invalid_index_name(target)) throw invalid_index_name_error(target, *reason);
  Object index_settings;
  if (const Value* v = body.if_contains("index_settings"); v && v->is_object()) index_settings = v->as_object();
  std::vector<std::string> ignore_settings = list_of(body.if_contains("ignore_index_settings"));
  Index fallback;
  const Index& image = image_of(snapshot, source, fallback);
  Object mount_settings =
      mount_settings_for(cluster, index_settings, repository, snapshot, source, image, storage == "shared_cache");
  // A closed index of the target name is removed only after every check has passed.
  if (Index* closed = cluster.find(target)) cluster.remove_index(closed, /*keep_stream_place=*/true);
  bool wait = call.flag("wait_for_completion", false);
  // The mount settings go in as overrides after ignore_settings is applied, and with_aliases is
  // false, so the image's aliases are not carried over.
  Index& index = materialise(cluster, image, target, mount_settings, ignore_settings, false);
  start_recovery(cluster, index, repository, snapshot, source, wait);
  return restore_answer(wait, snapshot, Array{Value(target)}, index.shards);
}

}  // namespace sim
