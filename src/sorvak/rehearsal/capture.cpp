/*
 * Builds a scenario object from a live cluster using only read requests, and runs the command that
 * writes it to a file. capture_cluster fills the scenario in a fixed order: first the head
 * (cluster identity, the capture moment, nodes and cluster settings), then every index read in
 * chunks of names, then the data streams that take in their backing indices, and last the
 * repositories with their snapshots. IndexReads carries the listing, settings, aliases, segment
 * counts and routing from read_indices to index_entry and snapshot_entry. The Capture counters
 * grow as each part is read. Date fields named on the command line or found in action files add
 * one search per open index that holds documents.
 */
#include "sorvak/rehearsal/capture.hpp"

#include "sorvak/actions/registry.hpp"
#include "sorvak/connection/builder.hpp"
#include "sorvak/connection/cli_options.hpp"
#include "sorvak/connection/config.hpp"
#include "sorvak/core/yaml.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/data_streams.hpp"
#include "sorvak/helpers/action_validation.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/utils.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <unordered_map>

namespace sorvak {

namespace {

// Settings the scenario gives through its own fields, or that the cluster computes.
bool computed_setting(std::string_view key) {
  // Only whole keys match, so a key such as index.number_of_routing_shards is kept. index_entry
  // drops the keys listed here from an index's settings, because the entry carries them as its own
  // fields or the cluster sets them.
  for (std::string_view computed : {"index.creation_date", "index.number_of_shards", "index.number_of_replicas",
                                    "index.uuid", "index.provided_name", "index.version.created",
                                    "index.hidden"})
    if (key == computed) return true;
  return false;
}

// Whenever value is not an object, or the key is missing or is not an object, this returns a
// reference to a function-local static empty Object, so callers can iterate or look up without
// null checks. When the key is found, the reference points into value, so value must outlive the
// result.
const Object& object_at(const Value& value, std::string_view key) {
  static const Object empty;
  if (!value.is_object()) return empty;
  const Value* found = value.as_object().if_contains(key);
  return found && found->is_object() ? found->as_object() : empty;
}

// A missing or null key gives an empty string, and a string gives its text. Any other value gives
// its JSON text, so the number 3 becomes "3" and true becomes "true". index_entry relies on this
// when it compares index.hidden with "true", whether the settings hold a string or a boolean.
std::string text_at(const Object& object, std::string_view key) {
  const Value* found = object.if_contains(key);
  if (!found || found->is_null()) return "";
  if (found->is_string()) return std::string(found->as_string());
  return boost::json::serialize(*found);
}

// Reads numbers that arrive either as JSON numbers or as strings, which is how flat settings and
// the cat listing give them. For example, "5" gives 5 and 2.9 gives 2 by truncation. A missing
// key, a string that stoll rejects, or any other type gives otherwise.
int64_t number_at(const Object& object, std::string_view key, int64_t otherwise = 0) {
  const Value* found = object.if_contains(key);
  if (!found) return otherwise;
  if (found->is_int64()) return found->as_int64();
  if (found->is_uint64()) return static_cast<int64_t>(found->as_uint64());
  if (found->is_double()) return static_cast<int64_t>(found->as_double());
  if (found->is_string()) {
    try {
      return std::stoll(std::string(found->as_string()));
    } catch (const std::exception&) {
      return otherwise;
    }
  }
  return otherwise;
}

// Flat settings without the secret ones, counting what is left out.
Object without_secrets(const Object& settings, size_t& left_out) {
  Object out;
  for (const auto& [key, value] : settings) {
    // secret_setting matches substrings of the lowercased name, so x.access_key is dropped as well
    // as x.password. left_out is added to and never reset, so one counter can total the cluster
    // and repository settings.
    if (secret_setting(key)) {
      ++left_out;
      continue;
    }
    out[key] = value;
  }
  return out;
}

// Joins two reads by node id: nodes.info gives the name, roles, attributes, host and version, and
// nodes.stats with the fs metric gives the disk totals. A node missing from the stats, or whose
// fs.total is empty, gets no disk field. Host and version are written only when they are
// non-empty, and the array follows the order of the info answer's nodes object.
Array capture_nodes(ClusterClient& client) {
  const Value info = client.perform("nodes.info", {});
  const Value stats = client.perform("nodes.stats", {{"metric", "fs"}});
  const Object& disks = object_at(stats, "nodes");
  Array nodes;
  for (const auto& [id, node_value] : object_at(info, "nodes")) {
    const Object& node = node_value.as_object();
    Object entry;
    entry["name"] = text_at(node, "name");
    entry["id"] = std::string(id);
    if (const Value* roles = node.if_contains("roles")) entry["roles"] = *roles;
    entry["attributes"] = object_at(node_value, "attributes");
    if (std::string host = text_at(node, "host"); !host.empty()) entry["host"] = host;
    if (std::string version = text_at(node, "version"); !version.empty()) entry["version"] = version;
    if (const Value* disk = disks.if_contains(id)) {
      const Value* fs = disk->is_object() ? disk->as_object().if_contains("fs") : nullptr;
      // object_at on a null Value yields the shared empty Object, so a node without fs ends with
      // an empty total and gets no disk entry.
      const Object& total = fs ? object_at(*fs, "total") : object_at(Value(), "total");
      if (!total.empty())
        entry["disk"] = Object{{"total", number_at(total, "total_in_bytes")},
                               {"free", number_at(total, "free_in_bytes")},
                               {"available", number_at(total, "available_in_bytes")}};
    }
    nodes.emplace_back(std::move(entry));
  }
  return nodes;
}

// The largest segment count of any copy of any shard, per index.
void capture_segments(ClusterClient& client, const std::vector<std::string>& chunk,
                      std::unordered_map<std::string, int64_t>& out) {
  // For each index, keeps the maximum num_search_segments over every copy of every shard, not a
  // sum. An index whose copies report no number gets 0, which index_entry treats as having no
  // segment count.
  const Value answer = client.perform("indices.segments", {{"index", fmt::format("{}", fmt::join(chunk, ","))}});
  for (const auto& [name, index] : object_at(answer, "indices")) {
    int64_t most = 0;
    for (const auto& [shard, copies] : object_at(index, "shards")) {
      if (!copies.is_array()) continue;
      for (const auto& copy : copies.as_array())
        if (copy.is_object()) most = std::max(most, number_at(copy.as_object(), "num_search_segments"));
    }
    out[std::string(name)] = most;
  }
}

// Where each shard copy lives, primary first, as the scenario's `allocation` (null: unassigned).
void capture_routing(ClusterClient& client, const std::vector<std::string>& chunk,
                     const std::unordered_map<std::string, std::string>& node_names,
                     std::unordered_map<std::string, Object>& out) {
  // Asks for the routing table of this chunk only. An answer without routing_table adds nothing,
  // and index_entry then writes no allocation for those indices.
  const Value answer = client.perform("cluster.state", {{"metric", "routing_table"},
                                                        {"index", fmt::format("{}", fmt::join(chunk, ","))}});
  const Value* table = answer.is_object() ? answer.as_object().if_contains("routing_table") : nullptr;
  if (!table) return;
  for (const auto& [name, index] : object_at(*table, "indices")) {
    Object allocation;
    for (const auto& [shard, copies] : object_at(index, "shards")) {
      if (!copies.is_array()) continue;
      Array placed, replicas;
      for (const auto& copy : copies.as_array()) {
        if (!copy.is_object()) continue;
        const std::string node = text_at(copy.as_object(), "node");
        auto known = node_names.find(node);
        // A copy whose node id is empty or not among the captured nodes becomes null.
        Value where = known == node_names.end() ? Value(nullptr) : Value(known->second);
        const Value* primary = copy.as_object().if_contains("primary");
        (primary && primary->is_bool() && primary->as_bool() ? placed : replicas).push_back(std::move(where));
      }
      // Appending the replicas after the primaries puts primaries first in each shard's array,
      // whatever order the cluster lists the copies in. For example, a replica on node b listed
      // before the primary on node a still gives [a, b].
      for (auto& replica : replicas) placed.push_back(std::move(replica));
      allocation[shard] = std::move(placed);
    }
    out[std::string(name)] = std::move(allocation);
  }
}

// The minimum and maximum of each date field in one open index, as the scenario's
// `timestamps` want them: epoch milliseconds, or null where the index holds no value. One
// search per index, since the cluster aggregates over every index a search names.
Object capture_timestamps(ClusterClient& client, const std::string& index,
                          const std::vector<std::string>& fields) {
  // Aggregations are keyed by the field's position, not its name, and the answer is read back by
  // the same n. With fields [a, b] the request holds min_0, max_0, min_1 and max_1.
  Object aggs;
  for (size_t n = 0; n < fields.size(); ++n) {
    aggs[fmt::format("min_{}", n)] = Object{{"min", Object{{"field", fields[n]}}}};
    aggs[fmt::format("max_{}", n)] = Object{{"max", Object{{"field", fields[n]}}}};
  }
  // A size of 0 asks for no hits, only the aggregations.
  const Value answer = client.search({{"index", index}, {"size", 0}, {"aggs", std::move(aggs)}});
  const Object& found = object_at(answer, "aggregations");
  const auto millis = [&](const std::string& name) -> std::optional<int64_t> {
    const Value* value = find_path(found, {name, "value"});
    // A missing or non-numeric value gives nullopt. A numeric value is truncated to whole
    // milliseconds.
    if (!value || !value->is_number()) return std::nullopt;
    return static_cast<int64_t>(value->to_number<double>());
  };
  Object timestamps;
  for (size_t n = 0; n < fields.size(); ++n) {
    const auto min = millis(fmt::format("min_{}", n));
    const auto max = millis(fmt::format("max_{}", n));
    // A field gets [min, max] only when both are numbers and null otherwise, so a reader sees
    // either a full pair or nothing.
    timestamps[fields[n]] = min && max ? Value(Array{*min, *max}) : Value(nullptr);
  }
  return timestamps;
}

// Counts only filters whose filtertype is age or period and whose source is field_stats. Each
// field is appended once, in first-seen order, across every call that shares fields, so a field
// used in two actions or two files appears once.
void collect_field_stats_fields(const Value& filters, std::vector<std::string>& fields) {
  if (!filters.is_array()) return;
  for (const auto& filter : filters.get_array()) {
    const auto text = [&](std::string_view key) {
      const Value* found = find_path(filter, {key});
      return found && found->is_string() ? std::string(found->get_string()) : std::string();
    };
    const std::string type = text("filtertype");
    if ((type != "age" && type != "period") || text("source") != "field_stats") continue;
    const Value* field = find_path(filter, {"field"});
    if (!field || !field->is_string()) continue;
    const std::string name(field->get_string());
    if (std::find(fields.begin(), fields.end(), name) == fields.end()) fields.push_back(name);
  }
}

}  // namespace

// The action file is validated against the action catalogue first, so an invalid file fails here
// with the validator's error before any cluster request is sent.
std::vector<std::string> field_stats_fields(const std::string& action_file) {
  const YamlDocument content = get_yaml_document(action_file);
  const Value checked = validate_actions(action_catalogue(), content.value, &content.positions);
  std::vector<std::string> fields;
  for (const auto& [id, action] : checked.at("actions").as_object()) {
    // Remote filters read the remote cluster, which this capture does not see.
    for (const char* block : {"add", "remove"})
      if (const Value* filters = find_path(action, {block, "filters"}))
        collect_field_stats_fields(*filters, fields);
    // The add and remove blocks and the action's own filters all feed the same list, so duplicates
    // across them are removed.
    if (const Value* filters = find_path(action, {"filters"}))
      collect_field_stats_fields(*filters, fields);
  }
  return fields;
}

// Every data stream, as the scenario's `data_streams` entries want it (backing indices still to
// be filled in); empty on clusters from before data streams.
Array list_data_streams(ClusterClient& client) {
  // Errors that no_data_streams_here recognises give an empty array, and every other cluster error
  // propagates. The streams are returned as the cluster gave them, and stream_entries reshapes
  // them.
  Value answer;
  try {
    answer = client.perform("indices.get_data_stream", {{"expand_wildcards", "all"}});
  } catch (const ClusterApiError& err) {
    if (no_data_streams_here(err)) return {};
    throw;
  }
  const Value* streams = answer.is_object() ? answer.as_object().if_contains("data_streams") : nullptr;
  return streams && streams->is_array() ? streams->as_array() : Array{};
}

// The name is lowercased before a substring search, so API_KEY and apiKey both match key. Any part
// of the name can match, so a name such as monkey also counts as secret.
bool secret_setting(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view word : {"key", "password", "passwd", "secret", "token", "credential"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

namespace {

// The cluster's name, version, nodes and settings, and the moment of the capture: a rehearsal
// computes ages and periods as of it, so it selects what a run at that moment would have
// selected, however much later it is rehearsed.
void capture_cluster_head(ClusterClient& client, Object& scenario, size_t& secrets) {
  // Cluster name, uuid and version are written as text and are empty when missing. Settings are
  // requested flat, so each key is a full dotted name that secret_setting can judge alone, and
  // secrets from both scopes add to the same counter.
  const Value info = client.perform("info", {});
  Object cluster;
  cluster["name"] = text_at(info.as_object(), "cluster_name");
  cluster["uuid"] = text_at(info.as_object(), "cluster_uuid");
  cluster["version"] = text_at(object_at(info, "version"), "number");
  scenario["cluster"] = std::move(cluster);
  scenario["now"] = epoch2iso(static_cast<double>(DateClock().now()));
  scenario["nodes"] = capture_nodes(client);
  const Value settings = client.perform("cluster.get_settings", {{"flat_settings", true}});
  scenario["settings"] = Object{{"persistent", without_secrets(object_at(settings, "persistent"), secrets)},
                                {"transient", without_secrets(object_at(settings, "transient"), secrets)}};
}

// What is read of every index: one listing for the names, states, documents and sizes; the
// rest in chunks of names.
struct IndexReads {
  // names is sorted after the listing, so indices are processed and written in name order. The
  // maps are keyed by index name, and a name missing from a later read has no entry there.
  std::vector<std::string> names;  // sorted
  std::unordered_map<std::string, Object> rows, settings, aliases, allocations;
  std::unordered_map<std::string, int64_t> segments;
};

// The cat.indices listing decides which indices exist. Settings, aliases and routing are read for
// all of them and segments only for open ones, each in the chunks that chunk_index_list makes.
// With no indices the function returns right after the listing, so no chunked request is sent.
IndexReads read_indices(ClusterClient& client, const Array& nodes) {
  IndexReads reads;
  // bytes=b makes pri.store.size a plain byte count, and h limits the columns to the five that the
  // entries use.
  const Value listing = client.perform("cat.indices", {{"expand_wildcards", "all"}, {"bytes", "b"},
                                                       {"h", "index,status,docs.count,docs.deleted,pri.store.size"}});
  std::vector<std::string> open_names;
  if (listing.is_array())
    for (const auto& row : listing.as_array()) {
      if (!row.is_object()) continue;
      const std::string name = text_at(row.as_object(), "index");
      reads.names.push_back(name);
      // Only these open names are later asked for segment counts.
      if (text_at(row.as_object(), "status") == "open") open_names.push_back(name);
      reads.rows[name] = row.as_object();
    }
  std::sort(reads.names.begin(), reads.names.end());
  if (reads.names.empty()) return reads;
  for (const auto& chunk : chunk_index_list(reads.names)) {
    const std::string csv = fmt::format("{}", fmt::join(chunk, ","));
    const Value got = client.perform("indices.get_settings", {{"index", csv}, {"flat_settings", true}, {"expand_wildcards", "all"}});
    // Every index in the answer is stored under its name, but only names from the listing are read
    // later.
    for (const auto& [name, entry] : got.as_object()) reads.settings[std::string(name)] = object_at(entry, "settings");
    const Value aliases = client.perform("indices.get_alias", {{"index", csv}, {"expand_wildcards", "all"}});
    for (const auto& [name, entry] : aliases.as_object()) reads.aliases[std::string(name)] = object_at(entry, "aliases");
  }
  if (!open_names.empty())
    for (const auto& chunk : chunk_index_list(open_names)) capture_segments(client, chunk, reads.segments);
  std::unordered_map<std::string, std::string> node_names;
  // Maps node id to node name so that routing can write names. capture_routing writes null for any
  // id that is not in this map.
  for (const auto& node : nodes)
    node_names[text_at(node.as_object(), "id")] = text_at(node.as_object(), "name");
  for (const auto& chunk : chunk_index_list(reads.names)) capture_routing(client, chunk, node_names, reads.allocations);
  return reads;
}

// The data streams, each with an empty list of backing indices; `backing_of` tells for each
// backing index the position of its stream.
Array stream_entries(const Array& streams_listed, const IndexReads& reads,
                     std::unordered_map<std::string, size_t>& backing_of) {
  Array streams;
  for (const auto& listed : streams_listed) {
    if (!listed.is_object()) continue;
    const Object& stream = listed.as_object();
    Object entry;
    entry["name"] = text_at(stream, "name");
    // A stream that reports no generation is written as generation 1.
    entry["generation"] = number_at(stream, "generation", 1);
    for (const char* flag : {"hidden", "system"})
      if (const Value* v = stream.if_contains(flag); v && v->is_bool()) entry[flag] = *v;
    if (std::string t = text_at(stream, "template"); !t.empty()) entry["template"] = t;
    if (std::string p = text_at(stream, "ilm_policy"); !p.empty()) entry["ilm_policy"] = p;
    if (std::string f = text_at(object_at(listed, "timestamp_field"), "name"); !f.empty())
      entry["timestamp_field"] = f;
    bool any = false;
    if (const Value* members = stream.if_contains("indices"); members && members->is_array())
      for (const auto& member : members->as_array()) {
        const std::string index = member.is_object() ? text_at(member.as_object(), "index_name") : "";
        if (!reads.rows.count(index)) continue;
        // streams.size() is the position this entry will take when it is emplaced below. Dropped
        // streams are never pushed, so these positions match the streams array that
        // capture_indices indexes into.
        backing_of[index] = streams.size();
        any = true;
      }
    if (!any) continue;  // every backing index went between the two reads
    entry["backing"] = Array{};
    streams.emplace_back(std::move(entry));
  }
  return streams;
}

Object index_entry(ClusterClient& client, const std::string& name, IndexReads& reads,
                   const std::vector<std::string>& date_fields) {
  // operator[] inserts an empty object for a name that has no row or settings, so the defaults
  // apply: shards 1, replicas 1, created 0 and hidden false.
  const Object& row = reads.rows[name];
  const Object& flat = reads.settings[name];
  Object entry;
  entry["name"] = name;
  // The state is close only when the listing says close. Any other status, including a missing
  // one, counts as open.
  entry["state"] = text_at(row, "status") == "close" ? "close" : "open";
  entry["hidden"] = text_at(flat, "index.hidden") == "true";
  entry["created"] = number_at(flat, "index.creation_date");
  entry["shards"] = number_at(flat, "index.number_of_shards", 1);
  entry["replicas"] = number_at(flat, "index.number_of_replicas", 1);
  entry["docs"] = number_at(row, "docs.count");
  entry["deleted_docs"] = number_at(row, "docs.deleted");
  entry["size"] = number_at(row, "pri.store.size");
  // A segment count of 0 is left out rather than written.
  if (auto found = reads.segments.find(name); found != reads.segments.end() && found->second > 0)
    entry["segments"] = found->second;
  if (std::string uuid = text_at(flat, "index.uuid"); !uuid.empty()) entry["uuid"] = uuid;
  // provided_name is written only when it differs from the index's actual name.
  if (std::string provided = text_at(flat, "index.provided_name"); !provided.empty() && provided != name)
    entry["provided_name"] = provided;
  Object kept;
  for (const auto& [key, value] : flat)
    if (!computed_setting(key)) kept[key] = value;
  entry["settings"] = std::move(kept);
  entry["aliases"] = reads.aliases[name];
  if (auto placed = reads.allocations.find(name); placed != reads.allocations.end() && !placed->second.empty())
    entry["allocation"] = std::move(placed->second);
  // A closed index cannot be searched, and one without documents has no values.
  if (!date_fields.empty() && text_at(row, "status") == "open") {
    // An open index with no documents gets null for every field without a search, which is the
    // same as what capture_timestamps writes for a field with no value.
    if (number_at(row, "docs.count") > 0) {
      entry["timestamps"] = capture_timestamps(client, name, date_fields);
    } else {
      Object none;
      for (const auto& field : date_fields) none[field] = nullptr;
      entry["timestamps"] = std::move(none);
    }
  }
  return entry;
}

// Backing indices are written under their stream, in the stream's order, so the copy knows
// which is the write index; every other index is written in the list of indices.
void capture_indices(ClusterClient& client, IndexReads& reads, const std::vector<std::string>& date_fields,
                     Object& scenario) {
  // Indices are written in name order. Those backing a captured stream are held aside, then moved
  // into their stream's backing array in the order the stream lists them. Each backing entry is
  // erased once it is moved, so it lands in exactly one stream even if it is listed twice.
  const Array streams_listed = list_data_streams(client);
  std::unordered_map<std::string, size_t> backing_of;
  Array streams = stream_entries(streams_listed, reads, backing_of);
  Array indices;
  std::unordered_map<std::string, Object> backing_by_name;
  for (const auto& name : reads.names) {
    Object entry = index_entry(client, name, reads, date_fields);
    if (backing_of.count(name)) {
      entry.erase("aliases");  // none can point at a backing index
      entry.erase("hidden");
      backing_by_name[name] = std::move(entry);
      continue;
    }
    indices.emplace_back(std::move(entry));
  }
  for (const auto& listed : streams_listed) {
    const Value* members = listed.is_object() ? listed.as_object().if_contains("indices") : nullptr;
    if (!members || !members->is_array()) continue;
    for (const auto& member : members->as_array()) {
      const std::string index = member.is_object() ? text_at(member.as_object(), "index_name") : "";
      auto entry = backing_by_name.find(index);
      if (entry == backing_by_name.end()) continue;
      // backing_of gives the stream's position in streams, as set by stream_entries.
      streams[backing_of[index]].as_object()["backing"].as_array().emplace_back(std::move(entry->second));
      backing_by_name.erase(entry);
    }
  }
  scenario["indices"] = std::move(indices);
  // data_streams is written only when at least one stream kept a backing index.
  if (!streams.empty()) scenario["data_streams"] = std::move(streams);
}

// Start and end are epoch milliseconds, and 0 when missing. Duplicate failure entries for one
// index collapse into a single name, in first-seen order.
Object snapshot_entry(const Object& snapshot, const IndexReads& reads) {
  Object s;
  s["name"] = text_at(snapshot, "snapshot");
  s["state"] = text_at(snapshot, "state");
  s["start"] = number_at(snapshot, "start_time_in_millis");
  s["end"] = number_at(snapshot, "end_time_in_millis");
  if (const Value* global = snapshot.if_contains("include_global_state"); global && global->is_bool())
    s["include_global_state"] = *global;
  if (const Value* metadata = snapshot.if_contains("metadata"); metadata && metadata->is_object())
    s["metadata"] = *metadata;
  // Indices no longer on the cluster are written as entries of their own.
  Array listed_indices;
  if (const Value* names_value = snapshot.if_contains("indices"); names_value && names_value->is_array())
    for (const auto& index : names_value->as_array()) {
      const std::string index_name(index.as_string());
      if (reads.rows.count(index_name)) listed_indices.emplace_back(index_name);
      else listed_indices.emplace_back(Object{{"name", index_name}});
    }
  s["indices"] = std::move(listed_indices);
  Array failed;
  if (const Value* failures = snapshot.if_contains("failures"); failures && failures->is_array())
    for (const auto& failure : failures->as_array())
      if (failure.is_object()) {
        Value index(text_at(failure.as_object(), "index"));
        if (std::find(failed.begin(), failed.end(), index) == failed.end()) failed.push_back(index);
      }
  if (!failed.empty()) s["failed_indices"] = std::move(failed);
  return s;
}

// Sends one snapshot.get per repository with _all. Repository settings go through without_secrets
// into the same counter as the cluster settings, and capture.snapshots counts snapshots across
// every repository.
Array capture_repositories(ClusterClient& client, const IndexReads& reads, Capture& capture) {
  Array repositories;
  const Value listed = client.perform("snapshot.get_repository", {});
  for (const auto& [name, repository] : listed.as_object()) {
    Object entry;
    entry["name"] = std::string(name);
    entry["type"] = text_at(repository.as_object(), "type");
    entry["settings"] = without_secrets(object_at(repository, "settings"), capture.secrets_left_out);
    Array snapshots;
    const Value got = client.perform("snapshot.get", {{"repository", std::string(name)}, {"snapshot", "_all"}});
    const Value* list = got.is_object() ? got.as_object().if_contains("snapshots") : nullptr;
    if (list && list->is_array())
      for (const auto& item : list->as_array()) {
        snapshots.emplace_back(snapshot_entry(item.as_object(), reads));
        ++capture.snapshots;
      }
    entry["snapshots"] = std::move(snapshots);
    repositories.emplace_back(std::move(entry));
  }
  return repositories;
}

}  // namespace

// The order of calls is needed. read_indices takes the nodes that capture_cluster_head wrote into
// the scenario to name routing targets, and snapshot_entry uses the listing from read_indices.
// capture.indices counts every listed index, backing indices included.
Capture capture_cluster(ClusterClient& client, const std::vector<std::string>& date_fields) {
  Capture capture;
  Object scenario;
  capture_cluster_head(client, scenario, capture.secrets_left_out);
  IndexReads reads = read_indices(client, scenario["nodes"].as_array());
  capture_indices(client, reads, date_fields, scenario);
  capture.indices = reads.names.size();
  scenario["repositories"] = capture_repositories(client, reads, capture);
  capture.scenario = std::move(scenario);
  return capture;
}

// Parses the options, adds each action file's date fields after the --date-field ones without
// duplicates, then connects and writes the scenario. A parse error returns app.exit's status, and
// any exception after parsing prints one line and returns 1.
int capture_main(int argc, const char* const* argv) {
  CommandContext ctx;
  CLI::App app{"Writes a scenario for ivantrel-sim from a live cluster's metadata (read-only requests)",
               "ivantrel-sim capture"};
  context_settings(app);
  options_from_dict(app, ctx.params);
  std::string output;
  app.add_option("--output,-o", output, "The scenario file to write (JSON, which the simulator reads as YAML too)")
      ->required()
      ->type_name("FILE");
  std::vector<std::string> action_files, date_fields;
  app.add_option("--action-file", action_files,
                 "Also capture the minimum and maximum of the date fields that this action file's "
                 "age and period filters with source field_stats read (repeatable)")
      ->type_name("FILE");
  app.add_option("--date-field", date_fields,
                 "Also capture the minimum and maximum of this date field per index (repeatable)")
      ->type_name("FIELD");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    return app.exit(failure);
  }
  try {
    // Action files are read before connecting, so a bad file fails without any cluster request.
    for (const auto& file : action_files)
      for (const auto& field : field_stats_fields(file))
        if (std::find(date_fields.begin(), date_fields.end(), field) == date_fields.end())
          date_fields.push_back(field);
    start_up(ctx);
    ClientPtr client = get_client(ctx.configdict);
    Capture capture = capture_cluster(*client, date_fields);
    // trunc replaces an existing file. The check after flush catches failures to open or write,
    // and a failure before this line leaves the file untouched.
    std::ofstream file(output, std::ios::trunc);
    file << boost::json::serialize(capture.scenario) << "\n";
    file.flush();
    if (!file) {
      std::cout << "Cannot write the scenario to " << output << std::endl;
      return 1;
    }
    std::cout << fmt::format("Captured {} indices and {} snapshots into {}; {} secret settings left out.",
                             capture.indices, capture.snapshots, output, capture.secrets_left_out)
              << std::endl;
    return 0;
  } catch (const std::exception& failure) {
    std::cout << "Capture failed: " << failure.what() << std::endl;
    return 1;
  }
}

}  // namespace sorvak
