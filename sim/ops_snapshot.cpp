// Snapshot operations: snapshot create/get/status/delete. Restore and mount of searchable
// snapshots live in ops_restore.cpp, repositories themselves in ops_repository.cpp.
#include "ops_snapshot.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <unordered_set>

namespace sim {

namespace {

// Moves a snapshot to its stored final_state and stamps its end at least one second after its
// start: with start_ms 5000 and now 5200, end_ms becomes 6000. A PARTIAL result with no recorded
// failures gets its first index marked failed, so that at least one failure exists when there are
// any indices. A FAILED result marks every index failed.
void finish_snapshot(Snapshot& snapshot, int64_t now) {
  snapshot.state = snapshot.final_state;
  snapshot.end_ms = std::max(now, snapshot.start_ms + 1000);
  if (snapshot.state == "PARTIAL" && snapshot.failed_indices.empty() && !snapshot.indices.empty())
    snapshot.failed_indices.push_back(snapshot.indices.front());
  if (snapshot.state == "FAILED") snapshot.failed_indices = snapshot.indices;
}

// Counts the shards of one index in the snapshot. An index without an image, or with a null image,
// counts as one shard, and a shard count below one is raised to one, so every listed index adds at
// least one to the totals.
int shards_of(const Snapshot& snapshot, const std::string& index) {
  auto image = snapshot.images.find(index);
  return image != snapshot.images.end() && image->second ? std::max(image->second->shards, 1) : 1;
}

// A snapshot stays IN_PROGRESS for its polls, then takes its final state.
void poll_snapshot(Cluster& cluster, Snapshot& snapshot) {
  // Only running snapshots advance. With polls_left at 2, the first two polls count it down to 0
  // and the third poll finishes the snapshot.
  if (snapshot.state != "IN_PROGRESS") return;
  if (snapshot.polls_left <= 0) finish_snapshot(snapshot, cluster.now_ms());
  else --snapshot.polls_left;
}

// Builds the JSON array of the data stream names the snapshot covers, in their stored order.
Array streams_value(const Snapshot& snapshot) {
  Array streams;
  for (const auto& name : snapshot.data_streams) streams.push_back(Value(name));
  return streams;
}

// Builds the JSON object for one snapshot. When verbose is false, only name, uuid, repository,
// indices, data_streams and state are filled. When index_names is false, the indices array stays
// empty in both forms.
Object snapshot_info(Cluster& cluster, const Snapshot& snapshot, bool verbose, bool index_names) {
  Object info;
  info["snapshot"] = snapshot.name;
  info["uuid"] = snapshot.uuid;
  info["repository"] = snapshot.repository;
  Array indices;
  if (index_names)
    for (const auto& name : snapshot.indices) indices.push_back(Value(name));
  if (!verbose) {
    info["indices"] = std::move(indices);
    info["data_streams"] = streams_value(snapshot);
    info["state"] = snapshot.state;
    return info;
  }
  // Snapshots without their own version report the cluster's current version.
  std::string version = snapshot.version.empty() ? cluster.version : snapshot.version;
  auto parts = split(version, '.');
  // Packs a dotted version into one number: "7.15.0" gives 99 + 7000000 + 150000 + 0 = 7150099. A
  // version with fewer than three parts leaves the number at 99.
  int64_t version_id = 99;
  if (parts.size() >= 3)
    version_id += std::atoll(parts[0].c_str()) * 1000000 + std::atoll(parts[1].c_str()) * 10000 + std::atoll(parts[2].c_str()) * 100;
  info["version_id"] = version_id;
  info["version"] = version;
  info["indices"] = std::move(indices);
  info["data_streams"] = streams_value(snapshot);
  info["include_global_state"] = snapshot.include_global_state;
  if (!snapshot.metadata.empty()) info["metadata"] = snapshot.metadata;
  info["state"] = snapshot.state;
  info["start_time"] = iso_millis(snapshot.start_ms);
  info["start_time_in_millis"] = snapshot.start_ms;
  // While running, there is no end_time field, end_time_in_millis is 0, and the duration grows
  // with the cluster clock and is never negative.
  bool running = snapshot.state == "IN_PROGRESS";
  if (!running) info["end_time"] = iso_millis(snapshot.end_ms);
  info["end_time_in_millis"] = running ? 0 : snapshot.end_ms;
  info["duration_in_millis"] = running ? std::max<int64_t>(cluster.now_ms() - snapshot.start_ms, 0)
                                       : snapshot.end_ms - snapshot.start_ms;
  // One failure per failed shard, so that the shard counts and the failures agree.
  Array failures;
  int failed = 0;
  // A running snapshot reports no failures, so its failed shard count stays 0 until it finishes.
  const std::vector<std::string> failed_indices = running ? std::vector<std::string>{} : failed_of(snapshot);
  for (const auto& name : failed_indices) {
    auto image = snapshot.images.find(name);
    const int count = shards_of(snapshot, name);
    for (int shard = 0; shard < count; ++shard) {
      Object failure;
      failure["index"] = name;
      failure["index_uuid"] = image != snapshot.images.end() && image->second ? image->second->uuid : name;
      failure["shard_id"] = shard;
      // FAILED snapshots give a primary-allocation reason, and PARTIAL ones give a generic shard
      // failure reason.
      failure["reason"] = snapshot.state == "FAILED" ? "IndexShardSnapshotFailedException[primary shard is not allocated]"
                                                     : "IndexShardSnapshotFailedException[simulated shard failure]";
      // Every failure is attributed to the first node, or to an empty id when the cluster has no
      // nodes.
      failure["node_id"] = cluster.nodes.empty() ? "" : cluster.nodes.front().id;
      failure["status"] = "INTERNAL_SERVER_ERROR";
      failures.push_back(std::move(failure));
    }
    failed += count;
  }
  // Only FAILED snapshots carry a top-level reason, and it names every failed index.
  if (snapshot.state == "FAILED")
    info["reason"] = fmt::format("Indices don't have primary shards [{}]", join(failed_indices, ", "));
  info["failures"] = std::move(failures);
  Object shards;
  int total = 0;
  // The total covers every index, failed or not, using the same per-index count as the failure
  // loop, so successful plus failed equals total once the snapshot has finished.
  for (const auto& name : snapshot.indices) total += shards_of(snapshot, name);
  shards["total"] = total;
  shards["failed"] = failed;
  shards["successful"] = running ? 0 : total - failed;
  info["shards"] = std::move(shards);
  info["feature_states"] = Array{};
  return info;
}

// Encodes bytes as unpadded base64 using the table's characters, taking six bits at a time from
// the front. One input byte gives two characters and three bytes give four. This is used for the
// opaque "next" cursor of snapshot_get.
std::string base64(std::string_view text) {
  static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : text) {
    // Only the lowest bits of buffer are ever read back, so the older bits that shift out of the
    // 32-bit word do no harm.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += table[(buffer >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  // Any leftover bits, which are fewer than six, are shifted left to fill a final character.
  if (bits > 0) out += table[(buffer << (6 - bits)) & 63];
  return out;
}

// Decodes base64 in either alphabet, since both '-'/'+' and '_'/'/' are accepted. Any other
// character, including '=' padding, is skipped. Bits left over at the end that are fewer than
// eight are dropped.
std::string unbase64(std::string_view text) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '-' || c == '+') value = 62;
    else if (c == '_' || c == '/') value = 63;
    else continue;
    buffer = (buffer << 6) | static_cast<uint32_t>(value);
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>((buffer >> (bits - 8)) & 255);
      bits -= 8;
    }
  }
  return out;
}

// Snapshot names of one repository selected by a list (names, wildcards, _all, _current, -x).
std::vector<Snapshot*> select_snapshots(Repository& repository, const std::string& expression,
                                        bool ignore_unavailable) {
  // Snapshots are returned in the order they were first selected. The taken set keeps a snapshot
  // that is matched by several items from appearing twice.
  std::vector<Snapshot*> out;
  std::unordered_set<const Snapshot*> taken;
  auto add = [&](Snapshot* snapshot) {
    if (taken.insert(snapshot).second) out.push_back(snapshot);
  };
  bool wildcard = false;
  for (const auto& item : split(expression, ',')) {
    // A "-pattern" item removes snapshots that earlier items selected, but only once some earlier
    // item was a wildcard. Before that, "-x" is looked up as an ordinary name and, if absent,
    // throws unless ignore_unavailable is set.
    if (item.size() > 1 && item[0] == '-' && wildcard) {
      std::string pattern = item.substr(1);
      std::erase_if(out, [&](Snapshot* s) { return glob_match(pattern, s->name); });
      continue;
    }
    if (item == "_all" || item == "*" || has_wildcard(item)) {
      wildcard = true;
      std::string pattern = item == "_all" ? "*" : item;
      for (auto& snapshot : repository.snapshots)
        if (glob_match(pattern, snapshot.name)) add(&snapshot);
      continue;
    }
    // _current selects the snapshots of this repository that are still IN_PROGRESS.
    if (item == "_current") {
      for (auto& snapshot : repository.snapshots)
        if (snapshot.state == "IN_PROGRESS") add(&snapshot);
      continue;
    }
    // A plain name must exist in the repository. Otherwise it is skipped under ignore_unavailable,
    // or a snapshot-missing error is thrown.
    Snapshot* snapshot = repository.find(item);
    if (!snapshot) {
      if (ignore_unavailable) continue;
      throw snapshot_missing(repository.name, item);
    }
    add(snapshot);
  }
  return out;
}

// Each snapshot's place in the order: its sort value, then its name, then its repository.
struct Place {
  // value is the numeric sort key, and it is 0 for the name and repository sorts. Name and
  // repository serve as tie-breakers.
  int64_t value = 0;
  std::string name, repository;
};

// The place an "after" cursor holds: that of the last snapshot of the previous page.
Place after_cursor(const std::string& text, bool by_text) {
  std::string cursor = unbase64(text);
  auto first = cursor.find(',');
  auto second = first == std::string::npos ? std::string::npos : cursor.find(',', first + 1);
  if (second == std::string::npos) throw illegal_argument(fmt::format("invalid after cursor [{}]", text));
  Place after;
  const std::string value = cursor.substr(0, first);
  after.value = by_text || value.empty() ? 0 : std::atoll(value.c_str());
  after.repository = cursor.substr(first + 1, second - first - 1);
  after.name = cursor.substr(second + 1);
  return after;
}

// Gathers snapshots from the selected repositories, polling each one. It then sorts them by the
// requested key and order, and cuts a page using the after cursor, offset and size. Each snapshot
// on the page is rendered with snapshot_info.
Value snapshot_get(Call& call) {
  Cluster& cluster = call.cluster;
  bool ignore = call.flag("ignore_unavailable", false);
  bool verbose = call.flag("verbose", true);
  bool index_names = call.flag("index_names", true);
  std::vector<Snapshot*> found;
  for (Repository* repository : repositories_of(cluster, call.param("repository")))
    for (Snapshot* snapshot : select_snapshots(*repository, call.param("snapshot"), ignore)) {
      // Listing a snapshot counts as a poll, so repeated GETs drive running snapshots toward their
      // final state.
      poll_snapshot(cluster, *snapshot);
      found.push_back(snapshot);
    }
  // Unknown sort keys and orders are rejected before any sorting takes place.
  std::string sort = call.get("sort", "start_time");
  static const std::vector<std::string> sorts = {"start_time", "duration", "name", "index_count", "repository",
                                                 "shard_count", "failed_shard_count"};
  if (std::find(sorts.begin(), sorts.end(), sort) == sorts.end())
    throw illegal_argument(fmt::format("unknown snapshot sort [{}]", sort));
  std::string order = call.get("order", "asc");
  if (order != "asc" && order != "desc") throw illegal_argument(fmt::format("unknown order [{}]", order));
  const int64_t now = cluster.now_ms();
  const bool by_text = sort == "name" || sort == "repository";
  auto key = [&](const Snapshot* s) -> int64_t {
    if (sort == "start_time") return s->start_ms;
    // A running snapshot's duration is measured up to the current time, which is read once so that
    // all keys agree.
    if (sort == "duration") return (s->state == "IN_PROGRESS" ? now : s->end_ms) - s->start_ms;
    if (sort == "index_count") return static_cast<int64_t>(s->indices.size());
    if (sort == "shard_count") return s->shards_total();
    if (sort == "failed_shard_count") return s->shards_failed();
    return 0;
  };
  // Text sorts keep value at 0 so that compare falls through to name and repository.
  auto place_of = [&](const Snapshot* s) { return Place{by_text ? 0 : key(s), s->name, s->repository}; };
  // Sorting by repository compares the repository first, then the name. Numeric sorts compare the
  // value, then the name, then the repository. Sorting by name compares the name, then the
  // repository. A desc order reverses the whole chain, tie-breakers included.
  auto compare = [&](const Place& a, const Place& b) {
    int cmp = 0;
    if (sort == "repository") cmp = a.repository.compare(b.repository);
    else if (!by_text) cmp = a.value < b.value ? -1 : a.value > b.value ? 1 : 0;
    if (cmp == 0) cmp = a.name.compare(b.name);
    if (cmp == 0) cmp = a.repository.compare(b.repository);
    return order == "asc" ? cmp < 0 : cmp > 0;
  };
  std::vector<std::pair<Place, Snapshot*>> placed;
  placed.reserve(found.size());
  for (Snapshot* snapshot : found) placed.emplace_back(place_of(snapshot), snapshot);
  // A stable sort keeps the selection order for places that compare equal.
  std::stable_sort(placed.begin(), placed.end(), [&](const auto& a, const auto& b) { return compare(a.first, b.first); });
  // found is rewritten in sorted order so that paging and the next cursor index the same sequence
  // as placed.
  for (size_t i = 0; i < placed.size(); ++i) found[i] = placed[i].second;
  size_t begin = 0;
  if (call.has("after")) {
    // The next page starts after the cursor's place even when its snapshot has been deleted since.
    const Place after = after_cursor(call.get("after"), by_text);
    // Finds the first entry that sorts strictly after the cursor's place. This works because
    // placed is sorted by this same compare, so the cursor's snapshot need not still exist.
    auto next = std::upper_bound(placed.begin(), placed.end(), after,
                                 [&](const Place& a, const auto& entry) { return compare(a, entry.first); });
    begin = static_cast<size_t>(next - placed.begin());
  }
  // The offset applies after the cursor, and negative offsets count as 0.
  begin += static_cast<size_t>(std::max<int64_t>(call.get_int("offset", 0), 0));
  begin = std::min(begin, found.size());
  int64_t size = call.get_int("size", 0);
  // A size of 0 or less returns everything from begin onward. Example: with 10 found, offset 2 and
  // size 3, the page is entries 2 to 4 and remaining is 5.
  size_t end = size > 0 ? std::min(found.size(), begin + static_cast<size_t>(size)) : found.size();
  Array snapshots;
  for (size_t i = begin; i < end; ++i) snapshots.push_back(snapshot_info(cluster, *found[i], verbose, index_names));
  Object answer;
  answer["snapshots"] = std::move(snapshots);
  // total, remaining and next are reported only when the cluster version is 7.15 or later.
  if (cluster.version_at_least(7, 15)) {
    answer["total"] = static_cast<int64_t>(found.size());
    answer["remaining"] = static_cast<int64_t>(found.size() - end);
    // A next cursor is given only when size limited the page and more entries follow. It encodes
    // the place of the page's last entry in the format after_cursor reads.
    if (size > 0 && end < found.size() && end > 0)
      answer["next"] = base64(fmt::format("{},{},{}", by_text ? "" : std::to_string(key(found[end - 1])),
                                          found[end - 1]->repository, found[end - 1]->name));
  }
  return answer;
}

// The final state a new snapshot reaches: by its name, else by its repository, else the global
// setting.
std::string final_state_for(const Behaviour& behaviour, const std::string& repository, const std::string& name) {
  // Looks up the final state in the behaviour's ordered map. The exact "repository/name" key is
  // tried first, then glob keys under "repository/", where the first match in key order wins.
  // After that comes the bare repository key and finally the global default. Example: the key
  // "backups/nightly-*" matches the name "nightly-3" in repository backups.
  const auto& states = behaviour.snapshot_final_states;
  if (auto exact = states.find(repository + "/" + name); exact != states.end()) return exact->second;
  const std::string prefix = repository + "/";
  for (auto it = states.lower_bound(prefix); it != states.end() && it->first.rfind(prefix, 0) == 0; ++it)
    if (glob_match(it->first.substr(prefix.size()), name)) return it->second;
  if (auto whole = states.find(repository); whole != states.end()) return whole->second;
  return behaviour.snapshot_final_state;
}

// The snapshot still running anywhere in the cluster, if any. Looking counts as a poll: the
// cluster works on while it is asked.
Snapshot* running_snapshot(Cluster& cluster) {
  // Polls snapshots in repository order and stops at the first one still running, so snapshots
  // after it are left unpolled by this call.
  for (auto& [name, repository] : cluster.repositories)
    for (auto& snapshot : repository.snapshots) {
      poll_snapshot(cluster, snapshot);
      if (snapshot.state == "IN_PROGRESS") return &snapshot;
    }
  return nullptr;
}

// Builds the HTTP 503 error returned when another snapshot is still running.
SimError concurrent_snapshot(const std::string& repository, const std::string& name, const Snapshot& running,
                             const char* what) {
  return api_error(503, "concurrent_snapshot_execution_exception",
                   fmt::format("[{}:{}] cannot {} while snapshot [{}:{}] is in progress", repository, name, what,
                               running.repository, running.name));
}

// Checks run in a fixed order: name validity, duplicate name, read-only url repository, then any
// snapshot running anywhere in the cluster. After that the body is read, the indices are resolved,
// and the snapshot is stored.
Value snapshot_create(Call& call) {
  Cluster& cluster = call.cluster;
  Repository& repository = repository_of(cluster, call.param("repository"));
  // Date math in the requested name is rendered first, so validation and duplicate checks apply to
  // the final name.
  std::string name = render_date_math(call.param("snapshot"), cluster.now_ms());
  if (auto reason = invalid_snapshot_name(name))
    throw api_error(400, "invalid_snapshot_name_exception",
                    fmt::format("[{}:{}] Invalid snapshot name [{}], {}", repository.name, name, name, *reason));
  if (repository.find(name))
    throw api_error(400, "invalid_snapshot_name_exception",
                    fmt::format("[{}:{}] Invalid snapshot name [{}], snapshot with the same name already exists",
                                repository.name, name, name));
  if (repository.type == "url")
    throw api_error(500, "repository_exception", fmt::format("[{}] cannot create snapshot in a readonly repository", repository.name));
  if (const Snapshot* running = running_snapshot(cluster))
    throw concurrent_snapshot(repository.name, name, *running, "start a snapshot");
  std::string expression = "_all";
  bool ignore_unavailable = false, include_global_state = true;
  Object metadata;
  if (call.body.is_object()) {
    const Object& body = call.body.as_object();
    // indices may be given as a comma string or an array, and non-string array items are dropped.
    // The default of _all selects every index.
    if (const Value* v = body.if_contains("indices")) {
      if (v->is_string()) expression = std::string(v->as_string());
      else if (v->is_array()) {
        std::vector<std::string> items;
        for (const auto& item : v->as_array())
          if (item.is_string()) items.push_back(std::string(item.as_string()));
        expression = join(items, ",");
      }
    }
    if (const Value* v = body.if_contains("ignore_unavailable"); v && v->is_bool()) ignore_unavailable = v->as_bool();
    if (const Value* v = body.if_contains("include_global_state"); v && v->is_bool()) include_global_state = v->as_bool();
    if (const Value* v = body.if_contains("metadata"); v && v->is_object()) metadata = v->as_object();
  }
  ResolveOptions options;
  // Wildcards expand to open, closed and hidden indices alike.
  options.expand = Expand{true, true, true};
  options.ignore_unavailable = ignore_unavailable;
  Snapshot snapshot;
  snapshot.name = name;
  snapshot.uuid = cluster.new_uuid();
  snapshot.repository = repository.name;
  snapshot.start_ms = cluster.now_ms();
  snapshot.include_global_state = include_global_state;
  snapshot.metadata = metadata;
  snapshot.version = cluster.version;
  std::set<std::string> streams;
  for (Index* index : cluster.resolve(expression, options).indices) {
    snapshot.indices.push_back(index->name);
    // Each index is copied into an image, so later changes to the live index do not alter the
    // snapshot. The recovery state is cleared from the copy.
    auto image = std::make_shared<Index>(*index);
    image->recovery.reset();
    snapshot.images[index->name] = image;
    // The set keeps data stream names unique and sorted.
    if (const DataStream* stream = cluster.stream_of(index->name)) streams.insert(stream->name);
  }
  snapshot.data_streams.assign(streams.begin(), streams.end());
  snapshot.final_state = final_state_for(cluster.behaviour, repository.name, name);
  snapshot.state = "IN_PROGRESS";
  snapshot.polls_left = cluster.behaviour.snapshot_polls;
  bool wait = call.flag("wait_for_completion", false);
  // With wait_for_completion or a negative poll setting, the snapshot finishes at once and is
  // never seen IN_PROGRESS.
  if (wait || cluster.behaviour.snapshot_polls < 0) finish_snapshot(snapshot, cluster.now_ms());
  // The local snapshot is moved into the repository, so the response must read it back through
  // snapshots.back().
  repository.snapshots.push_back(std::move(snapshot));
  Object answer;
  if (wait) {
    answer["snapshot"] = snapshot_info(cluster, repository.snapshots.back(), true, true);
  } else {
    answer["accepted"] = true;
  }
  return answer;
}

Value snapshot_delete(Call& call) {
  Cluster& cluster = call.cluster;
  Repository& repository = repository_of(cluster, call.param("repository"));
  // Any missing named snapshot throws here, because unavailable names are never ignored on delete.
  std::set<std::string> doomed;
  for (Snapshot* snapshot : select_snapshots(repository, call.param("snapshot"), false)) doomed.insert(snapshot->name);
  // Deleting a running snapshot aborts it; deleting others waits for no one and is refused.
  if (const Snapshot* running = running_snapshot(cluster);
      running && !doomed.empty() && !(running->repository == repository.name && doomed.count(running->name)))
    throw concurrent_snapshot(repository.name, *doomed.begin(), *running, "delete snapshot");
  repository.erase(doomed);
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

// Without a repository, lists the running snapshots of the whole cluster. With a repository but no
// snapshot, lists that repository's running snapshots. With snapshot names, lists the selected
// snapshots in any state.
Value snapshot_status(Call& call) {
  Cluster& cluster = call.cluster;
  std::vector<Snapshot*> shown;
  if (call.param("repository").empty()) {
    for (auto& [name, repository] : cluster.repositories)
      for (auto& snapshot : repository.snapshots)
        if (snapshot.state == "IN_PROGRESS") shown.push_back(&snapshot);
  } else {
    Repository& repository = repository_of(cluster, call.param("repository"));
    if (call.param("snapshot").empty()) {
      for (auto& snapshot : repository.snapshots)
        if (snapshot.state == "IN_PROGRESS") shown.push_back(&snapshot);
    } else {
      shown = select_snapshots(repository, call.param("snapshot"), call.flag("ignore_unavailable", false));
    }
  }
  Array snapshots;
  for (Snapshot* snapshot : shown) {
    // Status requests poll too, so a snapshot may finish in the middle of this call.
    poll_snapshot(cluster, *snapshot);
    bool running = snapshot->state == "IN_PROGRESS";
    // In the listing forms, a snapshot that finished on this poll is left out because it is no
    // longer current.
    if (call.param("snapshot").empty() && !running) continue;  // finished on this very poll
    int total = 0, failed = 0;
    for (const auto& name : snapshot->indices) total += shards_of(*snapshot, name);
    if (!running)
      for (const auto& name : failed_of(*snapshot)) failed += shards_of(*snapshot, name);
    // A running snapshot reports half of its shards done, rounded down, and the rest started: a
    // total of 5 gives 2 done and 3 started.
    int done = running ? total / 2 : total - failed;
    Object shard_stats;
    shard_stats["initializing"] = 0;
    shard_stats["started"] = running ? total - done : 0;
    shard_stats["finalizing"] = 0;
    shard_stats["done"] = done;
    shard_stats["failed"] = failed;
    shard_stats["total"] = total;
    int64_t bytes = 0;
    // The size is the sum of the primary bytes of all images. file_count assumes four files per
    // image.
    for (const auto& [name, image] : snapshot->images) bytes += image ? image->pri_bytes : 0;
    Object files;
    files["file_count"] = static_cast<int64_t>(snapshot->images.size() * 4);
    files["size_in_bytes"] = bytes;
    Object stats;
    // The incremental and total figures are the same, as if nothing was reused from earlier
    // snapshots.
    stats["incremental"] = files;
    stats["total"] = files;
    stats["start_time_in_millis"] = snapshot->start_ms;
    stats["time_in_millis"] = running ? std::max<int64_t>(cluster.now_ms() - snapshot->start_ms, 0)
                                      : snapshot->end_ms - snapshot->start_ms;
    Object indices;
    for (const auto& name : snapshot->indices) {
      Object entry;
      // Every index entry repeats the snapshot-wide shard and file stats rather than its own.
      entry["shards_stats"] = shard_stats;
      entry["stats"] = stats;
      entry["shards"] = Object{};
      indices[name] = std::move(entry);
    }
    Object item;
    item["snapshot"] = snapshot->name;
    item["repository"] = snapshot->repository;
    item["uuid"] = snapshot->uuid;
    // A running snapshot reports STARTED, and a finished one reports its final state.
    item["state"] = running ? "STARTED" : snapshot->state;
    item["include_global_state"] = snapshot->include_global_state;
    item["shards_stats"] = std::move(shard_stats);
    item["stats"] = std::move(stats);
    item["indices"] = std::move(indices);
    snapshots.push_back(std::move(item));
  }
  Object answer;
  answer["snapshots"] = std::move(snapshots);
  return answer;
}

}  // namespace

// Gives the names of the failed indices with the same rules finish_snapshot applies, so it also
// holds for snapshots whose state was set without finishing. States other than PARTIAL and FAILED
// have no failures.
std::vector<std::string> failed_of(const Snapshot& snapshot) {
  if (snapshot.state == "FAILED") return snapshot.indices;
  if (snapshot.state == "PARTIAL" && snapshot.failed_indices.empty() && !snapshot.indices.empty())
    return {snapshot.indices.front()};
  if (snapshot.state != "PARTIAL") return {};
  return snapshot.failed_indices;
}

// Only SUCCESS, PARTIAL and FAILED may be configured as final states.
bool valid_final_state(std::string_view state) {
  return state == "SUCCESS" || state == "PARTIAL" || state == "FAILED";
}

// Puts a snapshot into IN_PROGRESS for the given number of polls, creating it with no indices if
// it does not exist. An already finished snapshot keeps its current state as the state it returns
// to. Negative poll counts become 0, which finishes the snapshot on its next poll.
void hold_snapshot_running(Cluster& cluster, const std::string& repository_name, const std::string& name, int polls) {
  Repository& repository = repository_of(cluster, repository_name);
  Snapshot* snapshot = repository.find(name);
  if (!snapshot) {
    Snapshot added;
    added.name = name;
    added.uuid = cluster.new_uuid();
    added.repository = repository.name;
    added.start_ms = cluster.now_ms();
    added.version = cluster.version;
    added.final_state = final_state_for(cluster.behaviour, repository.name, name);
    repository.snapshots.push_back(std::move(added));
    snapshot = &repository.snapshots.back();
  } else if (snapshot->state != "IN_PROGRESS") {
    snapshot->final_state = snapshot->state;
  }
  snapshot->state = "IN_PROGRESS";
  snapshot->polls_left = std::max(polls, 0);
}

// Registers the snapshot endpoints, each with its accepted query parameters. Create is reachable
// by both PUT and POST, status by three paths, and restore accepts the same parameters as create.
void add_snapshot_routes(std::vector<Route>& routes) {
  const std::vector<std::string> get = {"ignore_unavailable", "verbose", "index_names", "include_repository", "sort",
                                        "order", "size", "after", "offset", "from_sort_value", "slm_policy_filter",
                                        "master_timeout", "index_details"};
  const std::vector<std::string> create = {"wait_for_completion", "master_timeout"};
  const std::vector<std::string> del = {"master_timeout", "wait_for_completion"};
  const std::vector<std::string> status = {"ignore_unavailable", "master_timeout"};
  const std::vector<std::string> mount = {"wait_for_completion", "storage", "master_timeout"};
  routes.push_back({"GET", "/_snapshot/{repository}/{snapshot}", "snapshot.get", snapshot_get, get});
  routes.push_back({"PUT", "/_snapshot/{repository}/{snapshot}", "snapshot.create", snapshot_create, create});
  routes.push_back({"POST", "/_snapshot/{repository}/{snapshot}", "snapshot.create", snapshot_create, create});
  routes.push_back({"DELETE", "/_snapshot/{repository}/{snapshot}", "snapshot.delete", snapshot_delete, del});
  routes.push_back({"GET", "/_snapshot/_status", "snapshot.status", snapshot_status, status});
  routes.push_back({"GET", "/_snapshot/{repository}/_status", "snapshot.status", snapshot_status, status});
  routes.push_back({"GET", "/_snapshot/{repository}/{snapshot}/_status", "snapshot.status", snapshot_status, status});
  routes.push_back({"POST", "/_snapshot/{repository}/{snapshot}/_restore", "snapshot.restore", snapshot_restore, create});
  routes.push_back({"POST", "/_snapshot/{repository}/{snapshot}/_mount", "searchable_snapshots.mount", snapshot_mount, mount});
}

}  // namespace sim
