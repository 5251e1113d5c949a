// Where shards live: node selection (the node filters of nodes.info) and allocation, which
// places unassigned copies and moves copies whose node no longer satisfies the index and
// cluster filters. The cluster model itself lives in cluster.cpp.
#include "cluster.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

// Returns the position of the first node with the master role; with none it falls back to position
// 0, and gives -1 only for an empty node list.
int Cluster::master_node() const {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].has_role("master")) return static_cast<int>(i);
  return nodes.empty() ? -1 : 0;
}

// Matches either the node name or its id exactly and returns the first such position, -1 when
// none.
int Cluster::node_by_name(std::string_view name) const {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].name == name || nodes[i].id == name) return static_cast<int>(i);
  return -1;
}

// Each comma item only adds nodes, so the result is a union in node order without duplicates; an
// empty filter means _all. Example: "master:true,n*" picks the master nodes plus every node whose
// name starts with n.
std::vector<int> Cluster::select_nodes(std::string_view filter) const {
  std::vector<bool> chosen(nodes.size(), false);
  auto items = split(filter, ',');
  if (items.empty()) items.push_back("_all");
  for (const auto& item : items) {
    if (item == "_all" || item == "*") {
      std::fill(chosen.begin(), chosen.end(), true);
      continue;
    }
    if (item == "_local" || item == "_master") {
      int master = master_node();
      if (master >= 0) chosen[static_cast<size_t>(master)] = true;
      continue;
    }
    auto colon = item.find(':');
    if (colon != std::string::npos) {
      std::string key = item.substr(0, colon), value = item.substr(colon + 1);
      for (size_t i = 0; i < nodes.size(); ++i) {
        const Node& node = nodes[i];
        bool match = false;
        // For role keys the value is compared with "true", so "data:false" selects the nodes that
        // are not data nodes; any other key is a node attribute matched by glob.
        if (key == "data") match = node.is_data() == (value == "true");
        else if (key == "master" || key == "ingest" || key == "ml" || key == "transform" ||
                 key == "remote_cluster_client" || key == "voting_only" || key.rfind("data_", 0) == 0)
          match = node.has_role(key) == (value == "true");
        else {
          auto it = node.attributes.find(key);
          match = it != node.attributes.end() && glob_match(value, it->second);
        }
        if (match) chosen[i] = true;
      }
      continue;
    }
    for (size_t i = 0; i < nodes.size(); ++i)
      if (glob_match(item, nodes[i].name) || nodes[i].id == item) chosen[i] = true;
  }
  std::vector<int> out;
  for (size_t i = 0; i < nodes.size(); ++i)
    if (chosen[i]) out.push_back(static_cast<int>(i));
  return out;
}

namespace {

// The host-style attributes all read node.host; an attribute the node lacks reads as the empty
// string.
std::string node_value(const Node& node, std::string_view attribute) {
  if (attribute == "_name") return node.name;
  if (attribute == "_id") return node.id;
  if (attribute == "_host" || attribute == "_ip" || attribute == "_host_ip" || attribute == "_publish_ip")
    return node.host;
  auto it = node.attributes.find(std::string(attribute));
  return it == node.attributes.end() ? std::string() : it->second;
}

bool value_matches(const std::string& wanted, const std::string& have) {
  for (const auto& option : split(wanted, ','))
    if (glob_match(option, have)) return true;
  return false;
}

// Checks require/include/exclude filters found under `prefix` in one flat settings map.
bool filters_allow(const std::map<std::string, Value>& settings, const std::string& prefix,
                   const Node& node) {
  bool include_seen = false, include_hit = false;
  // Map keys are sorted, so every key starting with `prefix` follows lower_bound contiguously and
  // the first key without it ends the scan. Example: "index.routing.allocation.require.zone"
  // splits into kind "require" and attribute "zone".
  for (auto it = settings.lower_bound(prefix); it != settings.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    if (!it->second.is_string()) continue;
    std::string wanted(it->second.as_string());
    if (wanted.empty()) continue;
    std::string rest = key.substr(prefix.size());
    auto dot = rest.find('.');
    // Keys with no second dot, such as the allocation enable setting, are not filters and are
    // passed over.
    if (dot == std::string::npos) continue;
    std::string kind = rest.substr(0, dot), attribute = rest.substr(dot + 1);
    if (attribute == "_tier_preference") continue;
    std::string have = node_value(node, attribute);
    // A require on an attribute the node lacks compares against "" and fails unless a pattern
    // matches the empty string; an exclude ignores nodes without the attribute.
    if (kind == "require" && !value_matches(wanted, have)) return false;
    if (kind == "exclude" && !have.empty() && value_matches(wanted, have)) return false;
    if (kind == "include") {
      include_seen = true;
      if (!have.empty() && value_matches(wanted, have)) include_hit = true;
    }
  }
  // Include filters restrict only when at least one is set; then any single hit allows the node.
  return !include_seen || include_hit;
}

const std::string kIndexFilters = "index.routing.allocation.";
const std::string kClusterFilters = "cluster.routing.allocation.";

// cluster.routing.allocation.enable as set, transient over persistent; "" when unset.
std::string allocation_enable(const std::map<std::string, Value>& transient,
                              const std::map<std::string, Value>& persistent) {
  std::string key = "cluster.routing.allocation.enable";
  auto read = [&](const std::map<std::string, Value>& settings) -> std::string {
    auto it = settings.find(key);
    return it != settings.end() && it->second.is_string() ? std::string(it->second.as_string()) : "";
  };
  std::string value = read(transient);
  // An empty or non-string transient value falls through to the persistent one.
  if (value.empty()) value = read(persistent);
  return value;
}

}  // namespace

// Checks run in order: data role, partial-mount cache, frozen tier, tier preference, index
// filters, cluster filters; the first that fails refuses the node.
bool Cluster::node_allowed(const Index& index, int node_pos) const {
  const Node& node = nodes[static_cast<size_t>(node_pos)];
  if (!node.is_data()) return false;
  // A partial mount lives in the shared cache: a node without one cannot hold it.
  if (index.setting("index.store.snapshot.partial") == "true" && !node.has_shared_cache()) return false;
  // A node of the frozen tier alone holds only partially mounted snapshots.
  if (node.has_role("data_frozen") && index.setting("index.store.snapshot.partial") != "true") {
    // Another data role (generic data or any data_* other than frozen) lets such a node hold
    // ordinary indices too.
    bool other_data = std::any_of(node.roles.begin(), node.roles.end(), [](const std::string& r) {
      return r != "data_frozen" && (r == "data" || r.rfind("data_", 0) == 0);
    });
    if (!other_data) return false;
  }
  std::string tiers = index.setting("index.routing.allocation.include._tier_preference");
  if (!tiers.empty()) {
    bool placed = false;
    // The first listed tier that some node can hold decides, a generic data node holding any tier;
    // later tiers are only fallbacks. Example: "data_warm,data_hot" with no warm or generic data
    // node sends the copy to hot nodes only. When no listed tier exists, no node is allowed.
    for (const auto& tier : split(tiers, ',')) {
      bool tier_exists = std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) {
        return n.has_role(tier) || n.has_role("data");
      });
      if (!tier_exists) continue;
      if (!node.has_role(tier) && !node.has_role("data")) return false;
      placed = true;
      break;
    }
    if (!placed) return false;
  }
  if (!filters_allow(index.settings, kIndexFilters, node)) return false;
  // Transient cluster settings win over persistent ones of the same name.
  if (transient.empty()) return filters_allow(persistent, kClusterFilters, node);
  // The merged copy is built only when transient settings exist.
  std::map<std::string, Value> cluster = persistent;
  for (const auto& [key, value] : transient) cluster[key] = value;
  return filters_allow(cluster, kClusterFilters, node);
}

bool Cluster::allocation_enabled() const {
  const std::string value = allocation_enable(transient, persistent);
  return value.empty() || value == "all";
}

int Cluster::choose_node(const Index& index, size_t shard, int keep) const {
  // Nodes holding or receiving a copy of this shard are excluded; the copy on `keep` is not
  // counted, since it is the one being moved.
  std::vector<int> holders;
  for (const auto& copy : index.routing[shard]) {
    if (copy.node >= 0 && copy.node != keep) holders.push_back(copy.node);
    if (copy.target >= 0) holders.push_back(copy.target);
  }
  int best = -1;
  int best_load = 0;
  const int count = static_cast<int>(nodes.size());
  for (int step = 0; step < count; ++step) {
    // The scan starts at (shard + slot) modulo the node count and wraps, so shards of an index
    // start on different nodes; with 4 nodes, shard 1 and slot 2 visit 3, 0, 1, 2.
    int candidate = static_cast<int>((shard + index.slot + static_cast<size_t>(step)) % nodes.size());
    if (std::find(holders.begin(), holders.end(), candidate) != holders.end()) continue;
    if (!node_allowed(index, candidate)) continue;
    // A node whose disk cannot take one more copy of the shard is no place for it (a partial
    // mount keeps only a cache there).
    if (index.shards > 0 && index.setting("index.store.snapshot.partial") != "true" &&
        nodes[static_cast<size_t>(candidate)].available_bytes < index.pri_bytes / index.shards)
      continue;
    // Load counts copies of this index only that sit on or move to the candidate; the lowest load
    // wins and ties go to the earliest node in scan order.
    int load = 0;
    for (const auto& copies : index.routing)
      for (const auto& copy : copies)
        if (copy.node == candidate || copy.target == candidate) ++load;
    if (best < 0 || load < best_load) {
      best = candidate;
      best_load = load;
    }
  }
  return best;
}

bool Cluster::enable_allows(bool primary, bool fresh) const {
  const std::string value = allocation_enable(transient, persistent);
  if (value.empty() || value == "all") return true;
  if (value == "primaries") return primary;
  if (value == "new_primaries") return primary && fresh;
  // Any value other than the recognised ones also refuses allocation.
  return false;  // none
}

void Cluster::allocate(Index& index, bool initial) { place(index, initial, false); }

void Cluster::allocate_new(Index& index) { place(index, false, true); }

// Walks every copy of every shard once. `initial` ignores the enable setting and completes
// placements and moves at once, as does a relocation_polls of 0 or less; otherwise copies enter
// Initializing or Relocating with a countdown that poll_allocation runs down, and moving_ is
// raised for it.
void Cluster::place(Index& index, bool initial, bool fresh) {
  const int polls = behaviour.relocation_polls;
  for (size_t s = 0; s < index.routing.size(); ++s) {
    for (auto& copy : index.routing[s]) {
      const bool enabled = initial || enable_allows(copy.primary, fresh);
      if (copy.state == CopyState::Unassigned) {
        if (!enabled) continue;
        int node = choose_node(index, s, -1);
        if (node < 0) continue;
        copy.node = node;
        if (initial || polls <= 0) {
          copy.state = CopyState::Started;
        } else {
          copy.state = CopyState::Initializing;
          copy.countdown = polls;
          moving_ = true;
        }
        continue;
      }
      // A relocation goes on while its target stays allowed; otherwise it is cancelled and the
      // copy, Started again on its source, gets the same check as any started copy below.
      if (copy.state == CopyState::Relocating) {
        if (node_allowed(index, copy.target)) continue;
        copy.state = CopyState::Started;
        copy.target = -1;
      }
      if (copy.state != CopyState::Started || node_allowed(index, copy.node)) continue;
      if (!enabled) continue;
      int target = choose_node(index, s, copy.node);
      if (target < 0) continue;  // nowhere to go: the copy stays where it is
      if (initial || polls <= 0) {
        copy.node = target;
      } else {
        copy.state = CopyState::Relocating;
        copy.target = target;
        copy.countdown = polls;
        moving_ = true;
      }
    }
  }
  // state_version advances on every call, whether or not any copy changed.
  ++state_version;
}

void Cluster::allocate_all() {
  for (Index* index : order_)
    if (index) allocate(*index, false);
}

void Cluster::set_replicas(Index& index, int replicas) {
  index.replicas = replicas;
  for (auto& shard : index.routing) {
    size_t wanted = static_cast<size_t>(replicas + 1);
    // The search starts after position 0, so an unassigned replica is dropped before any assigned
    // one and, failing that, the last copy goes.
    while (shard.size() > wanted) {
      // Drop unassigned replicas first, then the last one.
      auto it = std::find_if(shard.begin() + 1, shard.end(),
                             [](const ShardCopy& c) { return c.state == CopyState::Unassigned; });
      shard.erase(it != shard.end() ? it : shard.end() - 1);
    }
    while (shard.size() < wanted) {
      ShardCopy copy;
      // New replicas take their segments from the first copy, or from the index when the shard has
      // none.
      copy.segments = shard.empty() ? index.segments : shard[0].segments;
      shard.push_back(copy);
    }
  }
  allocate(index, false);
}

bool Cluster::settles(const Index& index) const {
  // An index matching any never_settle glob keeps its moving copies moving.
  for (const auto& pattern : never_settle)
    if (glob_match(pattern, index.name)) return false;
  return true;
}

bool Cluster::shards_acknowledged(const Index& index, const std::string& wait_for_active_shards) const {
  // An empty value means one active copy per shard; "all" means every copy.
  const std::string wanted = wait_for_active_shards.empty() ? "1" : wait_for_active_shards;
  const int copies = index.replicas + 1;
  int per_shard = copies;
  if (wanted != "all") {
    bool digits = std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Only plain digits up to six long are taken, so atoi stays within int; a sign or other text
    // is refused. Example: with 1 replica, "3" exceeds the 2 copies and is refused below.
    if (!digits || wanted.size() > 6)
      throw illegal_argument(fmt::format("failed to parse [wait_for_active_shards] value [{}]", wanted));
    per_shard = std::atoi(wanted.c_str());
    if (per_shard > copies)
      throw illegal_argument(fmt::format(
          "invalid wait_for_active_shards[{}]: cannot be greater than number of shard copies [{}]",
          per_shard, copies));
  }
  const bool will_settle = settles(index);
  for (const auto& shard : index.routing) {
    int starting = 0;
    for (const auto& copy : shard) {
      // A relocating copy still serves from its source, so it counts; an initializing copy counts
      // only if its index will settle.
      if (copy.state == CopyState::Started || copy.state == CopyState::Relocating) ++starting;
      else if (copy.state == CopyState::Initializing && will_settle) ++starting;
    }
    // Every shard must reach the count, so "0" is always met.
    if (starting < per_shard) return false;
  }
  return true;
}

void Cluster::poll_allocation() {
  if (!moving_) return;
  bool still_moving = false;
  for (Index* index : order_) {
    if (!index) continue;
    if (!settles(*index)) {
      // Held copies keep their state; the cluster keeps reporting them as moving.
      for (const auto& shard : index->routing)
        for (const auto& copy : shard)
          if (copy.state == CopyState::Initializing || copy.state == CopyState::Relocating)
            still_moving = true;
      continue;
    }
    for (auto& shard : index->routing) {
      for (auto& copy : shard) {
        if (copy.state != CopyState::Initializing && copy.state != CopyState::Relocating) continue;
        // The countdown set by place() drops by one per poll: with 3 polls the copy is still
        // moving after the first two and becomes Started on the third.
        if (--copy.countdown > 0) {
          still_moving = true;
          continue;
        }
        if (copy.state == CopyState::Relocating) {
          copy.node = copy.target;
          copy.target = -1;
        }
        copy.state = CopyState::Started;
        copy.countdown = 0;
      }
    }
  }
  // moving_ stays raised only while some copy is still counting down or held.
  moving_ = still_moving;
  ++state_version;
}

// Polls until nothing moves, at most max(relocation_polls, recovery_polls) + 2 times since the
// round bound is inclusive; with 3 and 5 that is 7 polls.
void Cluster::settle_allocation() {
  // Bounded: copies held by the never-settle hook stay moving.
  for (int round = 0; moving_ && round <= std::max(behaviour.relocation_polls, behaviour.recovery_polls) + 1; ++round)
    poll_allocation();
}

}  // namespace sim
