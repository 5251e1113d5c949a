// Data streams: the listing endpoint, and the rules that keep a stream's backing indices
// consistent when other operations (rollover, delete, close, aliases) reach them.
#include "api.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace sim {

namespace {

// Worst health of the backing indices, as the stream reports it.
std::string stream_status(Cluster& cluster, const DataStream& stream) {
  // Health is ranked red 2, yellow 1, green 0, and the highest rank wins; indices the cluster
  // cannot find are skipped, so a stream with backing indices green and yellow reports YELLOW, and
  // one whose indices are all missing reports GREEN.
  int worst = 0;
  for (const auto& name : stream.indices) {
    const Index* index = cluster.find(name);
    if (!index) continue;
    std::string health = index->health();
    worst = std::max(worst, health == "red" ? 2 : health == "yellow" ? 1 : 0);
  }
  return worst == 2 ? "RED" : worst == 1 ? "YELLOW" : "GREEN";
}

// A backing index missing from the cluster stays in the list with index_uuid "_na_", so the
// entries keep the order and count of stream.indices.
Object stream_value(Cluster& cluster, const DataStream& stream) {
  Object out;
  out["name"] = stream.name;
  out["timestamp_field"] = Object{{"name", stream.timestamp_field}};
  Array indices;
  for (const auto& name : stream.indices) {
    const Index* index = cluster.find(name);
    Object entry;
    entry["index_name"] = name;
    entry["index_uuid"] = index ? index->uuid : std::string("_na_");
    indices.push_back(std::move(entry));
  }
  out["indices"] = std::move(indices);
  out["generation"] = stream.generation;
  out["status"] = stream_status(cluster, stream);
  out["template"] = stream.template_name;
  // ilm_policy appears only when the stream has one; allow_custom_routing and replicated below are
  // always false.
  if (!stream.ilm_policy.empty()) out["ilm_policy"] = stream.ilm_policy;
  out["hidden"] = stream.hidden;
  out["system"] = stream.system;
  out["allow_custom_routing"] = false;
  out["replicated"] = false;
  return out;
}

// Names, wildcards and exclusions over stream names. Wildcards match hidden streams only when
// `expand` includes hidden; a missing concrete name is a 404.
std::vector<const DataStream*> select_streams(Cluster& cluster, const std::string& expression, const Expand& expand) {
  std::vector<std::string> items = split(expression, ',');
  // An empty expression selects every stream, the same as "*".
  if (items.empty()) items.push_back("*");
  std::set<std::string> chosen;
  bool wildcard = false;
  for (const auto& item : items) {
    // An exclusion such as "-logs-*" applies only after some wildcard item has been seen and only
    // removes names already chosen; before any wildcard, "-x" falls through and is looked up as a
    // concrete stream name. A lone "-" is also treated as a concrete name.
    if (item.size() > 1 && item[0] == '-' && wildcard) {
      std::string pattern = item.substr(1);
      for (auto it = chosen.begin(); it != chosen.end();)
        it = glob_match(pattern, *it) ? chosen.erase(it) : std::next(it);
      continue;
    }
    if (item == "_all" || has_wildcard(item)) {
      wildcard = true;
      // With neither open nor closed expansion, a wildcard adds nothing, but it still enables
      // later exclusions.
      if (!expand.open && !expand.closed) continue;
      std::string pattern = item == "_all" ? "*" : item;
      for (const auto& [name, stream] : cluster.data_streams())
        if ((!stream.hidden || expand.hidden) && glob_match(pattern, name)) chosen.insert(name);
      continue;
    }
    // A concrete name must exist as a stream, or the whole request fails with index_not_found.
    if (!cluster.data_stream(item)) throw index_not_found(item);
    chosen.insert(item);
  }
  std::vector<const DataStream*> out;
  out.reserve(chosen.size());
  // The std::set yields the streams sorted by name with duplicates removed, so "a,a,*" lists each
  // stream once.
  for (const auto& name : chosen) out.push_back(cluster.data_stream(name));
  return out;
}

Value indices_get_data_stream(Call& call) {
  Cluster& cluster = call.cluster;
  if (!cluster.version_at_least(7, 9)) {
    // The endpoint came with data streams; older clusters have no handler for it.
    Object error;
    error["error"] = fmt::format("no handler found for uri [{}] and method [{}]", call.path, call.method);
    error["status"] = 400;
    throw SimError(400, error);
  }
  // Without expand_wildcards, wildcards expand to open streams only and skip hidden ones.
  Expand expand = call.has("expand_wildcards") ? parse_expand(call.get("expand_wildcards")) : Expand{true, false, false};
  std::string expression = call.param("name");
  Array streams;
  for (const DataStream* stream : select_streams(cluster, expression.empty() ? "*" : expression, expand))
    streams.push_back(stream_value(cluster, *stream));
  Object answer;
  answer["data_streams"] = std::move(streams);
  return answer;
}

}  // namespace

// Creates the next backing index, named by backing_index_name from the stream name, the next
// generation and the current time. For example, generation 3 yields an index for generation 4. The
// new index copies the stream's shards, replicas and settings, and its properties hold only the
// timestamp field as a date. The index is added and allocated before it joins the stream. The
// generation is raised last, after the index is in place.
Index& add_stream_generation(Cluster& cluster, DataStream& stream) {
  const int64_t generation = stream.generation + 1;
  auto index = cluster.make_index(backing_index_name(cluster, stream.name, generation, cluster.now_ms()));
  index->version_created = cluster.version;
  index->shards = stream.shards;
  index->replicas = stream.replicas;
  index->settings = stream.settings;
  Object properties;
  properties[stream.timestamp_field] = Object{{"type", "date"}};
  index->mappings["properties"] = std::move(properties);
  index->date_fields[stream.timestamp_field] = std::nullopt;
  Index& added = cluster.add_index(std::move(index));
  cluster.allocate_new(added);
  cluster.add_backing_index(stream, added.name);
  stream.generation = generation;
  return added;
}

// Throws on the first index that is currently its stream's write index, with verb completing the
// message (for example "deleted"); other backing indices and indices outside any stream pass.
void refuse_write_indices(const Cluster& cluster, const std::vector<Index*>& indices, std::string_view verb) {
  for (const Index* index : indices) {
    const DataStream* stream = cluster.stream_of(index->name);
    if (stream && stream->write_index() == index->name)
      throw illegal_argument(fmt::format("index [{}] is the write index for data stream [{}] and cannot be {}",
                                         index->name, stream->name, verb));
  }
}

// Unlike refuse_write_indices, this rejects any backing index, write index or not.
void refuse_backing_indices(const Cluster& cluster, const std::vector<Index*>& indices) {
  for (const Index* index : indices) {
    if (const DataStream* stream = cluster.stream_of(index->name))
      throw illegal_argument(fmt::format(
          "index [{}] is a backing index of data stream [{}]; aliases cannot point at backing indices",
          index->name, stream->name));
  }
}

void add_data_stream_routes(std::vector<Route>& routes) {
  // Both routes share one handler and one accepted-parameter list; without {name}, param("name")
  // is empty and every stream is listed.
  const std::vector<std::string> get = {"expand_wildcards", "include_defaults", "master_timeout"};
  routes.push_back({"GET", "/_data_stream", "indices.get_data_stream", indices_get_data_stream, get});
  routes.push_back({"GET", "/_data_stream/{name}", "indices.get_data_stream", indices_get_data_stream, get});
}

}  // namespace sim
