/*
 * Compares the cluster against a Baseline taken earlier and reports the changes as one JSON
 * object. take_baseline records, for each index, an image (uuid, open flag, replicas, docs,
 * largest segment count, serialised settings and aliases), plus repository types, snapshot states,
 * flat cluster settings and stream backing lists. diff_since walks the live cluster once through
 * index_changes, which treats an index as kept only when its name and uuid both match. It then
 * compares snapshots, cluster settings and streams and assembles sections whose arrays are sorted,
 * so output does not follow hash order. Reindex sources are read back from task descriptions.
 */
#include "diff.hpp"

#include "text.hpp"

#include <algorithm>
#include <set>

namespace sim {

namespace {

std::string serialised(const Value& value) {
  // Strings are stored raw and everything else as JSON text, so a string "1" and the number 1
  // compare equal.
  return value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
}

// Largest segment count over all copies, 0 without routing; note_kept_index reports a force merge
// when this drops.
int max_segments(const Index& index) {
  int segments = 0;
  for (const auto& shard : index.routing)
    for (const auto& copy : shard) segments = std::max(segments, copy.segments);
  return segments;
}

Baseline::IndexImage image_of(const Index& index) {
  Baseline::IndexImage image;
  image.uuid = index.uuid;
  image.open = index.open;
  image.replicas = index.replicas;
  image.docs = index.docs;
  image.max_segments = max_segments(index);
  for (const auto& [key, value] : index.settings) image.settings[key] = serialised(value);
  for (const auto& [alias, properties] : index.aliases)
    image.aliases[alias] = boost::json::serialize(properties);
  return image;
}

Array names_array(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  Array out;
  out.reserve(names.size());
  // Sorted first, so the answer does not depend on walk order.
  for (auto& name : names) out.emplace_back(std::move(name));
  return out;
}

// Entries sorted by the text of their first key, so the answer does not follow hash order.
Array sorted_entries(std::vector<std::pair<std::string, Object>> entries) {
  // Keys joined with a '\0' separator, as alias then index, sort by the first part before the
  // second, since '\0' is smaller than any other character.
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Array out;
  out.reserve(entries.size());
  for (auto& entry : entries) out.emplace_back(std::move(entry.second));
  return out;
}

Value setting_value(const std::map<std::string, std::string>& settings, const std::string& key) {
  auto it = settings.find(key);
  // A missing key gives null, so an added setting shows before null and a removed one shows after
  // null.
  return it == settings.end() ? Value(nullptr) : Value(it->second);
}

// Every key that differs between two flat setting maps, with its value before and after.
template <typename Visit>
void changed_keys(const std::map<std::string, std::string>& before,
                  const std::map<std::string, std::string>& after, Visit&& visit) {
  // Walks the union of keys in sorted order and skips keys whose texts match. Example: before
  // {a:1}, after {a:2, b:3} visits a (1 -> 2) and b (null -> 3).
  std::set<std::string> keys;
  for (const auto& entry : before) keys.insert(entry.first);
  for (const auto& entry : after) keys.insert(entry.first);
  for (const auto& key : keys) {
    auto b = before.find(key);
    auto a = after.find(key);
    if (b != before.end() && a != after.end() && b->second == a->second) continue;
    visit(key, setting_value(before, key), setting_value(after, key));
  }
}

std::map<std::string, std::string> serialised_settings(const std::map<std::string, Value>& flat) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : flat) out[key] = serialised(value);
  return out;
}

// Reindex tasks name their source and destination: "reindex from [a,b] to [dest]" (a remote
// source puts its host in an earlier bracket).
std::map<std::string, std::vector<std::string>> reindex_sources(const Cluster& cluster) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [id, task] : cluster.tasks) {
    const std::string& text = task.description;
    // Example: "reindex from [a,b] to [dest]". The position of "] to [" gives dest as the text
    // between it and the final ']'; rfind('[') from there finds the bracket before a, skipping any
    // earlier host bracket. The result is dest -> [a, b], and several tasks into one dest append
    // to its list.
    auto to = text.rfind("] to [");
    if (to == std::string::npos || text.empty() || text.back() != ']') continue;
    std::string dest = text.substr(to + 6, text.size() - to - 7);
    auto open = text.rfind('[', to);
    if (open == std::string::npos) continue;
    for (auto& source : split(text.substr(open + 1, to - open - 1), ',')) out[dest].push_back(source);
  }
  return out;
}

}  // namespace

Baseline take_baseline(Cluster& cluster) {
  Baseline baseline;
  baseline.taken_ms = cluster.now_ms();
  baseline.indices.reserve(cluster.index_count());
  cluster.for_each_index([&](Index& index) { baseline.indices.emplace(index.name, image_of(index)); });
  for (const auto& [name, repository] : cluster.repositories) {
    baseline.repositories[name] = repository.type;
    // operator[] creates an entry even for a repository with no snapshots, so snapshot_changes
    // later finds every recorded repository.
    auto& snapshots = baseline.snapshots[name];
    for (const auto& snapshot : repository.snapshots) snapshots[snapshot.name] = snapshot.state;
  }
  baseline.persistent = serialised_settings(cluster.persistent);
  baseline.transient = serialised_settings(cluster.transient);
  for (const auto& [name, stream] : cluster.data_streams()) baseline.data_streams[name] = stream.indices;
  return baseline;
}

namespace {

std::pair<std::string, Object> alias_entry(const std::string& alias, const std::string& index) {
  Object entry;
  entry["alias"] = alias;
  entry["index"] = index;
  // The sort key orders alias entries by alias, then by index.
  return std::make_pair(alias + '\0' + index, std::move(entry));
}

using Sources = std::map<std::string, std::vector<std::string>>;

// An index a reindex wrote into, with the sources its task names.
std::pair<std::string, Object> reindexed_entry(const std::string& index, const Sources& sources) {
  Object entry;
  entry["index"] = index;
  Array from;
  if (auto it = sources.find(index); it != sources.end())
    for (const auto& source : it->second) from.emplace_back(source);
  entry["sources"] = std::move(from);
  // A destination with no matching task gets an empty sources array.
  return {index, std::move(entry)};
}

// What changed among the indices and their aliases, gathered in one walk over the cluster.
struct IndexChanges {
  // Plain name lists are sorted by names_array; the pair lists carry the sort key that
  // sorted_entries uses.
  std::vector<std::string> deleted, created, closed, opened, forcemerged;
  std::vector<std::pair<std::string, Object>> shrunk, reindexed, restored, mounted;
  std::vector<std::pair<std::string, Object>> alias_added, alias_removed, alias_changed, settings;
  // repository/snapshot -> indices restored from it
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> restored_from;
};

// An index the baseline does not have under this uuid: mounted, restored, shrunk, reindexed
// into or created (a restore or mount may take the place of a closed index of the same name).
void note_new_index(IndexChanges& changes, const Index& index, bool replaces, const Baseline::IndexImage& now,
                    const Sources& sources) {
  // Checks run in a set order: a snapshot store type means a mount, then a SNAPSHOT recovery means
  // a restore, and only after that does the index count as shrunk, reindexed or created.
  const bool mount = index.setting("index.store.type") == "snapshot";
  const bool restore = !mount && index.recovery && index.recovery->type == "SNAPSHOT";
  if (mount) {
    Object entry;
    entry["index"] = index.name;
    entry["repository"] = index.setting("index.store.snapshot.repository_name");
    entry["snapshot"] = index.setting("index.store.snapshot.snapshot_name");
    entry["partial"] = index.setting("index.store.snapshot.partial") == "true";
    changes.mounted.emplace_back(index.name, std::move(entry));
  } else if (restore) {
    Object entry;
    entry["index"] = index.name;
    entry["repository"] = index.recovery->repository;
    entry["snapshot"] = index.recovery->snapshot;
    changes.restored.emplace_back(index.name, std::move(entry));
    changes.restored_from[{index.recovery->repository, index.recovery->snapshot}].push_back(index.name);
  } else {
    // Only a plain replacement reports the old index of the same name as deleted; a restore or
    // mount over it does not.
    if (replaces) changes.deleted.push_back(index.name);
    if (std::string source = index.setting("index.resize.source.name"); !source.empty()) {
      Object entry;
      entry["source"] = source;
      entry["target"] = index.name;
      changes.shrunk.emplace_back(index.name, std::move(entry));
    } else if (index.docs > 0 || sources.count(index.name)) {
      // Only a reindex writes documents into a new index here.
      changes.reindexed.push_back(reindexed_entry(index.name, sources));
    } else {
      changes.created.push_back(index.name);
    }
  }
  // All aliases of a new index count as added, even when it replaced an index with the same
  // aliases; the old index's aliases are not reported removed.
  for (const auto& [alias, properties] : now.aliases) changes.alias_added.push_back(alias_entry(alias, index.name));
}

// An index the baseline has: closed, opened, force-merged, reindexed into, its settings and
// aliases changed.
void note_kept_index(IndexChanges& changes, const std::string& name, const Baseline::IndexImage& before,
                     const Baseline::IndexImage& now, const Sources& sources) {
  if (before.open && !now.open) changes.closed.push_back(name);
  if (!before.open && now.open) changes.opened.push_back(name);
  // Force merge shows only as a drop in the largest segment count; document growth counts as a
  // reindex into the index.
  if (now.max_segments < before.max_segments) changes.forcemerged.push_back(name);
  if (now.docs > before.docs) changes.reindexed.push_back(reindexed_entry(name, sources));
  std::map<std::string, std::string> before_settings = before.settings, after_settings = now.settings;
  // Replicas are folded into the settings maps, so a replica change appears as a change of
  // index.number_of_replicas.
  before_settings["index.number_of_replicas"] = std::to_string(before.replicas);
  after_settings["index.number_of_replicas"] = std::to_string(now.replicas);
  changed_keys(before_settings, after_settings, [&](const std::string& key, Value was, Value is) {
    Object entry;
    entry["index"] = name;
    entry["setting"] = key;
    entry["before"] = std::move(was);
    entry["after"] = std::move(is);
    // The key name\0setting sorts the entries by index, then by setting.
    changes.settings.emplace_back(name + '\0' + key, std::move(entry));
  });
  for (const auto& [alias, properties] : now.aliases) {
    auto was = before.aliases.find(alias);
    if (was == before.aliases.end()) changes.alias_added.push_back(alias_entry(alias, name));
    else if (was->second != properties) changes.alias_changed.push_back(alias_entry(alias, name));
  }
  for (const auto& [alias, properties] : before.aliases)
    if (!now.aliases.count(alias)) changes.alias_removed.push_back(alias_entry(alias, name));
}

IndexChanges index_changes(const Baseline& baseline, Cluster& cluster) {
  IndexChanges changes;
  const auto sources = reindex_sources(cluster);
  // seen marks every baseline name still present, including one whose uuid changed, so the loop
  // below does not report a replaced index as deleted a second time.
  std::unordered_map<std::string, bool> seen;
  seen.reserve(baseline.indices.size());
  cluster.for_each_index([&](Index& index) {
    auto found = baseline.indices.find(index.name);
    const bool same = found != baseline.indices.end() && found->second.uuid == index.uuid;
    if (found != baseline.indices.end()) seen[index.name] = true;
    Baseline::IndexImage now = image_of(index);
    if (!same) note_new_index(changes, index, found != baseline.indices.end(), now, sources);
    else note_kept_index(changes, index.name, found->second, now, sources);
  });
  // Baseline indices that are gone entirely are deleted, and each of their aliases is reported
  // removed.
  for (const auto& [name, image] : baseline.indices) {
    if (seen.count(name)) continue;
    changes.deleted.push_back(name);
    for (const auto& [alias, properties] : image.aliases) changes.alias_removed.push_back(alias_entry(alias, name));
  }
  return changes;
}

// Moves the lists out of changes, so each field can be used only once; aliases_section and
// diff_since read other fields.
Object indices_section(IndexChanges& changes) {
  Object indices;
  indices["deleted"] = names_array(std::move(changes.deleted));
  indices["created"] = names_array(std::move(changes.created));
  indices["closed"] = names_array(std::move(changes.closed));
  indices["opened"] = names_array(std::move(changes.opened));
  indices["shrunk"] = sorted_entries(std::move(changes.shrunk));
  indices["reindexed"] = sorted_entries(std::move(changes.reindexed));
  indices["restored"] = sorted_entries(std::move(changes.restored));
  indices["mounted"] = sorted_entries(std::move(changes.mounted));
  indices["forcemerged"] = names_array(std::move(changes.forcemerged));
  return indices;
}

Object aliases_section(IndexChanges& changes) {
  Object aliases;
  aliases["added"] = sorted_entries(std::move(changes.alias_added));
  aliases["removed"] = sorted_entries(std::move(changes.alias_removed));
  aliases["changed"] = sorted_entries(std::move(changes.alias_changed));
  return aliases;
}

Object snapshot_entry(const std::string& repository, const std::string& snapshot) {
  Object entry;
  entry["repository"] = repository;
  entry["snapshot"] = snapshot;
  return entry;
}

// Snapshots taken and deleted, repositories added and removed.
struct SnapshotChanges {
  Array taken, dropped;
  std::vector<std::string> repositories_added, repositories_removed;
};

SnapshotChanges snapshot_changes(const Baseline& baseline, const Cluster& cluster) {
  SnapshotChanges changes;
  for (const auto& [name, repository] : cluster.repositories) {
    auto before = baseline.snapshots.find(name);
    // A repository missing from the baseline is added, and every snapshot in it counts as taken.
    if (!baseline.repositories.count(name)) changes.repositories_added.push_back(name);
    std::set<std::string> present;
    for (const auto& snapshot : repository.snapshots) {
      present.insert(snapshot.name);
      // A snapshot counts as taken when its name is new to the repository, whatever its state.
      if (before != baseline.snapshots.end() && before->second.count(snapshot.name)) continue;
      Object entry = snapshot_entry(name, snapshot.name);
      entry["state"] = snapshot.state;
      Array listed;
      for (const auto& index : snapshot.indices) listed.emplace_back(index);
      entry["indices"] = std::move(listed);
      changes.taken.emplace_back(std::move(entry));
    }
    if (before == baseline.snapshots.end()) continue;
    for (const auto& [snapshot, state] : before->second)
      if (!present.count(snapshot)) changes.dropped.emplace_back(snapshot_entry(name, snapshot));
  }
  // A repository that is gone has all of its baseline snapshots reported deleted.
  for (const auto& [name, snapshots] : baseline.snapshots) {
    if (cluster.repositories.count(name)) continue;
    changes.repositories_removed.push_back(name);
    for (const auto& [snapshot, state] : snapshots) changes.dropped.emplace_back(snapshot_entry(name, snapshot));
  }
  return changes;
}

Array restores_of(std::map<std::pair<std::string, std::string>, std::vector<std::string>>& restored_from) {
  Array restores;
  // One entry per (repository, snapshot) pair, in map order, with the restored index names sorted.
  for (auto& [from, names] : restored_from) {
    Object entry = snapshot_entry(from.first, from.second);
    entry["indices"] = names_array(std::move(names));
    restores.emplace_back(std::move(entry));
  }
  return restores;
}

Array cluster_settings_changes(const Baseline& baseline, const Cluster& cluster) {
  Array cluster_settings;
  const auto scope = [&](const char* name, const std::map<std::string, std::string>& before,
                         const std::map<std::string, Value>& after) {
    // Both sides are compared as serialised text; a key stored as null compares as the text null,
    // not as absent.
    changed_keys(before, serialised_settings(after), [&](const std::string& key, Value was, Value is) {
      Object entry;
      entry["scope"] = name;
      entry["setting"] = key;
      entry["before"] = std::move(was);
      entry["after"] = std::move(is);
      cluster_settings.emplace_back(std::move(entry));
    });
  };
  scope("persistent", baseline.persistent, cluster.persistent);
  scope("transient", baseline.transient, cluster.transient);
  return cluster_settings;
}

// A stream's backing list changes by rollover (one more) and by deletes of old generations.
Object data_streams_section(const Baseline& baseline, const Cluster& cluster) {
  // Walks the union of names, so a created or deleted stream appears with an empty before or
  // after. The lists are compared in order, so a rollover or a deleted generation shows here.
  std::set<std::string> names;
  for (const auto& entry : baseline.data_streams) names.insert(entry.first);
  for (const auto& entry : cluster.data_streams()) names.insert(entry.first);
  Array changed;
  for (const auto& name : names) {
    auto was = baseline.data_streams.find(name);
    auto is = cluster.data_streams().find(name);
    std::vector<std::string> before = was == baseline.data_streams.end() ? std::vector<std::string>{} : was->second;
    std::vector<std::string> after = is == cluster.data_streams().end() ? std::vector<std::string>{} : is->second.indices;
    if (before == after) continue;
    Object entry;
    entry["name"] = name;
    entry["before"] = Array(before.begin(), before.end());
    entry["after"] = Array(after.begin(), after.end());
    changed.push_back(std::move(entry));
  }
  Object streams;
  streams["changed"] = std::move(changed);
  return streams;
}

}  // namespace

Value diff_since(const Baseline& baseline, Cluster& cluster) {
  IndexChanges indices = index_changes(baseline, cluster);
  SnapshotChanges snapshot_diff = snapshot_changes(baseline, cluster);
  Object snapshots;
  snapshots["taken"] = std::move(snapshot_diff.taken);
  snapshots["deleted"] = std::move(snapshot_diff.dropped);
  // Restores come from the index walk, grouped by the snapshot they came from.
  snapshots["restored"] = restores_of(indices.restored_from);
  Object repositories;
  repositories["added"] = names_array(std::move(snapshot_diff.repositories_added));
  repositories["removed"] = names_array(std::move(snapshot_diff.repositories_removed));

  Object out;
  out["since"] = iso_millis(baseline.taken_ms);
  out["now"] = iso_millis(cluster.now_ms());
  out["indices"] = indices_section(indices);
  out["aliases"] = aliases_section(indices);
  out["settings"] = sorted_entries(std::move(indices.settings));
  out["snapshots"] = std::move(snapshots);
  out["repositories"] = std::move(repositories);
  out["cluster_settings"] = cluster_settings_changes(baseline, cluster);
  // The data_streams section appears only when either side has at least one stream.
  if (!baseline.data_streams.empty() || !cluster.data_streams().empty())
    out["data_streams"] = data_streams_section(baseline, cluster);
  return out;
}

}  // namespace sim
