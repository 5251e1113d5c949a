// What the cluster reports of its shards: cluster health (with its wait conditions) and the
// cluster state (metadata, routing table, routing nodes). Both count as allocation polls.
#include "ops_cluster.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

// Any value other than green or yellow ranks as red.
int status_rank(std::string_view status) {
  return status == "green" ? 0 : status == "yellow" ? 1 : 2;
}

// "3", ">=3", "<=3", ">3", "<3", "ge(3)", "le(3)", "gt(3)", "lt(3)" against the node count.
bool nodes_condition_met(const std::string& expression, int64_t nodes) {
  // Without a recognised prefix, the whole expression is the number and is compared with ==.
  // Prefixes are tried in order, so ">=" is matched before ">" and ">=3" is not read as ">"
  // followed by "=3".
  std::string op = "==", number = expression;
  for (const auto& [prefix, name] : std::vector<std::pair<std::string, std::string>>{
           {">=", ">="}, {"<=", "<="}, {">", ">"}, {"<", "<"}, {"ge(", ">="}, {"le(", "<="},
           {"gt(", ">"}, {"lt(", "<"}}) {
    if (expression.rfind(prefix, 0) != 0) continue;
    op = name;
    number = expression.substr(prefix.size());
    // The function forms need a closing parenthesis: "ge(3)" becomes >= 3, while "ge(3" clears the
    // number and is rejected below.
    if (prefix.back() == '(') {
      if (number.empty() || number.back() != ')') number.clear();
      else number.pop_back();
    }
    break;
  }
  // Only plain digits are accepted, so signs, spaces and an empty number all produce the parse
  // error.
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw illegal_argument(fmt::format("cannot parse wait_for_nodes [{}]", expression));
  const int64_t wanted = std::atoll(number.c_str());
  if (op == ">=") return nodes >= wanted;
  if (op == "<=") return nodes <= wanted;
  if (op == ">") return nodes > wanted;
  if (op == "<") return nodes < wanted;
  return nodes == wanted;
}

// Shard copies by what they are doing, for one index or for the whole answer.
struct ShardCounts {
  // active counts started and relocating copies. active_primary counts only the primaries among
  // them, and total counts every copy whatever its state.
  int active_primary = 0;
  int active = 0;
  int relocating = 0;
  int initializing = 0;
  int unassigned = 0;
  int total = 0;

  void add(const ShardCounts& other) {
    active_primary += other.active_primary;
    active += other.active;
    relocating += other.relocating;
    initializing += other.initializing;
    unassigned += other.unassigned;
    total += other.total;
  }
};

// Copies are counted by index.reported_state rather than the raw copy.state. A relocating copy
// counts as both active and relocating.
ShardCounts count_copies(const Index& index) {
  ShardCounts counts;
  for (const auto& shard : index.routing) {
    for (const auto& copy : shard) {
      ++counts.total;
      switch (index.reported_state(copy)) {
        case CopyState::Started: ++counts.active; if (copy.primary) ++counts.active_primary; break;
        case CopyState::Relocating: ++counts.active; ++counts.relocating; if (copy.primary) ++counts.active_primary; break;
        case CopyState::Initializing: ++counts.initializing; break;
        case CopyState::Unassigned: ++counts.unassigned; break;
      }
    }
  }
  return counts;
}

// Whether any wait condition of the request still fails once the cluster has had its poll.
bool health_timed_out(const Call& call, const std::string& status, const ShardCounts& counts) {
  // Every present condition is checked, and any failing one sets the result. A malformed value
  // throws a 400 instead, even when another condition has already failed.
  bool timed_out = false;
  if (call.has("wait_for_status")) {
    std::string wanted = call.get("wait_for_status");
    if (wanted != "green" && wanted != "yellow" && wanted != "red")
      throw illegal_argument(fmt::format("unknown cluster health status [{}]", wanted));
    // Example: status yellow (1) against wanted green (0) times out; wanted red (2) is always met.
    if (status_rank(status) > status_rank(wanted)) timed_out = true;
  }
  if (call.flag("wait_for_no_relocating_shards", false) && counts.relocating > 0) timed_out = true;
  if (call.flag("wait_for_no_initializing_shards", false) && counts.initializing > 0) timed_out = true;
  if (call.has("wait_for_active_shards")) {
    std::string wanted = call.get("wait_for_active_shards");
    if (wanted == "all") {
      // "all" needs every copy active. A number is compared with the active count, so "2" with one
      // active copy times out.
      if (counts.active < counts.total) timed_out = true;
    } else if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (counts.active < std::atoi(wanted.c_str())) timed_out = true;
    } else {
      throw illegal_argument(fmt::format("failed to parse [wait_for_active_shards] value [{}]", wanted));
    }
  }
  // The node condition counts all nodes, not only data nodes.
  if (call.has("wait_for_nodes") &&
      !nodes_condition_met(call.get("wait_for_nodes"), static_cast<int64_t>(call.cluster.nodes.size())))
    timed_out = true;
  return timed_out;
}

// The shard counts every health answer shows, for the cluster and for each index.
void put_counts(const ShardCounts& counts, Object& entry) {
  // The total is left out; only the per-state counts are shown.
  entry["active_primary_shards"] = counts.active_primary;
  entry["active_shards"] = counts.active;
  entry["relocating_shards"] = counts.relocating;
  entry["initializing_shards"] = counts.initializing;
  entry["unassigned_shards"] = counts.unassigned;
}

// One index's entry under "indices" at level indices or shards.
Object index_health(const Index& index, const std::string& health, const ShardCounts& counts) {
  Object entry;
  entry["status"] = health;
  entry["number_of_shards"] = index.shards;
  entry["number_of_replicas"] = index.replicas;
  put_counts(counts, entry);
  return entry;
}

Object health_answer(const Cluster& cluster, const std::string& status, bool timed_out, const ShardCounts& counts) {
  Object answer;
  answer["cluster_name"] = cluster.cluster_name;
  answer["status"] = status;
  answer["timed_out"] = timed_out;
  // Data nodes are counted by is_data, while number_of_nodes counts every node.
  int data_nodes = 0;
  for (const auto& node : cluster.nodes) data_nodes += node.is_data() ? 1 : 0;
  answer["number_of_nodes"] = static_cast<int64_t>(cluster.nodes.size());
  answer["number_of_data_nodes"] = data_nodes;
  put_counts(counts, answer);
  // Delayed shards, pending tasks, in-flight fetches and queue wait are always reported as 0.
  answer["delayed_unassigned_shards"] = 0;
  answer["number_of_pending_tasks"] = 0;
  answer["number_of_in_flight_fetch"] = 0;
  answer["task_max_waiting_in_queue_millis"] = 0;
  // Example: 3 of 4 copies active gives 75.0. With no copies at all, the answer is 100.0 rather
  // than a division by zero.
  answer["active_shards_percent_as_number"] = counts.total == 0 ? 100.0 : 100.0 * counts.active / counts.total;
  return answer;
}

// The metric names a state request may use; any other name is rejected by state_metrics.
const std::vector<std::string> kStateMetrics = {"_all", "blocks", "metadata", "nodes", "routing_table",
                                                "routing_nodes", "master_node", "version", "customs"};

Object copy_routing(const Cluster& cluster, const Index& index, size_t shard, const ShardCopy& copy) {
  // A negative node number means no node and is shown as null.
  auto node_id = [&](int node) -> Value {
    return node >= 0 ? Value(cluster.nodes[static_cast<size_t>(node)].id) : Value(nullptr);
  };
  Object entry;
  entry["state"] = copy_state_name(index.reported_state(copy));
  entry["primary"] = copy.primary;
  entry["node"] = node_id(copy.node);
  // relocating_node follows the raw copy.state, while "state" above uses the reported state, so
  // the two can differ.
  entry["relocating_node"] = copy.state == CopyState::Relocating ? node_id(copy.target) : Value(nullptr);
  entry["shard"] = static_cast<int64_t>(shard);
  entry["index"] = index.name;
  if (copy.state != CopyState::Unassigned) {
    Object allocation;
    // The allocation id is built from the first eight characters of the index uuid, the shard
    // number and "p" or "r", for example "<uuid prefix>-0-p".
    allocation["id"] = fmt::format("{}-{}-{}", index.uuid.substr(0, 8), shard, copy.primary ? "p" : "r");
    entry["allocation_id"] = std::move(allocation);
  } else {
    // Every unassigned copy gets the same fixed unassigned_info.
    Object info;
    info["reason"] = "INDEX_CREATED";
    info["last_allocation_status"] = "no";
    entry["unassigned_info"] = std::move(info);
  }
  return entry;
}

// The metrics a state request names; a 400 for one the cluster does not know.
std::vector<std::string> state_metrics(const Call& call) {
  // A missing metric parameter means "_all"; each comma-separated item must appear in
  // kStateMetrics.
  std::vector<std::string> metrics = split(call.param("metric").empty() ? "_all" : call.param("metric"), ',');
  for (const auto& metric : metrics)
    if (std::find(kStateMetrics.begin(), kStateMetrics.end(), metric) == kStateMetrics.end())
      throw illegal_argument(fmt::format("request [{}] contains unrecognized metric: [{}]", call.path, metric));
  return metrics;
}

Object state_metadata(const Call& call, const std::vector<Index*>& indices) {
  Object metadata;
  metadata["cluster_uuid"] = call.cluster.cluster_uuid;
  Object entries;
  for (Index* index : indices) {
    Object entry;
    // Closed indices show the state "close"; aliases are listed by name only, without their
    // properties.
    entry["state"] = index->open ? "open" : "close";
    entry["settings"] = index_settings_value(call.cluster, *index, call.flag("flat_settings", false), {});
    entry["mappings"] = index->mappings;
    Array aliases;
    for (const auto& [alias, props] : index->aliases) aliases.push_back(Value(alias));
    entry["aliases"] = std::move(aliases);
    entries[index->name] = std::move(entry);
  }
  metadata["indices"] = std::move(entries);
  return metadata;
}

Object state_routing_table(const Cluster& cluster, const std::vector<Index*>& indices) {
  Object entries;
  for (Index* index : indices) {
    Object shards;
    for (size_t s = 0; s < index->routing.size(); ++s) {
      Array copies;
      for (const auto& copy : index->routing[s]) copies.push_back(copy_routing(cluster, *index, s, copy));
      // Shards are keyed by their number as a string, for example "0" and "1".
      shards[std::to_string(s)] = std::move(copies);
    }
    Object entry;
    entry["shards"] = std::move(shards);
    entries[index->name] = std::move(entry);
  }
  Object table;
  table["indices"] = std::move(entries);
  return table;
}

Object state_routing_nodes(const Cluster& cluster, const std::vector<Index*>& indices) {
  Object per_node;
  Array unassigned;
  // Every node is seeded with an empty array, so nodes holding no copies still appear; copies with
  // a negative node go to "unassigned".
  for (const auto& node : cluster.nodes) per_node[node.id] = Array{};
  for (Index* index : indices)
    for (size_t s = 0; s < index->routing.size(); ++s)
      for (const auto& copy : index->routing[s]) {
        Object entry = copy_routing(cluster, *index, s, copy);
        if (copy.node < 0) unassigned.push_back(std::move(entry));
        else per_node[cluster.nodes[static_cast<size_t>(copy.node)].id].as_array().push_back(std::move(entry));
      }
  Object routing;
  routing["unassigned"] = std::move(unassigned);
  routing["nodes"] = std::move(per_node);
  return routing;
}

}  // namespace

Value cluster_health(Call& call) {
  Cluster& cluster = call.cluster;
  // A waiting request lets the cluster work for one poll before it judges the conditions; a
  // plain one answers first, so `relocation_polls` N shows N answers with moving copies.
  const bool waits = call.has("wait_for_status") || call.has("wait_for_no_relocating_shards") ||
                     call.has("wait_for_no_initializing_shards") || call.has("wait_for_active_shards") ||
                     call.has("wait_for_nodes");
  if (waits) cluster.poll_allocation();

  std::vector<Index*> indices;
  // Without an index parameter, every index counts. With one, wildcards default to open, closed
  // and hidden indices.
  if (call.param("index").empty()) {
    indices = cluster.all_indices();
  } else {
    ResolveOptions options;
    options.expand = call.has("expand_wildcards") ? parse_expand(call.get("expand_wildcards")) : Expand{true, true, true};
    indices = cluster.resolve(call.param("index"), options).indices;
  }
  // Status starts at green and takes the worst index health, so a cluster with no matching indices
  // reports green.
  std::string status = "green";
  std::string level = call.get("level", "cluster");
  // An unknown level is rejected only after a waiting request has already polled.
  if (level != "cluster" && level != "indices" && level != "shards")
    throw illegal_argument(fmt::format("level must be one of [cluster, indices, shards] but was [{}]", level));
  ShardCounts counts;
  Object per_index;
  for (Index* index : indices) {
    const ShardCounts of_index = count_copies(*index);
    std::string health = index->health();
    if (status_rank(health) > status_rank(status)) status = health;
    counts.add(of_index);
    // The indices and shards levels produce the same per-index entry.
    if (level != "cluster") per_index[index->name] = index_health(*index, health, of_index);
  }
  const bool timed_out = health_timed_out(call, status, counts);
  Object answer = health_answer(cluster, status, timed_out, counts);
  if (level != "cluster") answer["indices"] = std::move(per_index);
  // From major version 8, a timed-out request keeps its normal status and reports timed_out true
  // only in the body; earlier versions answer 408.
  if (timed_out && cluster.version_major() < 8) call.status = 408;
  // A plain request polls only after its answer has been built from the state before the poll.
  if (!waits) cluster.poll_allocation();
  return answer;
}

Value cluster_state(Call& call) {
  Cluster& cluster = call.cluster;
  // Metrics are validated before any index is resolved, so a bad metric fails first.
  const std::vector<std::string> metrics = state_metrics(call);
  auto wants = [&](std::string_view metric) {
    return std::find(metrics.begin(), metrics.end(), "_all") != metrics.end() ||
           std::find(metrics.begin(), metrics.end(), metric) != metrics.end();
  };
  std::vector<Index*> indices;
  if (call.param("index").empty()) {
    indices = cluster.all_indices();
  } else {
    // Unlike health, wildcards here default to open and closed indices but not hidden ones.
    indices = cluster.resolve(call.param("index"), resolve_options(call, Expand{true, true, false})).indices;
  }
  Object answer;
  answer["cluster_name"] = cluster.cluster_name;
  answer["cluster_uuid"] = cluster.cluster_uuid;
  if (wants("version")) {
    answer["version"] = cluster.state_version;
    // state_uuid reuses the cluster uuid.
    answer["state_uuid"] = cluster.cluster_uuid;
  }
  int master = cluster.master_node();
  // master_node is omitted when master_node() returns a negative number; blocks is always an empty
  // object.
  if (wants("master_node") && master >= 0) answer["master_node"] = cluster.nodes[static_cast<size_t>(master)].id;
  if (wants("blocks")) answer["blocks"] = Object{};
  if (wants("nodes")) {
    Object nodes;
    for (const auto& node : cluster.nodes) nodes[node.id] = node_identity(cluster, node);
    answer["nodes"] = std::move(nodes);
  }
  if (wants("metadata")) answer["metadata"] = state_metadata(call, indices);
  if (wants("routing_table")) answer["routing_table"] = state_routing_table(cluster, indices);
  if (wants("routing_nodes")) answer["routing_nodes"] = state_routing_nodes(cluster, indices);
  // Reading the routing is a poll too, answered before the cluster moves on.
  if (wants("routing_table") || wants("routing_nodes")) cluster.poll_allocation();
  return answer;
}

}  // namespace sim
