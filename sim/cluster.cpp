#include "cluster.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace sim {

bool Node::has_role(std::string_view role) const {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool Node::is_data() const {
  for (const auto& role : roles)
    if (role == "data" || role.rfind("data_", 0) == 0) return true;
  return false;
}

const char* copy_state_name(CopyState state) {
  switch (state) {
    case CopyState::Unassigned: return "UNASSIGNED";
    case CopyState::Initializing: return "INITIALIZING";
    case CopyState::Started: return "STARTED";
    case CopyState::Relocating: return "RELOCATING";
  }
  return "UNASSIGNED";
}

namespace {
bool active(const ShardCopy& copy) {
  return copy.state == CopyState::Started || copy.state == CopyState::Relocating;
}
}  // namespace

std::string Index::setting(std::string_view key) const {
  auto it = settings.find(std::string(key));
  if (it == settings.end() || !it->second.is_string()) return {};
  return std::string(it->second.as_string());
}

int Index::assigned_copies() const {
  int count = 0;
  for (const auto& shard : routing)
    for (const auto& copy : shard)
      if (active(copy)) ++count;
  return count;
}

int64_t Index::total_bytes() const {
  if (shards <= 0) return pri_bytes;
  return pri_bytes * std::max(assigned_copies(), shards) / shards;
}

int64_t Index::total_docs() const {
  if (shards <= 0) return docs;
  return docs * std::max(assigned_copies(), shards) / shards;
}

bool Index::recovering() const {
  return recovery && recovery->polls_done < recovery->polls_needed;
}

CopyState Index::reported_state(const ShardCopy& copy) const {
  if (copy.node >= 0 && copy.state == CopyState::Started && recovering())
    return CopyState::Initializing;
  return copy.state;
}

std::string Index::health() const {
  bool yellow = false;
  for (const auto& shard : routing) {
    for (const auto& copy : shard) {
      CopyState state = reported_state(copy);
      if (state == CopyState::Started || state == CopyState::Relocating) continue;
      if (copy.primary) return "red";
      yellow = true;
    }
  }
  return yellow ? "yellow" : "green";
}

int Snapshot::shards_total() const {
  int total = 0;
  for (const auto& [name, image] : images) total += image ? image->shards : 1;
  return total;
}

int Snapshot::shards_failed() const {
  int failed = 0;
  for (const auto& name : failed_indices) {
    auto it = images.find(name);
    failed += it != images.end() && it->second ? it->second->shards : 1;
  }
  return failed;
}

Snapshot* Repository::find(std::string_view snapshot) {
  for (auto& entry : snapshots)
    if (entry.name == snapshot) return &entry;
  return nullptr;
}

void Repository::erase(const std::set<std::string>& names) {
  std::erase_if(snapshots, [&](const Snapshot& s) { return names.count(s.name) > 0; });
}

const std::string& DataStream::write_index() const {
  static const std::string none;
  return indices.empty() ? none : indices.back();
}

std::string backing_index_name(const Cluster& cluster, const std::string& stream, int64_t generation,
                               int64_t created_ms) {
  if (!cluster.version_at_least(7, 11)) return fmt::format(".ds-{}-{:06}", stream, generation);
  return fmt::format(".ds-{}-{}-{:06}", stream, format_strftime("%Y.%m.%d", created_ms), generation);
}

Cluster::Cluster() : rng_(20240131) { cluster_uuid = new_uuid(); }

int Cluster::version_major() const { return std::atoi(version.c_str()); }

bool Cluster::version_at_least(int major, int minor) const {
  auto parts = split(version, '.');
  int have_major = parts.size() > 0 ? std::atoi(parts[0].c_str()) : 0;
  int have_minor = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 0;
  return have_major != major ? have_major > major : have_minor >= minor;
}

int64_t Cluster::now_ms() const {
  if (fixed_now) return *fixed_now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Cluster::new_uuid() {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id(22, 'A');
  for (auto& c : id) c = alphabet[rng_() % 64];
  return id;
}

std::string Cluster::new_node_id() { return new_uuid(); }

Index* Cluster::find(std::string_view name) {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : it->second.get();
}

const Index* Cluster::find(std::string_view name) const {
  auto it = by_name_.find(std::string(name));
  return it == by_name_.end() ? nullptr : it->second.get();
}

std::unique_ptr<Index> Cluster::make_index(const std::string& name) {
  auto index = std::make_unique<Index>();
  index->name = name;
  index->provided_name = name;
  index->uuid = new_uuid();
  index->created_ms = now_ms();
  return index;
}

Index& Cluster::add_index(std::unique_ptr<Index> index) {
  Index& added = *index;
  if (added.routing.empty()) {
    added.routing.resize(static_cast<size_t>(std::max(added.shards, 1)));
    for (auto& shard : added.routing) {
      shard.resize(static_cast<size_t>(added.replicas + 1));
      shard[0].primary = true;
      for (auto& copy : shard) copy.segments = added.segments;
    }
  }
  added.slot = order_.size();
  order_.push_back(&added);
  for (const auto& [alias, properties] : added.aliases) alias_index_[alias].insert(added.name);
  by_name_[added.name] = std::move(index);
  ++state_version;
  return added;
}

void Cluster::remove_index(Index* index, bool keep_stream_place) {
  if (!index) return;
  if (auto backing = backing_stream_.find(index->name); backing != backing_stream_.end() && !keep_stream_place) {
    auto& members = streams_[backing->second].indices;
    members.erase(std::remove(members.begin(), members.end(), index->name), members.end());
    backing_stream_.erase(backing);
  }
  for (const auto& [alias, properties] : index->aliases) {
    auto it = alias_index_.find(alias);
    if (it == alias_index_.end()) continue;
    it->second.erase(index->name);
    if (it->second.empty()) alias_index_.erase(it);
  }
  order_[index->slot] = nullptr;
  ++dead_slots_;
  by_name_.erase(index->name);
  ++state_version;
  // Compact once half the slots are dead: keeps deletes O(1) amortised.
  if (dead_slots_ > 64 && dead_slots_ * 2 > order_.size()) {
    std::vector<Index*> live;
    live.reserve(by_name_.size());
    for (Index* entry : order_) {
      if (!entry) continue;
      entry->slot = live.size();
      live.push_back(entry);
    }
    order_.swap(live);
    dead_slots_ = 0;
  }
}

std::vector<Index*> Cluster::all_indices() {
  std::vector<Index*> out;
  out.reserve(by_name_.size());
  for (Index* index : order_)
    if (index) out.push_back(index);
  return out;
}

DataStream* Cluster::data_stream(std::string_view name) {
  auto it = streams_.find(std::string(name));
  return it == streams_.end() ? nullptr : &it->second;
}

const DataStream* Cluster::stream_of(std::string_view index) const {
  auto it = backing_stream_.find(std::string(index));
  if (it == backing_stream_.end()) return nullptr;
  auto stream = streams_.find(it->second);
  return stream == streams_.end() ? nullptr : &stream->second;
}

DataStream& Cluster::add_data_stream(DataStream stream) {
  std::string name = stream.name;
  for (const auto& index : stream.indices) backing_stream_[index] = name;
  ++state_version;
  return streams_[name] = std::move(stream);
}

void Cluster::add_backing_index(DataStream& stream, const std::string& index) {
  stream.indices.push_back(index);
  backing_stream_[index] = stream.name;
  ++state_version;
}

const std::set<std::string>* Cluster::alias_members(std::string_view alias) const {
  auto it = alias_index_.find(std::string(alias));
  return it == alias_index_.end() ? nullptr : &it->second;
}

void Cluster::put_alias(Index& index, const std::string& alias, Object properties) {
  index.aliases[alias] = std::move(properties);
  alias_index_[alias].insert(index.name);
  ++state_version;
}

bool Cluster::drop_alias(Index& index, const std::string& alias) {
  if (!index.aliases.erase(alias)) return false;
  auto it = alias_index_.find(alias);
  if (it != alias_index_.end()) {
    it->second.erase(index.name);
    if (it->second.empty()) alias_index_.erase(it);
  }
  ++state_version;
  return true;
}

Index* Cluster::write_index(std::string_view alias) {
  const auto* members = alias_members(alias);
  if (!members) return nullptr;
  for (const auto& name : *members) {
    Index* index = find(name);
    if (!index) continue;
    const auto& props = index->aliases[std::string(alias)];
    auto it = props.find("is_write_index");
    if (it != props.end() && it->value().is_bool() && it->value().as_bool()) return index;
  }
  if (members->size() == 1) {
    Index* index = find(*members->begin());
    if (!index) return nullptr;
    const auto& props = index->aliases[std::string(alias)];
    auto it = props.find("is_write_index");
    if (it != props.end() && it->value().is_bool() && !it->value().as_bool()) return nullptr;
    return index;
  }
  return nullptr;
}

Expand parse_expand(std::string_view text) {
  Expand expand{false, false, false};
  for (const auto& item : split(text, ',')) {
    if (item == "open") expand.open = true;
    else if (item == "closed") expand.closed = true;
    else if (item == "hidden") expand.hidden = true;
    else if (item == "all") expand = {true, true, true};
    else if (item == "none") {}
    else throw illegal_argument(fmt::format("No enum constant IndicesOptions.WildcardStates.{}", item));
  }
  return expand;
}

namespace {

bool visible(const Index& index, const Expand& expand, std::string_view pattern) {
  if (index.open ? !expand.open : !expand.closed) return false;
  if (index.hidden() && !expand.hidden) {
    bool dot_pattern = !pattern.empty() && pattern[0] == '.' && !index.name.empty() && index.name[0] == '.';
    if (!dot_pattern) return false;
  }
  return true;
}

}  // namespace

Resolved Cluster::resolve(std::string_view expression, const ResolveOptions& options) {
  Resolved result;
  std::vector<std::string> items = split(expression, ',');
  if (items.empty()) items.push_back("_all");
  const uint64_t gen = next_mark();
  std::vector<Index*> candidates;
  auto add = [&](Index* index) {
    if (index->mark == gen) return;
    index->mark = gen;
    candidates.push_back(index);
  };
  const int64_t now = now_ms();

  for (const auto& raw : items) {
    if (raw.size() > 1 && raw[0] == '-' && result.wildcard) {
      std::string pattern = render_date_math(raw.substr(1), now);
      auto unmark = [&](Index* index) {
        if (index && index->mark == gen) index->mark = 0;
      };
      if (has_wildcard(pattern)) {
        for (Index* index : order_)
          if (index && glob_match(pattern, index->name)) unmark(index);
        for (const auto& [alias, members] : alias_index_)
          if (glob_match(pattern, alias))
            for (const auto& name : members) unmark(find(name));
      } else {
        unmark(find(pattern));
        if (const auto* members = alias_members(pattern))
          for (const auto& name : *members) unmark(find(name));
        if (const DataStream* stream = data_stream(pattern))
          for (const auto& name : stream->indices) unmark(find(name));
      }
      continue;
    }
    std::string item = render_date_math(raw, now);
    if (item == "_all" || item == "*") {
      result.wildcard = true;
      for (Index* index : order_)
        if (index && visible(*index, options.expand, item)) add(index);
      continue;
    }
    if (has_wildcard(item)) {
      result.wildcard = true;
      for (Index* index : order_)
        if (index && glob_match(item, index->name) && visible(*index, options.expand, item)) add(index);
      if (options.allow_aliases) {
        for (const auto& [alias, members] : alias_index_) {
          if (!glob_match(item, alias)) continue;
          for (const auto& name : members) {
            Index* index = find(name);
            if (index && (index->open ? options.expand.open : options.expand.closed)) add(index);
          }
        }
      }
      continue;
    }
    if (Index* index = find(item)) {
      if (options.forbid_closed && !index->open) {
        if (options.ignore_unavailable) continue;
        throw index_closed(index->name, index->uuid);
      }
      add(index);
      continue;
    }
    if (const DataStream* stream = data_stream(item)) {
      // Wildcards never match a stream's name, only its hidden backing indices; a concrete
      // name stands for all of them.
      for (const auto& name : stream->indices) {
        Index* index = find(name);
        if (!index) continue;
        if (options.forbid_closed && !index->open) continue;
        add(index);
      }
      continue;
    }
    if (const auto* members = alias_members(item)) {
      if (!options.allow_aliases) {
        throw illegal_argument(fmt::format(
            "The provided expression [{}] matches an alias, specify the corresponding concrete "
            "indices instead.",
            item));
      }
      for (const auto& name : *members) {
        Index* index = find(name);
        if (!index) continue;
        if (options.forbid_closed && !index->open) continue;
        add(index);
      }
      continue;
    }
    if (options.ignore_unavailable) continue;
    throw index_not_found(item);
  }

  for (Index* index : candidates) {
    if (index->mark != gen) continue;
    index->mark = 0;  // each index once, at its first place
    result.indices.push_back(index);
  }
  if (result.indices.empty() && !options.allow_no_indices) {
    throw index_not_found(items.size() == 1 ? render_date_math(items[0], now) : std::string(expression));
  }
  return result;
}

int Cluster::master_node() const {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].has_role("master")) return static_cast<int>(i);
  return nodes.empty() ? -1 : 0;
}

int Cluster::node_by_name(std::string_view name) const {
  for (size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].name == name || nodes[i].id == name) return static_cast<int>(i);
  return -1;
}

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
  for (auto it = settings.lower_bound(prefix); it != settings.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    if (!it->second.is_string()) continue;
    std::string wanted(it->second.as_string());
    if (wanted.empty()) continue;
    std::string rest = key.substr(prefix.size());
    auto dot = rest.find('.');
    if (dot == std::string::npos) continue;
    std::string kind = rest.substr(0, dot), attribute = rest.substr(dot + 1);
    if (attribute == "_tier_preference") continue;
    std::string have = node_value(node, attribute);
    if (kind == "require" && !value_matches(wanted, have)) return false;
    if (kind == "exclude" && !have.empty() && value_matches(wanted, have)) return false;
    if (kind == "include") {
      include_seen = true;
      if (!have.empty() && value_matches(wanted, have)) include_hit = true;
    }
  }
  return !include_seen || include_hit;
}

const std::string kIndexFilters = "index.routing.allocation.";
const std::string kClusterFilters = "cluster.routing.allocation.";

}  // namespace

bool Cluster::node_allowed(const Index& index, int node_pos) const {
  const Node& node = nodes[static_cast<size_t>(node_pos)];
  if (!node.is_data()) return false;
  // A partial mount lives in the shared cache: a node without one cannot hold it.
  if (index.setting("index.store.snapshot.partial") == "true" && !node.has_shared_cache()) return false;
  // A node of the frozen tier alone holds only partially mounted snapshots.
  if (node.has_role("data_frozen") && index.setting("index.store.snapshot.partial") != "true") {
    bool other_data = std::any_of(node.roles.begin(), node.roles.end(), [](const std::string& r) {
      return r != "data_frozen" && (r == "data" || r.rfind("data_", 0) == 0);
    });
    if (!other_data) return false;
  }
  std::string tiers = index.setting("index.routing.allocation.include._tier_preference");
  if (!tiers.empty()) {
    bool placed = false;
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
  std::map<std::string, Value> cluster = persistent;
  for (const auto& [key, value] : transient) cluster[key] = value;
  return filters_allow(cluster, kClusterFilters, node);
}

bool Cluster::allocation_enabled() const {
  std::string key = "cluster.routing.allocation.enable";
  auto read = [&](const std::map<std::string, Value>& settings) -> std::string {
    auto it = settings.find(key);
    return it != settings.end() && it->second.is_string() ? std::string(it->second.as_string()) : "";
  };
  std::string value = read(transient);
  if (value.empty()) value = read(persistent);
  return value.empty() || value == "all";
}

int Cluster::choose_node(const Index& index, size_t shard, int keep) const {
  std::vector<int> holders;
  for (const auto& copy : index.routing[shard]) {
    if (copy.node >= 0 && copy.node != keep) holders.push_back(copy.node);
    if (copy.target >= 0) holders.push_back(copy.target);
  }
  int best = -1;
  int best_load = 0;
  const int count = static_cast<int>(nodes.size());
  for (int step = 0; step < count; ++step) {
    int candidate = static_cast<int>((shard + index.slot + static_cast<size_t>(step)) % nodes.size());
    if (std::find(holders.begin(), holders.end(), candidate) != holders.end()) continue;
    if (!node_allowed(index, candidate)) continue;
    // A node whose disk cannot take one more copy of the shard is no place for it (a partial
    // mount keeps only a cache there).
    if (index.shards > 0 && index.setting("index.store.snapshot.partial") != "true" &&
        nodes[static_cast<size_t>(candidate)].available_bytes < index.pri_bytes / index.shards)
      continue;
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
  std::string key = "cluster.routing.allocation.enable";
  auto read = [&](const std::map<std::string, Value>& settings) -> std::string {
    auto it = settings.find(key);
    return it != settings.end() && it->second.is_string() ? std::string(it->second.as_string()) : "";
  };
  std::string value = read(transient);
  if (value.empty()) value = read(persistent);
  if (value.empty() || value == "all") return true;
  if (value == "primaries") return primary;
  if (value == "new_primaries") return primary && fresh;
  return false;  // none
}

void Cluster::allocate(Index& index, bool initial) { place(index, initial, false); }

void Cluster::allocate_new(Index& index) { place(index, false, true); }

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
    while (shard.size() > wanted) {
      // Drop unassigned replicas first, then the last one.
      auto it = std::find_if(shard.begin() + 1, shard.end(),
                             [](const ShardCopy& c) { return c.state == CopyState::Unassigned; });
      shard.erase(it != shard.end() ? it : shard.end() - 1);
    }
    while (shard.size() < wanted) {
      ShardCopy copy;
      copy.segments = shard.empty() ? index.segments : shard[0].segments;
      shard.push_back(copy);
    }
  }
  allocate(index, false);
}

bool Cluster::settles(const Index& index) const {
  for (const auto& pattern : never_settle)
    if (glob_match(pattern, index.name)) return false;
  return true;
}

bool Cluster::shards_acknowledged(const Index& index, const std::string& wait_for_active_shards) const {
  const std::string wanted = wait_for_active_shards.empty() ? "1" : wait_for_active_shards;
  const int copies = index.replicas + 1;
  int per_shard = copies;
  if (wanted != "all") {
    bool digits = std::all_of(wanted.begin(), wanted.end(), [](char c) { return c >= '0' && c <= '9'; });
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
      if (copy.state == CopyState::Started || copy.state == CopyState::Relocating) ++starting;
      else if (copy.state == CopyState::Initializing && will_settle) ++starting;
    }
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
  moving_ = still_moving;
  ++state_version;
}

void Cluster::settle_allocation() {
  // Bounded: copies held by the never-settle hook stay moving.
  for (int round = 0; moving_ && round <= std::max(behaviour.relocation_polls, behaviour.recovery_polls) + 1; ++round)
    poll_allocation();
}

void flatten_settings(const Value& value, const std::string& prefix,
                      std::map<std::string, Value>& out) {
  if (value.is_object()) {
    for (const auto& [key, child] : value.as_object()) {
      std::string name = prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
      flatten_settings(child, name, out);
    }
    return;
  }
  if (value.is_null()) {
    out[prefix] = nullptr;
  } else if (value.is_string()) {
    out[prefix] = value.as_string();
  } else if (value.is_bool()) {
    out[prefix] = value.as_bool() ? "true" : "false";
  } else if (value.is_int64()) {
    out[prefix] = std::to_string(value.as_int64());
  } else if (value.is_uint64()) {
    out[prefix] = std::to_string(value.as_uint64());
  } else if (value.is_double()) {
    out[prefix] = boost::json::serialize(value);
  } else if (value.is_array()) {
    Array items;
    for (const auto& item : value.as_array())
      items.push_back(item.is_string() ? item : Value(boost::json::serialize(item)));
    out[prefix] = std::move(items);
  }
}

Object render_settings(const std::map<std::string, Value>& flat, bool flat_keys) {
  Object root;
  for (const auto& [key, value] : flat) {
    if (value.is_null()) continue;
    if (flat_keys) {
      root[key] = value;
      continue;
    }
    Object* level = &root;
    auto parts = split(key, '.');
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
      Value& next = (*level)[parts[i]];
      if (!next.is_object()) next = Object{};
      level = &next.as_object();
    }
    (*level)[parts.back()] = value;
  }
  return root;
}

}  // namespace sim
