// Cluster-level operations: banner, cluster settings, nodes info and stats, and the routes of
// the index listing (ops_cat.cpp) and of health and state (ops_health.cpp).
#include "ops_cluster.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

// Reports the elected master's name, or "sim-node" when master_node gives a negative position,
// together with the cluster's identity. In the version block only number comes from the cluster;
// the other fields are fixed text.
Value info(Call& call) {
  Cluster& cluster = call.cluster;
  int master = cluster.master_node();
  Object version;
  version["number"] = cluster.version;
  version["build_flavor"] = "default";
  version["build_type"] = "sim";
  version["build_hash"] = "0000000000000000000000000000000000000000";
  version["build_date"] = "2024-01-01T00:00:00.000000000Z";
  version["build_snapshot"] = false;
  version["minimum_wire_compatibility_version"] = "7.17.0";
  version["minimum_index_compatibility_version"] = "7.0.0";
  Object answer;
  answer["name"] = master >= 0 ? cluster.nodes[static_cast<size_t>(master)].name : "sim-node";
  answer["cluster_name"] = cluster.cluster_name;
  answer["cluster_uuid"] = cluster.cluster_uuid;
  answer["version"] = std::move(version);
  answer["tagline"] = "Search, at scale";
  return answer;
}

// ---- cluster settings ----------------------------------------------------------------------

const std::vector<std::string> kDynamicPrefixes = {
    "cluster.", "indices.", "action.", "search.", "snapshot.", "logger.", "xpack.", "ingest.",
    "script.", "slm.", "persistent_tasks.", "repositories.", "health.", "transport.tracer.",
    "network.breaker."};
// Settings under these prefixes exist but cannot be changed at runtime. The list only decides
// which error a refused key gets.
const std::vector<std::string> kStaticPrefixes = {"reindex.", "path.", "http.", "node.", "discovery.",
                                                  "network.", "thread_pool.", "bootstrap."};

// The routing settings the cluster knows; anything else under cluster.routing. is refused.
const std::vector<std::string> kRoutingSettings = {
    "cluster.routing.allocation.enable", "cluster.routing.rebalance.enable",
    "cluster.routing.allocation.allow_rebalance",
    "cluster.routing.allocation.cluster_concurrent_rebalance",
    "cluster.routing.allocation.node_concurrent_recoveries",
    "cluster.routing.allocation.node_concurrent_incoming_recoveries",
    "cluster.routing.allocation.node_concurrent_outgoing_recoveries",
    "cluster.routing.allocation.node_initial_primaries_recoveries",
    "cluster.routing.allocation.same_shard.host", "cluster.routing.allocation.total_shards_per_node",
    "cluster.routing.allocation.awareness.attributes", "cluster.routing.allocation.balance.shard",
    "cluster.routing.allocation.balance.index", "cluster.routing.allocation.balance.threshold",
    "cluster.routing.allocation.balance.disk_usage", "cluster.routing.allocation.balance.write_load",
    "cluster.routing.allocation.disk.threshold_enabled",
    "cluster.routing.allocation.disk.watermark.low", "cluster.routing.allocation.disk.watermark.high",
    "cluster.routing.allocation.disk.watermark.flood_stage",
    "cluster.routing.allocation.disk.watermark.low.max_headroom",
    "cluster.routing.allocation.disk.watermark.high.max_headroom",
    "cluster.routing.allocation.disk.watermark.flood_stage.max_headroom",
    "cluster.routing.allocation.disk.watermark.flood_stage.frozen",
    "cluster.routing.allocation.disk.watermark.flood_stage.frozen.max_headroom",
    "cluster.routing.allocation.disk.reroute_interval", "cluster.routing.allocation.type",
    "cluster.routing.use_adaptive_replica_selection"};
// Group settings: any attribute below these prefixes.
const std::vector<std::string> kRoutingGroups = {
    "cluster.routing.allocation.require.", "cluster.routing.allocation.include.",
    "cluster.routing.allocation.exclude.", "cluster.routing.allocation.awareness.force."};

// True for a listed key, or for a key strictly longer than a group prefix.
// "cluster.routing.allocation.require._name" passes, but the bare
// "cluster.routing.allocation.require." does not.
bool known_routing_setting(const std::string& key) {
  if (std::find(kRoutingSettings.begin(), kRoutingSettings.end(), key) != kRoutingSettings.end()) return true;
  return std::any_of(kRoutingGroups.begin(), kRoutingGroups.end(), [&](const std::string& group) {
    return key.size() > group.size() && key.rfind(group, 0) == 0;
  });
}

void check_cluster_setting(const std::string& scope, const std::string& key, const Value& value) {
  // bare drops only the "*" of a trailing ".*" and keeps the dot. A cluster.routing key must be
  // known, or be a wildcard whose bare prefix leads to a group or lies inside one.
  // "cluster.routing.allocation.*" and "cluster.routing.allocation.exclude.*" pass;
  // "cluster.routing.foo" is not recognized.
  std::string bare = key.size() > 2 && key.substr(key.size() - 2) == ".*" ? key.substr(0, key.size() - 1) : key;
  // A wildcard reset ("cluster.routing.allocation.exclude.*": null) names a group.
  if (bare.rfind("cluster.routing.", 0) == 0 && !known_routing_setting(key) &&
      !(bare != key && std::any_of(kRoutingGroups.begin(), kRoutingGroups.end(),
                                   [&](const std::string& group) { return bare.rfind(group, 0) == 0 || group.rfind(bare, 0) == 0; })))
    throw illegal_argument(fmt::format("{} setting [{}], not recognized", scope, key));
  // Past the routing check, a key is accepted only under a dynamic prefix. A static prefix gives
  // "not dynamically updateable", anything else "not recognized": "http.port" gets the first
  // message, "foo.bar" the second.
  bool dynamic = std::any_of(kDynamicPrefixes.begin(), kDynamicPrefixes.end(),
                             [&](const std::string& p) { return bare.rfind(p, 0) == 0; });
  if (!dynamic) {
    bool known_static = std::any_of(kStaticPrefixes.begin(), kStaticPrefixes.end(),
                                    [&](const std::string& p) { return bare.rfind(p, 0) == 0; });
    if (known_static)
      throw illegal_argument(fmt::format("{} setting [{}], not dynamically updateable", scope, key));
    throw illegal_argument(fmt::format("{} setting [{}], not recognized", scope, key));
  }
  // Only the two enable settings have their values checked, and only when the value is a string;
  // other values pass through unvalidated here.
  if ((key == "cluster.routing.allocation.enable" || key == "cluster.routing.rebalance.enable") &&
      value.is_string()) {
    static const std::vector<std::string> allowed = {"all", "primaries", "new_primaries", "none", "replicas"};
    std::string text(value.as_string());
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end())
      throw illegal_argument(fmt::format("Illegal allocation.enable value [{}]", text));
  }
}

// Checks every key of both scopes, then the body's top-level fields, before touching any stored
// setting, so a refused request changes nothing. Each scope is flattened by flatten_settings
// before its keys are checked.
Value cluster_put_settings(Call& call) {
  Cluster& cluster = call.cluster;
  if (!call.body.is_object()) throw validation_failed("no settings to update");
  Object answer;
  answer["acknowledged"] = true;
  bool routing_changed = false;
  std::map<std::string, std::map<std::string, Value>> changes;
  for (const char* scope : {"persistent", "transient"}) {
    const Value* section = call.body.as_object().if_contains(scope);
    std::map<std::string, Value> flat;
    if (section && !section->is_null()) flatten_settings(*section, "", flat);
    for (const auto& [key, value] : flat) check_cluster_setting(scope, key, value);
    // Both scopes get an entry in changes even when the body lacks them, which the emptiness test
    // and the answer below rely on.
    changes[scope] = std::move(flat);
  }
  // Unknown top-level fields are reported only after every setting has passed its checks.
  for (const auto& [key, value] : call.body.as_object())
    if (key != "persistent" && key != "transient")
      throw api_error(400, "x_content_parse_exception", fmt::format("[1:2] [cluster_update_settings_request] unknown field [{}]", std::string(key)));
  if (changes["persistent"].empty() && changes["transient"].empty())
    throw validation_failed("no settings to update");
  // changes is ordered by name, so persistent is applied before transient, and the answer always
  // carries both scopes.
  for (auto& [scope, flat] : changes) {
    auto& target = scope == "persistent" ? cluster.persistent : cluster.transient;
    std::map<std::string, Value> applied;
    for (const auto& [key, value] : flat) {
      if (key.rfind("cluster.routing.", 0) == 0) routing_changed = true;
      // A null on a key ending in ".*" clears every stored key under that prefix. lower_bound
      // finds the first key not below the prefix in the sorted map, and erasing continues while
      // keys still start with it.
      if (key.size() > 2 && key.substr(key.size() - 2) == ".*" && value.is_null()) {
        std::string prefix = key.substr(0, key.size() - 1);
        for (auto it = target.lower_bound(prefix); it != target.end() && it->first.rfind(prefix, 0) == 0;)
          it = target.erase(it);
        continue;
      }
      // A plain null removes one key. Only values that were set are echoed in the answer; resets
      // are not.
      if (value.is_null()) target.erase(key);
      else target[key] = value, applied[key] = value;
    }
    answer[scope] = render_settings(applied, call.flag("flat_settings", false));
  }
  // The transient deprecation warning depends on the simulated cluster version, checked through
  // version_at_least.
  if (!changes["transient"].empty() && cluster.version_at_least(7, 16))
    call.warn("[transient settings removal] Updating cluster settings through transientSettings is deprecated. Use persistent settings instead.");
  // Any change under cluster.routing., a reset included, reruns allocation before the state
  // version is bumped.
  if (routing_changed) cluster.allocate_all();
  ++cluster.state_version;
  return answer;
}

Value cluster_get_settings(Call& call) {
  Cluster& cluster = call.cluster;
  bool flat = call.flag("flat_settings", false);
  Object answer;
  answer["persistent"] = render_settings(cluster.persistent, flat);
  answer["transient"] = render_settings(cluster.transient, flat);
  return answer;
}

// ---- nodes ---------------------------------------------------------------------------------

const std::vector<std::string> kInfoMetrics = {"settings", "os", "process", "jvm", "thread_pool",
                                               "transport", "http", "plugins", "ingest", "indices",
                                               "aggregations", "_all", "_none", "remote_cluster_server"};
// Both metric lists validate the requested names and fix the order in which sections appear in
// each node entry.
const std::vector<std::string> kStatsMetrics = {"fs", "jvm", "os", "indices", "process", "thread_pool",
                                                "transport", "http", "breaker", "script", "discovery",
                                                "ingest", "adaptive_selection", "script_cache",
                                                "indexing_pressure", "repositories", "allocations", "_all"};

// True only when the text splits into at least one item and every item is a known name.
bool all_known(const std::string& text, const std::vector<std::string>& known) {
  auto items = split(text, ',');
  if (items.empty()) return false;
  return std::all_of(items.begin(), items.end(), [&](const std::string& item) {
    return std::find(known.begin(), known.end(), item) != known.end();
  });
}

// The metric list of a nodes request; a name outside `known` is refused as the cluster does.
std::vector<std::string> requested_metrics(const Call& call, const std::string& metric,
                                           const std::vector<std::string>& known) {
  // No metric means _all. Any unknown item fails the whole request, quoting the request path.
  std::vector<std::string> metrics = split(metric.empty() ? "_all" : metric, ',');
  for (const auto& item : metrics)
    if (std::find(known.begin(), known.end(), item) == known.end())
      throw illegal_argument(fmt::format("request [{}] contains unrecognized metric: [{}]", call.path, item));
  return metrics;
}

// Both nodes answers wrap their per-node entries the same way.
Value nodes_answer(const Cluster& cluster, Object nodes) {
  // Every selected node is reported as successful, so total and successful match and failed is
  // always 0.
  Object header;
  header["total"] = static_cast<int64_t>(nodes.size());
  header["successful"] = static_cast<int64_t>(nodes.size());
  header["failed"] = 0;
  Object answer;
  answer["_nodes"] = std::move(header);
  answer["cluster_name"] = cluster.cluster_name;
  answer["nodes"] = std::move(nodes);
  return answer;
}

Value nodes_info(Call& call) {
  Cluster& cluster = call.cluster;
  std::string node_filter = call.param("node_id");
  std::string metric = call.param("metric");
  // The node_id slot also carries metric lists. For "/_nodes/jvm,os" every item is an info metric,
  // so the text becomes the metric and the node filter is cleared.
  if (metric.empty() && !node_filter.empty() && all_known(node_filter, kInfoMetrics)) {
    metric = node_filter;
    node_filter.clear();
  }
  std::vector<std::string> metrics = requested_metrics(call, metric, kInfoMetrics);
  // _all turns on every section. _none is accepted but matches no section, so it leaves each entry
  // with only the node identity.
  bool all = std::find(metrics.begin(), metrics.end(), "_all") != metrics.end();
  Object nodes;
  for (int pos : cluster.select_nodes(node_filter)) {
    const Node& node = cluster.nodes[static_cast<size_t>(pos)];
    Object entry = node_identity(cluster, node);
    // Sections follow kInfoMetrics order, not request order; only settings has content, and the
    // others are empty objects.
    for (const auto& section : kInfoMetrics) {
      if (section == "_all" || section == "_none") continue;
      if (!all && std::find(metrics.begin(), metrics.end(), section) == metrics.end()) continue;
      if (section == "settings") {
        Object settings;
        Object node_settings;
        node_settings["name"] = node.name;
        Object attr;
        for (const auto& [key, value] : node.attributes) attr[key] = value;
        node_settings["attr"] = std::move(attr);
        settings["node"] = std::move(node_settings);
        Object cluster_settings;
        cluster_settings["name"] = cluster.cluster_name;
        settings["cluster"] = std::move(cluster_settings);
        entry["settings"] = std::move(settings);
      } else {
        entry[section] = Object{};
      }
    }
    nodes[node.id] = std::move(entry);
  }
  return nodes_answer(cluster, std::move(nodes));
}

Value nodes_stats(Call& call) {
  Cluster& cluster = call.cluster;
  std::string metric = call.param("metric");
  std::vector<std::string> metrics = requested_metrics(call, metric, kStatsMetrics);
  bool all = std::find(metrics.begin(), metrics.end(), "_all") != metrics.end();
  // Read once, so every node and its fs section share one timestamp.
  const int64_t now = cluster.now_ms();
  Object nodes;
  for (int pos : cluster.select_nodes(call.param("node_id"))) {
    const Node& node = cluster.nodes[static_cast<size_t>(pos)];
    Object entry;
    entry["timestamp"] = now;
    entry["name"] = node.name;
    entry["transport_address"] = node.host + ":9300";
    entry["host"] = node.host;
    entry["ip"] = node.host;
    put_roles_and_attributes(node, entry);
    for (const auto& section : kStatsMetrics) {
      if (section == "_all") continue;
      if (!all && std::find(metrics.begin(), metrics.end(), section) == metrics.end()) continue;
      if (section == "fs") {
        Object totals;
        totals["total_in_bytes"] = node.total_bytes;
        totals["free_in_bytes"] = node.free_bytes;
        totals["available_in_bytes"] = node.available_bytes;
        // The data entry starts as a copy of the totals, then gains fixed path, mount and type
        // values.
        Object data = totals;
        data["path"] = "/var/data/nodes/0";
        data["mount"] = "/var/data (/dev/sdb1)";
        data["type"] = "ext4";
        Object fs;
        fs["timestamp"] = now;
        fs["total"] = std::move(totals);
        fs["data"] = Array{Value(std::move(data))};
        entry["fs"] = std::move(fs);
      } else {
        entry[section] = Object{};
      }
    }
    nodes[node.id] = std::move(entry);
  }
  return nodes_answer(cluster, std::move(nodes));
}

}  // namespace

// A node without its own version reports the cluster's version; roles and attributes are added by
// put_roles_and_attributes.
Object node_identity(const Cluster& cluster, const Node& node) {
  Object entry;
  entry["name"] = node.name;
  entry["transport_address"] = node.host + ":9300";
  entry["host"] = node.host;
  entry["ip"] = node.host;
  entry["version"] = node.version.empty() ? cluster.version : node.version;
  put_roles_and_attributes(node, entry);
  return entry;
}

// Each list names the query parameters its routes accept; routes sharing a handler also share a
// list.
void add_info_routes(std::vector<Route>& routes) {
  const std::vector<std::string> cat = {"format", "h", "expand_wildcards", "s", "health", "pri", "bytes",
                                        "master_timeout", "v", "help", "local", "time",
                                        "include_unloaded_segments"};
  const std::vector<std::string> health = {"level", "wait_for_status", "wait_for_no_relocating_shards",
                                           "wait_for_no_initializing_shards", "wait_for_nodes",
                                           "wait_for_active_shards", "wait_for_events", "timeout",
                                           "master_timeout", "local", "expand_wildcards",
                                           "return_200_for_cluster_health_timeout"};
  const std::vector<std::string> state = {"local", "master_timeout", "flat_settings", "wait_for_metadata_version",
                                          "wait_for_timeout", "ignore_unavailable", "allow_no_indices",
                                          "expand_wildcards"};
  const std::vector<std::string> put_settings = {"flat_settings", "master_timeout", "timeout"};
  const std::vector<std::string> get_settings = {"flat_settings", "master_timeout", "timeout", "include_defaults", "local"};
  const std::vector<std::string> nodes = {"flat_settings", "timeout", "master_timeout"};
  const std::vector<std::string> stats = {"level", "timeout", "types", "fields", "groups", "completion_fields",
                                          "fielddata_fields", "include_segment_file_sizes",
                                          "include_unloaded_segments"};
  // The banner route accepts no query parameters.
  routes.push_back({"GET", "/", "info", info, {}});
  routes.push_back({"GET", "/_cat/indices", "cat.indices", cat_indices, cat});
  routes.push_back({"GET", "/_cat/indices/{index}", "cat.indices", cat_indices, cat});
  routes.push_back({"GET", "/_cluster/health", "cluster.health", cluster_health, health});
  routes.push_back({"GET", "/_cluster/health/{index}", "cluster.health", cluster_health, health});
  routes.push_back({"GET", "/_cluster/state", "cluster.state", cluster_state, state});
  routes.push_back({"GET", "/_cluster/state/{metric}", "cluster.state", cluster_state, state});
  routes.push_back({"GET", "/_cluster/state/{metric}/{index}", "cluster.state", cluster_state, state});
  routes.push_back({"PUT", "/_cluster/settings", "cluster.put_settings", cluster_put_settings, put_settings});
  routes.push_back({"GET", "/_cluster/settings", "cluster.get_settings", cluster_get_settings, get_settings});
  routes.push_back({"GET", "/_nodes", "nodes.info", nodes_info, nodes});
  routes.push_back({"GET", "/_nodes/{node_id}", "nodes.info", nodes_info, nodes});
  routes.push_back({"GET", "/_nodes/{node_id}/{metric}", "nodes.info", nodes_info, nodes});
  routes.push_back({"GET", "/_nodes/stats", "nodes.stats", nodes_stats, stats});
  routes.push_back({"GET", "/_nodes/stats/{metric}", "nodes.stats", nodes_stats, stats});
  routes.push_back({"GET", "/_nodes/{node_id}/stats", "nodes.stats", nodes_stats, stats});
  routes.push_back({"GET", "/_nodes/{node_id}/stats/{metric}", "nodes.stats", nodes_stats, stats});
}

}  // namespace sim
