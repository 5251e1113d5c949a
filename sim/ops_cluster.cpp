// Cluster-level operations: banner, index listing (cat), health, state, cluster settings,
// nodes info and stats.
#include "api.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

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

// ---- cat.indices ---------------------------------------------------------------------------

struct Column {
  const char* name;
  std::vector<const char*> aliases;
  bool numeric;
};

const std::vector<Column>& cat_columns() {
  static const std::vector<Column> columns = {
      {"health", {"h"}, false},
      {"status", {"s"}, false},
      {"index", {"i", "idx"}, false},
      {"uuid", {"id"}, false},
      {"pri", {"p", "shards.primary", "shardsPrimary"}, true},
      {"rep", {"r", "shards.replica", "shardsReplica"}, true},
      {"docs.count", {"dc", "docsCount"}, true},
      {"docs.deleted", {"dd", "docsDeleted"}, true},
      {"creation.date", {"cd"}, true},
      {"creation.date.string", {"cds"}, false},
      {"store.size", {"ss", "storeSize"}, true},
      {"pri.store.size", {}, true},
      {"dataset.size", {}, true},
  };
  return columns;
}

const Column* find_column(std::string_view name) {
  for (const auto& column : cat_columns()) {
    if (name == column.name) return &column;
    for (const char* alias : column.aliases)
      if (name == alias) return &column;
  }
  return nullptr;
}

std::string size_text(int64_t bytes, const std::string& unit) {
  if (unit.empty()) return human_bytes(bytes);
  static const std::pair<const char*, int64_t> units[] = {
      {"b", 1}, {"kb", 1024}, {"mb", 1048576}, {"gb", 1073741824LL}, {"tb", 1099511627776LL},
      {"pb", 1125899906842624LL}};
  for (const auto& [name, factor] : units)
    if (unit == name) return std::to_string(bytes / factor);
  throw illegal_argument(fmt::format("failed to parse [bytes] value [{}]", unit));
}

Value cat_cell(const Index& index, const Column& column, const std::string& bytes_unit) {
  std::string_view name = column.name;
  if (name == "health") return Value(index.health());
  if (name == "status") return Value(index.open ? "open" : "close");
  if (name == "index") return Value(index.name);
  if (name == "uuid") return Value(index.uuid);
  if (name == "pri") return Value(std::to_string(index.shards));
  if (name == "rep") return Value(std::to_string(index.replicas));
  if (name == "creation.date") return Value(std::to_string(index.created_ms));
  if (name == "creation.date.string") return Value(iso_millis(index.created_ms));
  // Closed indices have no statistics: the cells are null.
  if (!index.open) return nullptr;
  if (name == "docs.count") return Value(std::to_string(index.docs));
  if (name == "docs.deleted") return Value(std::to_string(index.deleted_docs));
  // A partial mount keeps only its shared cache on the nodes: its data set is not stored there.
  const bool partial = index.setting("index.store.snapshot.partial") == "true";
  if (name == "store.size") return Value(size_text(partial ? 0 : index.total_bytes(), bytes_unit));
  if (name == "pri.store.size") return Value(size_text(partial ? 0 : index.pri_bytes, bytes_unit));
  if (name == "dataset.size") return Value(size_text(index.pri_bytes, bytes_unit));
  return nullptr;
}

double sort_number(const Value& cell) {
  if (!cell.is_string()) return -1;
  std::string text(cell.as_string());
  if (auto bytes = parse_bytes(text)) return static_cast<double>(*bytes);
  return std::atof(text.c_str());
}

Value cat_indices(Call& call) {
  Cluster& cluster = call.cluster;
  ResolveOptions options;
  options.expand = call.has("expand_wildcards") ? parse_expand(call.get("expand_wildcards")) : Expand{true, true, true};
  Resolved resolved = cluster.resolve(index_expression(call), options);

  std::vector<const Column*> columns;
  if (call.has("h") && !call.get("h").empty()) {
    for (const auto& name : split(call.get("h"), ',')) {
      if (has_wildcard(name)) {
        for (const auto& column : cat_columns())
          if (glob_match(name, column.name)) columns.push_back(&column);
        continue;
      }
      const Column* column = find_column(name);
      if (!column) throw illegal_argument(fmt::format("header [{}] is not valid", name));
      columns.push_back(column);
    }
  } else {
    for (const char* name : {"health", "status", "index", "uuid", "pri", "rep", "docs.count",
                             "docs.deleted", "store.size", "pri.store.size"})
      columns.push_back(find_column(name));
  }
  const size_t requested_columns = columns.size();
  std::string health = call.get("health");
  std::string bytes_unit = call.get("bytes");

  std::vector<std::vector<Value>> rows;
  rows.reserve(resolved.indices.size());
  for (Index* index : resolved.indices) {
    if (!health.empty() && index->health() != health) continue;
    std::vector<Value> row;
    row.reserve(columns.size());
    for (const Column* column : columns) row.push_back(cat_cell(*index, *column, bytes_unit));
    rows.push_back(std::move(row));
  }

  if (call.has("s")) {
    // Sort keys: column[:asc|:desc], applied left to right.
    struct Key { size_t column; bool numeric; bool desc; };
    std::vector<Key> keys;
    for (const auto& item : split(call.get("s"), ',')) {
      auto colon = item.find(':');
      std::string name = item.substr(0, colon);
      bool desc = colon != std::string::npos && item.substr(colon + 1) == "desc";
      const Column* column = find_column(name);
      if (!column) throw api_error(400, "unsupported_operation_exception", fmt::format("Unable to sort by unknown sort key `{}`", name));
      auto it = std::find(columns.begin(), columns.end(), column);
      size_t position = static_cast<size_t>(it - columns.begin());
      if (it == columns.end()) {
        // A sort key that is not displayed: add it to every row and drop it afterwards.
        columns.push_back(column);
        for (size_t r = 0; r < rows.size(); ++r) rows[r].push_back(nullptr);
        size_t i = 0;
        for (Index* index : resolved.indices) {
          if (!health.empty() && index->health() != health) continue;
          rows[i++].back() = cat_cell(*index, *column, bytes_unit);
        }
      }
      keys.push_back({position, column->numeric, desc});
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
      for (const auto& key : keys) {
        const Value& x = a[key.column];
        const Value& y = b[key.column];
        int cmp;
        if (key.numeric) {
          double dx = sort_number(x), dy = sort_number(y);
          cmp = dx < dy ? -1 : dx > dy ? 1 : 0;
        } else {
          std::string sx = x.is_string() ? std::string(x.as_string()) : "";
          std::string sy = y.is_string() ? std::string(y.as_string()) : "";
          cmp = sx.compare(sy);
        }
        if (cmp != 0) return key.desc ? cmp > 0 : cmp < 0;
      }
      return false;
    });
  }

  // Columns appended only for sorting are not shown.
  size_t shown = std::min(columns.size(), requested_columns);
  bool json = call.get("format") == "json" ||
              (!call.has("format") && call.accept.find("application/json") != std::string::npos);
  if (call.has("format") && call.get("format") != "json" && call.get("format") != "txt" &&
      call.get("format") != "text")
    throw illegal_argument(fmt::format("format [{}] is not supported", call.get("format")));
  if (json) {
    Array answer;
    answer.reserve(rows.size());
    for (auto& row : rows) {
      Object object;
      object.reserve(shown);
      for (size_t c = 0; c < shown; ++c) object[columns[c]->name] = std::move(row[c]);
      answer.push_back(std::move(object));
    }
    return answer;
  }
  // The text table: columns padded to their widest cell.
  std::vector<size_t> widths(shown, 0);
  bool header = call.flag("v", false);
  auto cell_text = [](const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); };
  for (size_t c = 0; c < shown; ++c) {
    if (header) widths[c] = std::strlen(columns[c]->name);
    for (const auto& row : rows) widths[c] = std::max(widths[c], cell_text(row[c]).size());
  }
  std::string table;
  auto emit = [&](const std::vector<std::string>& cells) {
    std::string line;
    for (size_t c = 0; c < cells.size(); ++c) {
      line += cells[c];
      if (c + 1 < cells.size()) line += std::string(widths[c] - cells[c].size() + 1, ' ');
    }
    table += line + "\n";
  };
  if (header) {
    std::vector<std::string> names;
    for (size_t c = 0; c < shown; ++c) names.push_back(columns[c]->name);
    emit(names);
  }
  for (const auto& row : rows) {
    std::vector<std::string> cells;
    for (size_t c = 0; c < shown; ++c) cells.push_back(cell_text(row[c]));
    emit(cells);
  }
  call.text = std::move(table);
  return nullptr;
}

// ---- cluster.health ------------------------------------------------------------------------

int status_rank(std::string_view status) {
  return status == "green" ? 0 : status == "yellow" ? 1 : 2;
}

// "3", ">=3", "<=3", ">3", "<3", "ge(3)", "le(3)", "gt(3)", "lt(3)" against the node count.
bool nodes_condition_met(const std::string& expression, int64_t nodes) {
  std::string op = "==", number = expression;
  for (const auto& [prefix, name] : std::vector<std::pair<std::string, std::string>>{
           {">=", ">="}, {"<=", "<="}, {">", ">"}, {"<", "<"}, {"ge(", ">="}, {"le(", "<="},
           {"gt(", ">"}, {"lt(", "<"}}) {
    if (expression.rfind(prefix, 0) != 0) continue;
    op = name;
    number = expression.substr(prefix.size());
    if (prefix.back() == '(') {
      if (number.empty() || number.back() != ')') number.clear();
      else number.pop_back();
    }
    break;
  }
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    throw illegal_argument(fmt::format("cannot parse wait_for_nodes [{}]", expression));
  const int64_t wanted = std::atoll(number.c_str());
  if (op == ">=") return nodes >= wanted;
  if (op == "<=") return nodes <= wanted;
  if (op == ">") return nodes > wanted;
  if (op == "<") return nodes < wanted;
  return nodes == wanted;
}

Value cluster_health(Call& call) {
  Cluster& cluster = call.cluster;
  // A waiting request lets the cluster work for one poll before it judges the conditions; a
  // plain one answers first, so `relocation_polls` N shows N answers with moving copies.
  const bool waits = call.has("wait_for_status") || call.has("wait_for_no_relocating_shards") ||
                     call.has("wait_for_no_initializing_shards") || call.has("wait_for_active_shards") ||
                     call.has("wait_for_nodes");
  if (waits) cluster.poll_allocation();

  std::vector<Index*> indices;
  if (call.param("index").empty()) {
    indices = cluster.all_indices();
  } else {
    ResolveOptions options;
    options.expand = call.has("expand_wildcards") ? parse_expand(call.get("expand_wildcards")) : Expand{true, true, true};
    indices = cluster.resolve(call.param("index"), options).indices;
  }
  int active_primary = 0, active = 0, relocating = 0, initializing = 0, unassigned = 0, total = 0;
  std::string status = "green";
  std::string level = call.get("level", "cluster");
  if (level != "cluster" && level != "indices" && level != "shards")
    throw illegal_argument(fmt::format("level must be one of [cluster, indices, shards] but was [{}]", level));
  Object per_index;
  for (Index* index : indices) {
    int i_active_primary = 0, i_active = 0, i_relocating = 0, i_initializing = 0, i_unassigned = 0;
    for (const auto& shard : index->routing) {
      for (const auto& copy : shard) {
        ++total;
        switch (index->reported_state(copy)) {
          case CopyState::Started: ++i_active; if (copy.primary) ++i_active_primary; break;
          case CopyState::Relocating: ++i_active; ++i_relocating; if (copy.primary) ++i_active_primary; break;
          case CopyState::Initializing: ++i_initializing; break;
          case CopyState::Unassigned: ++i_unassigned; break;
        }
      }
    }
    std::string health = index->health();
    if (status_rank(health) > status_rank(status)) status = health;
    active_primary += i_active_primary;
    active += i_active;
    relocating += i_relocating;
    initializing += i_initializing;
    unassigned += i_unassigned;
    if (level != "cluster") {
      Object entry;
      entry["status"] = health;
      entry["number_of_shards"] = index->shards;
      entry["number_of_replicas"] = index->replicas;
      entry["active_primary_shards"] = i_active_primary;
      entry["active_shards"] = i_active;
      entry["relocating_shards"] = i_relocating;
      entry["initializing_shards"] = i_initializing;
      entry["unassigned_shards"] = i_unassigned;
      per_index[index->name] = std::move(entry);
    }
  }
  bool timed_out = false;
  if (call.has("wait_for_status")) {
    std::string wanted = call.get("wait_for_status");
    if (wanted != "green" && wanted != "yellow" && wanted != "red")
      throw illegal_argument(fmt::format("unknown cluster health status [{}]", wanted));
    if (status_rank(status) > status_rank(wanted)) timed_out = true;
  }
  if (call.flag("wait_for_no_relocating_shards", false) && relocating > 0) timed_out = true;
  if (call.flag("wait_for_no_initializing_shards", false) && initializing > 0) timed_out = true;
  if (call.has("wait_for_active_shards")) {
    std::string wanted = call.get("wait_for_active_shards");
    if (wanted == "all") {
      if (active < total) timed_out = true;
    } else if (!wanted.empty() && std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      if (active < std::atoi(wanted.c_str())) timed_out = true;
    } else {
      throw illegal_argument(fmt::format("failed to parse [wait_for_active_shards] value [{}]", wanted));
    }
  }
  if (call.has("wait_for_nodes") &&
      !nodes_condition_met(call.get("wait_for_nodes"), static_cast<int64_t>(cluster.nodes.size())))
    timed_out = true;
  Object answer;
  answer["cluster_name"] = cluster.cluster_name;
  answer["status"] = status;
  answer["timed_out"] = timed_out;
  int data_nodes = 0;
  for (const auto& node : cluster.nodes) data_nodes += node.is_data() ? 1 : 0;
  answer["number_of_nodes"] = static_cast<int64_t>(cluster.nodes.size());
  answer["number_of_data_nodes"] = data_nodes;
  answer["active_primary_shards"] = active_primary;
  answer["active_shards"] = active;
  answer["relocating_shards"] = relocating;
  answer["initializing_shards"] = initializing;
  answer["unassigned_shards"] = unassigned;
  answer["delayed_unassigned_shards"] = 0;
  answer["number_of_pending_tasks"] = 0;
  answer["number_of_in_flight_fetch"] = 0;
  answer["task_max_waiting_in_queue_millis"] = 0;
  answer["active_shards_percent_as_number"] = total == 0 ? 100.0 : 100.0 * active / total;
  if (level != "cluster") answer["indices"] = std::move(per_index);
  if (timed_out && cluster.version_major() < 8) call.status = 408;
  if (!waits) cluster.poll_allocation();
  return answer;
}

// ---- cluster.state -------------------------------------------------------------------------

const std::vector<std::string> kStateMetrics = {"_all", "blocks", "metadata", "nodes", "routing_table",
                                                "routing_nodes", "master_node", "version", "customs"};

Object copy_routing(const Cluster& cluster, const Index& index, size_t shard, const ShardCopy& copy) {
  auto node_id = [&](int node) -> Value {
    return node >= 0 ? Value(cluster.nodes[static_cast<size_t>(node)].id) : Value(nullptr);
  };
  Object entry;
  entry["state"] = copy_state_name(index.reported_state(copy));
  entry["primary"] = copy.primary;
  entry["node"] = node_id(copy.node);
  entry["relocating_node"] = copy.state == CopyState::Relocating ? node_id(copy.target) : Value(nullptr);
  entry["shard"] = static_cast<int64_t>(shard);
  entry["index"] = index.name;
  if (copy.state != CopyState::Unassigned) {
    Object allocation;
    allocation["id"] = fmt::format("{}-{}-{}", index.uuid.substr(0, 8), shard, copy.primary ? "p" : "r");
    entry["allocation_id"] = std::move(allocation);
  } else {
    Object info;
    info["reason"] = "INDEX_CREATED";
    info["last_allocation_status"] = "no";
    entry["unassigned_info"] = std::move(info);
  }
  return entry;
}

Object node_identity(const Cluster& cluster, const Node& node) {
  Object entry;
  entry["name"] = node.name;
  entry["transport_address"] = node.host + ":9300";
  entry["host"] = node.host;
  entry["ip"] = node.host;
  entry["version"] = node.version.empty() ? cluster.version : node.version;
  Array roles;
  for (const auto& role : node.roles) roles.push_back(Value(role));
  entry["roles"] = std::move(roles);
  Object attributes;
  for (const auto& [key, value] : node.attributes) attributes[key] = value;
  entry["attributes"] = std::move(attributes);
  return entry;
}

Value cluster_state(Call& call) {
  Cluster& cluster = call.cluster;
  std::vector<std::string> metrics = split(call.param("metric").empty() ? "_all" : call.param("metric"), ',');
  for (const auto& metric : metrics)
    if (std::find(kStateMetrics.begin(), kStateMetrics.end(), metric) == kStateMetrics.end())
      throw illegal_argument(fmt::format("request [{}] contains unrecognized metric: [{}]", call.path, metric));
  auto wants = [&](std::string_view metric) {
    return std::find(metrics.begin(), metrics.end(), "_all") != metrics.end() ||
           std::find(metrics.begin(), metrics.end(), metric) != metrics.end();
  };
  std::vector<Index*> indices;
  if (call.param("index").empty()) {
    indices = cluster.all_indices();
  } else {
    indices = cluster.resolve(call.param("index"), resolve_options(call, Expand{true, true, false})).indices;
  }
  Object answer;
  answer["cluster_name"] = cluster.cluster_name;
  answer["cluster_uuid"] = cluster.cluster_uuid;
  if (wants("version")) {
    answer["version"] = cluster.state_version;
    answer["state_uuid"] = cluster.cluster_uuid;
  }
  int master = cluster.master_node();
  if (wants("master_node") && master >= 0) answer["master_node"] = cluster.nodes[static_cast<size_t>(master)].id;
  if (wants("blocks")) answer["blocks"] = Object{};
  if (wants("nodes")) {
    Object nodes;
    for (const auto& node : cluster.nodes) nodes[node.id] = node_identity(cluster, node);
    answer["nodes"] = std::move(nodes);
  }
  if (wants("metadata")) {
    Object metadata;
    metadata["cluster_uuid"] = cluster.cluster_uuid;
    Object entries;
    for (Index* index : indices) {
      Object entry;
      entry["state"] = index->open ? "open" : "close";
      entry["settings"] = index_settings_value(cluster, *index, call.flag("flat_settings", false), {});
      entry["mappings"] = index->mappings;
      Array aliases;
      for (const auto& [alias, props] : index->aliases) aliases.push_back(Value(alias));
      entry["aliases"] = std::move(aliases);
      entries[index->name] = std::move(entry);
    }
    metadata["indices"] = std::move(entries);
    answer["metadata"] = std::move(metadata);
  }
  if (wants("routing_table")) {
    Object entries;
    for (Index* index : indices) {
      Object shards;
      for (size_t s = 0; s < index->routing.size(); ++s) {
        Array copies;
        for (const auto& copy : index->routing[s]) copies.push_back(copy_routing(cluster, *index, s, copy));
        shards[std::to_string(s)] = std::move(copies);
      }
      Object entry;
      entry["shards"] = std::move(shards);
      entries[index->name] = std::move(entry);
    }
    Object table;
    table["indices"] = std::move(entries);
    answer["routing_table"] = std::move(table);
  }
  if (wants("routing_nodes")) {
    Object per_node;
    Array unassigned;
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
    answer["routing_nodes"] = std::move(routing);
  }
  // Reading the routing is a poll too, answered before the cluster moves on.
  if (wants("routing_table") || wants("routing_nodes")) cluster.poll_allocation();
  return answer;
}

// ---- cluster settings ----------------------------------------------------------------------

const std::vector<std::string> kDynamicPrefixes = {
    "cluster.", "indices.", "action.", "search.", "snapshot.", "logger.", "xpack.", "ingest.",
    "script.", "slm.", "persistent_tasks.", "repositories.", "health.", "transport.tracer.",
    "network.breaker."};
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

bool known_routing_setting(const std::string& key) {
  if (std::find(kRoutingSettings.begin(), kRoutingSettings.end(), key) != kRoutingSettings.end()) return true;
  return std::any_of(kRoutingGroups.begin(), kRoutingGroups.end(), [&](const std::string& group) {
    return key.size() > group.size() && key.rfind(group, 0) == 0;
  });
}

void check_cluster_setting(const std::string& scope, const std::string& key, const Value& value) {
  std::string bare = key.size() > 2 && key.substr(key.size() - 2) == ".*" ? key.substr(0, key.size() - 1) : key;
  // A wildcard reset ("cluster.routing.allocation.exclude.*": null) names a group.
  if (bare.rfind("cluster.routing.", 0) == 0 && !known_routing_setting(key) &&
      !(bare != key && std::any_of(kRoutingGroups.begin(), kRoutingGroups.end(),
                                   [&](const std::string& group) { return bare.rfind(group, 0) == 0 || group.rfind(bare, 0) == 0; })))
    throw illegal_argument(fmt::format("{} setting [{}], not recognized", scope, key));
  bool dynamic = std::any_of(kDynamicPrefixes.begin(), kDynamicPrefixes.end(),
                             [&](const std::string& p) { return bare.rfind(p, 0) == 0; });
  if (!dynamic) {
    bool known_static = std::any_of(kStaticPrefixes.begin(), kStaticPrefixes.end(),
                                    [&](const std::string& p) { return bare.rfind(p, 0) == 0; });
    if (known_static)
      throw illegal_argument(fmt::format("{} setting [{}], not dynamically updateable", scope, key));
    throw illegal_argument(fmt::format("{} setting [{}], not recognized", scope, key));
  }
  if ((key == "cluster.routing.allocation.enable" || key == "cluster.routing.rebalance.enable") &&
      value.is_string()) {
    static const std::vector<std::string> allowed = {"all", "primaries", "new_primaries", "none", "replicas"};
    std::string text(value.as_string());
    if (std::find(allowed.begin(), allowed.end(), text) == allowed.end())
      throw illegal_argument(fmt::format("Illegal allocation.enable value [{}]", text));
  }
}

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
    changes[scope] = std::move(flat);
  }
  for (const auto& [key, value] : call.body.as_object())
    if (key != "persistent" && key != "transient")
      throw api_error(400, "x_content_parse_exception", fmt::format("[1:2] [cluster_update_settings_request] unknown field [{}]", std::string(key)));
  if (changes["persistent"].empty() && changes["transient"].empty())
    throw validation_failed("no settings to update");
  for (auto& [scope, flat] : changes) {
    auto& target = scope == "persistent" ? cluster.persistent : cluster.transient;
    std::map<std::string, Value> applied;
    for (const auto& [key, value] : flat) {
      if (key.rfind("cluster.routing.", 0) == 0) routing_changed = true;
      if (key.size() > 2 && key.substr(key.size() - 2) == ".*" && value.is_null()) {
        std::string prefix = key.substr(0, key.size() - 1);
        for (auto it = target.lower_bound(prefix); it != target.end() && it->first.rfind(prefix, 0) == 0;)
          it = target.erase(it);
        continue;
      }
      if (value.is_null()) target.erase(key);
      else target[key] = value, applied[key] = value;
    }
    answer[scope] = render_settings(applied, call.flag("flat_settings", false));
  }
  if (!changes["transient"].empty() && cluster.version_at_least(7, 16))
    call.warn("[transient settings removal] Updating cluster settings through transientSettings is deprecated. Use persistent settings instead.");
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
const std::vector<std::string> kStatsMetrics = {"fs", "jvm", "os", "indices", "process", "thread_pool",
                                                "transport", "http", "breaker", "script", "discovery",
                                                "ingest", "adaptive_selection", "script_cache",
                                                "indexing_pressure", "repositories", "allocations", "_all"};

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
  std::vector<std::string> metrics = split(metric.empty() ? "_all" : metric, ',');
  for (const auto& item : metrics)
    if (std::find(known.begin(), known.end(), item) == known.end())
      throw illegal_argument(fmt::format("request [{}] contains unrecognized metric: [{}]", call.path, item));
  return metrics;
}

// Both nodes answers wrap their per-node entries the same way.
Value nodes_answer(const Cluster& cluster, Object nodes) {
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
  if (metric.empty() && !node_filter.empty() && all_known(node_filter, kInfoMetrics)) {
    metric = node_filter;
    node_filter.clear();
  }
  std::vector<std::string> metrics = requested_metrics(call, metric, kInfoMetrics);
  bool all = std::find(metrics.begin(), metrics.end(), "_all") != metrics.end();
  Object nodes;
  for (int pos : cluster.select_nodes(node_filter)) {
    const Node& node = cluster.nodes[static_cast<size_t>(pos)];
    Object entry = node_identity(cluster, node);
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
    Array roles;
    for (const auto& role : node.roles) roles.push_back(Value(role));
    entry["roles"] = std::move(roles);
    Object attributes;
    for (const auto& [key, value] : node.attributes) attributes[key] = value;
    entry["attributes"] = std::move(attributes);
    for (const auto& section : kStatsMetrics) {
      if (section == "_all") continue;
      if (!all && std::find(metrics.begin(), metrics.end(), section) == metrics.end()) continue;
      if (section == "fs") {
        Object totals;
        totals["total_in_bytes"] = node.total_bytes;
        totals["free_in_bytes"] = node.free_bytes;
        totals["available_in_bytes"] = node.available_bytes;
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
