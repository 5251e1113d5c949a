// The state of the simulated cluster: nodes, indices with their shard copies, aliases,
// repositories and snapshots, tasks and cluster settings, plus the rules that change it
// (allocation, relocation, recovery). Handlers hold the cluster's lock while they use it.
#pragma once

#include "model.hpp"
#include "sorvak/core/value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sim {

using sorvak::Array;
using sorvak::Object;
using sorvak::Value;

class Cluster;

// `.ds-<stream>-<yyyy.MM.dd>-<generation>`; clusters before 7.11 leave the date out.
std::string backing_index_name(const Cluster& cluster, const std::string& stream, int64_t generation,
                               int64_t created_ms);

struct Expand {
  bool open = true, closed = false, hidden = false;
};

struct ResolveOptions {
  Expand expand;
  bool ignore_unavailable = false;
  bool allow_no_indices = true;
  bool allow_aliases = true;   // false: a concrete alias name is refused (delete)
  bool forbid_closed = false;  // true: a concrete closed index is refused (stats, search, ...)
};

struct Resolved {
  std::vector<Index*> indices;
  bool wildcard = false;  // some item used `*`, `_all` or an exclusion
};

class Cluster {
 public:
  Cluster();

  // Identity and version.
  std::string cluster_name = "sim-cluster";
  std::string cluster_uuid;
  std::string version = "8.13.4";
  int version_major() const;
  bool version_at_least(int major, int minor) const;

  // "now": fixed for repeatable runs, else the wall clock.
  std::optional<int64_t> fixed_now;
  int64_t now_ms() const;

  Behaviour behaviour;
  std::string self_address;  // host:port this cluster answers on (reindex from itself)
  int reindex_failures = 0;  // failures the next reindex tasks report
  std::map<std::string, ReindexOutcome> reindex_outcomes;  // by source index name
  std::vector<Node> nodes;
  std::map<std::string, Value> persistent, transient;  // flat cluster settings
  std::map<std::string, Repository> repositories;
  std::map<int64_t, Task> tasks;
  int64_t next_task_id = 1000;
  uint64_t state_version = 1;

  // Indices, hashed by name; listing follows creation order.
  Index* find(std::string_view name);
  const Index* find(std::string_view name) const;
  Index& add_index(std::unique_ptr<Index> index);
  // `keep_stream_place`: the index is replaced by one of the same name (a restore or mount over
  // a closed index), which takes its place in its data stream.
  void remove_index(Index* index, bool keep_stream_place = false);
  size_t index_count() const { return by_name_.size(); }
  template <typename F>
  void for_each_index(F&& visit) {
    for (Index* index : order_)
      if (index) visit(*index);
  }
  std::vector<Index*> all_indices();

  // Aliases: alias name -> names of its indices.
  const std::set<std::string>* alias_members(std::string_view alias) const;
  const std::map<std::string, std::set<std::string>>& aliases() const { return alias_index_; }
  void put_alias(Index& index, const std::string& alias, Object properties);
  bool drop_alias(Index& index, const std::string& alias);
  // The write index of an alias: explicit is_write_index, else the only member.
  Index* write_index(std::string_view alias);

  // Data streams, by name, with a map from backing index to stream so that a lookup never
  // walks the streams.
  DataStream* data_stream(std::string_view name);
  const std::map<std::string, DataStream>& data_streams() const { return streams_; }
  // The stream an index backs; nullptr for an ordinary index.
  const DataStream* stream_of(std::string_view index) const;
  DataStream& add_data_stream(DataStream stream);
  // Appends an index (already added) as the stream's newest backing index and write index.
  void add_backing_index(DataStream& stream, const std::string& index);

  // Index expressions as the cluster resolves them (lists, wildcards, exclusions, aliases,
  // concrete data stream names, date math). Throws SimError for missing concrete names and refused expressions.
  Resolved resolve(std::string_view expression, const ResolveOptions& options);

  // Node selection: node filters of nodes.info (ids, names, _all, _local, _master, attr:value).
  std::vector<int> select_nodes(std::string_view filter) const;
  int master_node() const;
  int node_by_name(std::string_view name) const;

  // Allocation: places unassigned copies and moves copies whose node no longer satisfies the
  // index and cluster filters. Moves show as RELOCATING until `relocation_polls` health polls.
  // `initial` (scenario loading) places copies STARTED at once and ignores
  // cluster.routing.allocation.enable.
  void allocate(Index& index, bool initial);
  // A new index (create, rollover): its copies start INITIALIZING and settle after
  // `relocation_polls` polls; allocation.enable may hold them back (none: even primaries).
  void allocate_new(Index& index);
  // Whether `wait_for_active_shards` ("all", a number; empty means 1) copies of every shard
  // of a new index could start in time. Throws a 400 for a value the cluster refuses.
  bool shards_acknowledged(const Index& index, const std::string& wait_for_active_shards) const;
  void allocate_all();
  void set_replicas(Index& index, int replicas);
  // One poll (cluster health or routing table): counts down relocations and initialisations.
  void poll_allocation();
  // Index patterns whose moving copies never settle (a fault hook).
  std::vector<std::string> never_settle;
  // Index patterns that a close leaves open, and whose shard copies fail every force merge,
  // each reported in the answer as the cluster reports such failures (fault hooks).
  std::vector<std::string> close_fails;
  std::vector<std::string> merge_fails;
  void settle_allocation();
  // Copies were set INITIALIZING or RELOCATING outside allocate(): health polls count them down.
  void mark_moving() { moving_ = true; }
  bool allocation_enabled() const;

  std::string new_uuid();
  std::string new_node_id();
  uint64_t next_mark() { return ++mark_; }

  // The index record with routing built, ready to add.
  std::unique_ptr<Index> make_index(const std::string& name);

 private:
  bool node_allowed(const Index& index, int node) const;
  // cluster.routing.allocation.enable for one unassigned copy (`fresh`: of a new index).
  bool enable_allows(bool primary, bool fresh) const;
  void place(Index& index, bool initial, bool fresh);
  bool settles(const Index& index) const;
  int choose_node(const Index& index, size_t shard, int avoid_self) const;

  std::unordered_map<std::string, std::unique_ptr<Index>> by_name_;
  std::vector<Index*> order_;
  size_t dead_slots_ = 0;
  std::map<std::string, std::set<std::string>> alias_index_;
  std::map<std::string, DataStream> streams_;
  std::unordered_map<std::string, std::string> backing_stream_;  // backing index -> stream
  std::mt19937_64 rng_;
  uint64_t mark_ = 0;
  bool moving_ = false;  // some copy is INITIALIZING or RELOCATING
};

// Settings bodies come nested or dotted; these flatten them to "a.b.c" -> value (texts, arrays
// or null) with numbers and booleans turned into texts, as the cluster stores them.
void flatten_settings(const Value& value, const std::string& prefix, std::map<std::string, Value>& out);
// And back to nested objects (flat = false) or dotted keys (flat = true).
Object render_settings(const std::map<std::string, Value>& flat, bool flat_keys);
// Adds a node's roles and attributes to an answer's entry for it, as every node listing shows them.
void put_roles_and_attributes(const Node& node, Object& entry);
Expand parse_expand(std::string_view text);
// Reads {"source-index": {failures, error, no_destination, polls}}; throws std::runtime_error.
std::map<std::string, ReindexOutcome> parse_reindex_outcomes(const Value& value);
Value reindex_outcomes_value(const std::map<std::string, ReindexOutcome>& outcomes);

}  // namespace sim
