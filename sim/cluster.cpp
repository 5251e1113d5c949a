// The cluster model: nodes, indices, aliases, data streams and snapshots as records, and the
// cluster's own bookkeeping (clock, identifiers, settings maps). Index expressions resolve in
// resolve.cpp, shards find their nodes in allocation.cpp.
#include "cluster.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace sim {

// Exact match against the role list only, so a tiered role such as data_hot does not satisfy
// has_role("data"); is_data below accepts those.
bool Node::has_role(std::string_view role) const {
  return std::find(roles.begin(), roles.end(), role) != roles.end();
}

bool Node::is_data() const {
  // rfind(prefix, 0) == 0 is a starts-with test: plain data or any data_ tier role makes the node
  // a data node.
  for (const auto& role : roles)
    if (role == "data" || role.rfind("data_", 0) == 0) return true;
  return false;
}

// Upper-case names as the routing table reports them; the return after the switch covers a value
// outside the enum and reports it as UNASSIGNED.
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
// STARTED and RELOCATING copies count as active; INITIALIZING and UNASSIGNED ones do not.
bool active(const ShardCopy& copy) {
  return copy.state == CopyState::Started || copy.state == CopyState::Relocating;
}
}  // namespace

// Gives empty text both for a missing key and for a non-string value such as an array or null, so
// callers cannot tell those cases from an empty setting.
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

// Scales the primary size by active copies per shard, never below one copy per shard. Example:
// pri_bytes 300, 3 shards, 6 active copies gives 300*6/3 = 600; with 2 active copies max(2,3)
// keeps it at 300. Multiplying before dividing keeps integer precision; shards <= 0 returns the
// primary size and skips the division.
int64_t Index::total_bytes() const {
  if (shards <= 0) return pri_bytes;
  return pri_bytes * std::max(assigned_copies(), shards) / shards;
}

// Same scaling as total_bytes, applied to the document count.
int64_t Index::total_docs() const {
  if (shards <= 0) return docs;
  return docs * std::max(assigned_copies(), shards) / shards;
}

// No recovery record means not recovering; otherwise recovery lasts until polls_done reaches
// polls_needed.
bool Index::recovering() const {
  return recovery && recovery->polls_done < recovery->polls_needed;
}

// While a recovery still has polls to go, a started copy that sits on a node is reported
// INITIALIZING, which keeps health from turning green. The stored state is left unchanged.
CopyState Index::reported_state(const ShardCopy& copy) const {
  if (copy.node >= 0 && copy.state == CopyState::Started && recovering())
    return CopyState::Initializing;
  return copy.state;
}

// Copies content and shard layout only; this index keeps its own name, uuid, routing and aliases.
void Index::take_contents(const Index& from) {
  settings = from.settings;
  mappings = from.mappings;
  date_fields = from.date_fields;
  docs = from.docs;
  deleted_docs = from.deleted_docs;
  pri_bytes = from.pri_bytes;
  shards = from.shards;
  replicas = from.replicas;
  // The segment count comes from the source's first copy of shard 0 when it has routing, else from
  // its own segments field.
  segments = from.routing.empty() || from.routing[0].empty() ? from.segments : from.routing[0][0].segments;
}

// Uses reported states, so a recovering index cannot be green. Any primary that is not active
// makes it red at once; inactive replicas only make it yellow. An index with empty routing is
// green.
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
  // An index with no image counts as one shard.
  for (const auto& [name, image] : images) total += image ? image->shards : 1;
  return total;
}

int Snapshot::shards_failed() const {
  int failed = 0;
  for (const auto& name : failed_indices) {
    auto it = images.find(name);
    // A failed index counts its image's shards, or one when it has no image or is missing from
    // images, the same fallback as shards_total.
    failed += it != images.end() && it->second ? it->second->shards : 1;
  }
  return failed;
}

Snapshot* Repository::find(std::string_view snapshot) {
  // First snapshot with that name wins; nullptr when there is none.
  for (auto& entry : snapshots)
    if (entry.name == snapshot) return &entry;
  return nullptr;
}

void Repository::erase(const std::set<std::string>& names) {
  // Names in the set that match no snapshot are ignored.
  std::erase_if(snapshots, [&](const Snapshot& s) { return names.count(s.name) > 0; });
}

const std::string& DataStream::write_index() const {
  // The newest backing index is the last one and is the write index. The static empty string lets
  // a stream with no indices still return a valid reference.
  static const std::string none;
  return indices.empty() ? none : indices.back();
}

std::string backing_index_name(const Cluster& cluster, const std::string& stream, int64_t generation,
                               int64_t created_ms) {
  // The generation is zero-padded to six digits: stream logs, generation 3 gives .ds-logs-000003
  // before 7.11, and .ds-logs-<date>-000003 from 7.11 on.
  if (!cluster.version_at_least(7, 11)) return fmt::format(".ds-{}-{:06}", stream, generation);
  return fmt::format(".ds-{}-{}-{:06}", stream, format_strftime("%Y.%m.%d", created_ms), generation);
}

// The fixed seed makes uuids and node ids come out in the same sequence on every run; the cluster
// uuid is the first draw.
Cluster::Cluster() : rng_(20240131) { cluster_uuid = new_uuid(); }

// atoi stops at the first dot, so "8.13.4" gives 8.
int Cluster::version_major() const { return std::atoi(version.c_str()); }

bool Cluster::version_at_least(int major, int minor) const {
  auto parts = split(version, '.');
  int have_major = parts.size() > 0 ? std::atoi(parts[0].c_str()) : 0;
  int have_minor = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 0;
  // Majors decide unless they are equal; then the minor is compared and the patch is ignored. With
  // 8.13.4: (7,11) is true because 8 > 7, and (8,14) is false because 13 < 14. Missing parts read
  // as 0.
  return have_major != major ? have_major > major : have_minor >= minor;
}

int64_t Cluster::now_ms() const {
  // A fixed time, when set, always wins over the wall clock, which keeps created_ms and baselines
  // repeatable.
  if (fixed_now) return *fixed_now;
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Cluster::new_uuid() {
  static const char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string id(22, 'A');
  // 64 divides 2^64, so rng_() % 64 picks each symbol evenly. Each call advances the shared
  // generator, so the order of calls decides which id each object gets.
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

// Sets name, provided_name, uuid and creation time only; routing stays empty, so add_index builds
// it from the shards and replicas the caller sets afterwards.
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
  // Routing is built only when the caller left it empty: max(shards, 1) shards, each with replicas
  // + 1 copies, the first marked primary, all taking the index's segment count. Example: shards 2,
  // replicas 1 gives 2 shards of 2 copies.
  if (added.routing.empty()) {
    added.routing.resize(static_cast<size_t>(std::max(added.shards, 1)));
    for (auto& shard : added.routing) {
      shard.resize(static_cast<size_t>(added.replicas + 1));
      shard[0].primary = true;
      for (auto& copy : shard) copy.segments = added.segments;
    }
  }
  // The slot is the index's position in order_, so remove_index can clear it without a search.
  added.slot = order_.size();
  order_.push_back(&added);
  for (const auto& [alias, properties] : added.aliases) alias_index_[alias].insert(added.name);
  // The returned reference stays valid after the move, because the object itself stays where it
  // is.
  by_name_[added.name] = std::move(index);
  ++state_version;
  return added;
}

void Cluster::remove_index(Index* index, bool keep_stream_place) {
  if (!index) return;
  // Unless keep_stream_place is set, the index leaves its stream's backing list and the reverse
  // map. With it set, both entries stay, so a replacement of the same name takes the same
  // position.
  if (auto backing = backing_stream_.find(index->name); backing != backing_stream_.end() && !keep_stream_place) {
    auto& members = streams_[backing->second].indices;
    members.erase(std::remove(members.begin(), members.end(), index->name), members.end());
    backing_stream_.erase(backing);
  }
  for (const auto& [alias, properties] : index->aliases) {
    auto it = alias_index_.find(alias);
    if (it == alias_index_.end()) continue;
    it->second.erase(index->name);
    // An alias with no members left is erased, so alias_members then returns nullptr rather than
    // an empty set.
    if (it->second.empty()) alias_index_.erase(it);
  }
  // The slot is cleared rather than erased so that other indices keep valid slots; for_each_index
  // and all_indices skip nulls.
  order_[index->slot] = nullptr;
  ++dead_slots_;
  // This must come after every other use of index: erasing the unique_ptr destroys the Index.
  by_name_.erase(index->name);
  ++state_version;
  // Compact once half the slots are dead: keeps deletes O(1) amortised.
  if (dead_slots_ > 64 && dead_slots_ * 2 > order_.size()) {
    std::vector<Index*> live;
    live.reserve(by_name_.size());
    for (Index* entry : order_) {
      if (!entry) continue;
      // Live entries get new slots in creation order.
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
  // The name is copied before the move because stream is consumed below. A stream of the same name
  // is overwritten in streams_.
  for (const auto& index : stream.indices) backing_stream_[index] = name;
  ++state_version;
  return streams_[name] = std::move(stream);
}

void Cluster::add_backing_index(DataStream& stream, const std::string& index) {
  // The appended index becomes the last entry and therefore the stream's write index.
  stream.indices.push_back(index);
  backing_stream_[index] = stream.name;
  ++state_version;
}

const std::set<std::string>* Cluster::alias_members(std::string_view alias) const {
  auto it = alias_index_.find(std::string(alias));
  return it == alias_index_.end() ? nullptr : &it->second;
}

void Cluster::put_alias(Index& index, const std::string& alias, Object properties) {
  // Re-putting an alias replaces its properties; the set insert ignores a duplicate member.
  index.aliases[alias] = std::move(properties);
  alias_index_[alias].insert(index.name);
  ++state_version;
}

bool Cluster::drop_alias(Index& index, const std::string& alias) {
  // Returns false without bumping state_version when the index does not have the alias.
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
  // First pass: a member with is_write_index true wins, and set order (by name) breaks ties.
  // Second pass: a lone member is the write index unless it explicitly says false. Several members
  // with none flagged give nullptr.
  for (const auto& name : *members) {
    Index* index = find(name);
    if (!index) continue;
    // put_alias and drop_alias keep index.aliases and alias_index_ in step, so this lookup finds
    // an existing entry.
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

void flatten_settings(const Value& value, const std::string& prefix,
                      std::map<std::string, Value>& out) {
  // Recurses through objects and builds dotted keys, e.g. {"index":{"number_of_replicas":1}}
  // becomes "index.number_of_replicas" -> "1".
  if (value.is_object()) {
    for (const auto& [key, child] : value.as_object()) {
      std::string name = prefix.empty() ? std::string(key) : prefix + "." + std::string(key);
      flatten_settings(child, name, out);
    }
    return;
  }
  if (value.is_null()) {
    // Null is kept as null so render_settings can leave the key out.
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
    // Doubles use the JSON serializer's text rather than to_string.
    out[prefix] = boost::json::serialize(value);
  } else if (value.is_array()) {
    Array items;
    for (const auto& item : value.as_array())
      items.push_back(item.is_string() ? item : Value(boost::json::serialize(item)));
    out[prefix] = std::move(items);
  }
}

void put_roles_and_attributes(const Node& node, Object& entry) {
  Array roles;
  for (const auto& role : node.roles) roles.push_back(Value(role));
  entry["roles"] = std::move(roles);
  Object attributes;
  for (const auto& [key, value] : node.attributes) attributes[key] = value;
  entry["attributes"] = std::move(attributes);
}

Object render_settings(const std::map<std::string, Value>& flat, bool flat_keys) {
  Object root;
  for (const auto& [key, value] : flat) {
    // Null entries are left out of both layouts.
    if (value.is_null()) continue;
    if (flat_keys) {
      root[key] = value;
      continue;
    }
    // Each dot opens an object level, and a non-object already on the path is replaced by an
    // object. Map order puts "a" before "a.b", so with both present, "a" -> "x" is overwritten by
    // {"b": ...}.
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
