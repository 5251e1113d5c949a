// The state of the simulated cluster: nodes, indices with their shard copies, aliases,
// repositories and snapshots, tasks and cluster settings, plus the rules that change it
// (allocation, relocation, recovery). Handlers hold the cluster's lock while they use it.
#pragma once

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

struct Node {
  std::string id;
  std::string name;
  std::vector<std::string> roles;
  std::map<std::string, std::string> attributes;
  std::string host = "127.0.0.1";
  std::string version;  // empty: the cluster's version
  int64_t total_bytes = 107374182400;
  int64_t free_bytes = 53687091200;
  int64_t available_bytes = 53687091200;

  bool has_role(std::string_view role) const;
  bool is_data() const;
  // Bytes of the shared cache that partially mounted indices live in; -1 is the cluster's
  // default, a cache on frozen-tier nodes only.
  int64_t shared_cache_bytes = -1;
  bool has_shared_cache() const {
    return shared_cache_bytes < 0 ? has_role("data_frozen") : shared_cache_bytes > 0;
  }
};

enum class CopyState { Unassigned, Initializing, Started, Relocating };
const char* copy_state_name(CopyState state);

struct ShardCopy {
  bool primary = false;
  CopyState state = CopyState::Unassigned;
  int node = -1;        // position in Cluster::nodes
  int target = -1;      // relocation target while RELOCATING
  int countdown = 0;    // health polls until an INITIALIZING/RELOCATING copy settles
  int segments = 1;
};

// A restore (or other) recovery whose stages advance on each recovery poll.
struct Recovery {
  std::string type = "SNAPSHOT";
  std::string repository, snapshot, source_index;
  int64_t start_ms = 0;
  int polls_done = 0;
  int polls_needed = 2;
  int empty_polls = 0;  // recovery polls that find no record yet (the answer leaves it out)
};

using DateRange = std::optional<std::pair<int64_t, int64_t>>;  // min, max ms; nullopt: no data

struct Index {
  std::string name, uuid, provided_name;
  bool open = true;
  int64_t created_ms = 0;
  int shards = 1, replicas = 1;
  int64_t docs = 0, deleted_docs = 0, pri_bytes = 0;
  int segments = 1;  // per shard copy when first placed
  std::map<std::string, Value> settings;  // flat "index.*" keys besides the computed ones
  Object mappings;
  std::map<std::string, Object> aliases;
  std::map<std::string, DateRange> date_fields;
  std::vector<std::vector<ShardCopy>> routing;  // per shard: primary first
  std::optional<Recovery> recovery;
  std::string version_created;

  size_t slot = 0;
  uint64_t mark = 0;

  std::string setting(std::string_view key) const;  // "" when unset
  bool hidden() const { return setting("index.hidden") == "true"; }
  bool write_blocked() const { return setting("index.blocks.write") == "true"; }
  int64_t total_bytes() const;
  int64_t total_docs() const;
  int assigned_copies() const;
  std::string health() const;  // green, yellow, red
  // Still recovering from a snapshot (a restore or mount whose recovery is not DONE).
  bool recovering() const;
  // The state the cluster shows for a copy: while the index recovers from a snapshot its
  // placed copies are INITIALIZING, whatever placement they already have.
  CopyState reported_state(const ShardCopy& copy) const;
  // Takes over what another index holds (settings, mappings, documents, sizes, shard and
  // replica counts, segments): a restore or a shrink builds its new index from one.
  void take_contents(const Index& from);
};

struct Snapshot {
  std::string name, uuid, repository;
  std::vector<std::string> data_streams;
  std::string state = "SUCCESS";
  std::string final_state = "SUCCESS";
  int polls_left = 0;
  std::vector<std::string> indices;
  std::map<std::string, std::shared_ptr<const Index>> images;  // metadata as taken
  std::vector<std::string> failed_indices;
  int64_t start_ms = 0, end_ms = 0;
  bool include_global_state = false;
  Object metadata;
  std::string version;
  int shards_total() const;
  int shards_failed() const;
};

// A data stream: a name in front of hidden backing indices, oldest first; the last one takes
// the writes. `generation` only grows, so deleting old backing indices leaves gaps.
struct DataStream {
  std::string name;
  std::vector<std::string> indices;
  int64_t generation = 0;
  std::string timestamp_field = "@timestamp";
  std::string template_name;
  std::string ilm_policy;  // empty: none
  bool hidden = false, system = false;
  // What a new generation's backing index starts with.
  int shards = 1, replicas = 1;
  std::map<std::string, Value> settings;

  const std::string& write_index() const;
};

// `.ds-<stream>-<yyyy.MM.dd>-<generation>`; clusters before 7.11 leave the date out.
std::string backing_index_name(const Cluster& cluster, const std::string& stream, int64_t generation,
                               int64_t created_ms);

struct Repository {
  std::string name, type;
  std::map<std::string, std::string> settings;
  bool verify_fails = false;
  std::vector<Snapshot> snapshots;
  Snapshot* find(std::string_view snapshot);
  void erase(const std::set<std::string>& names);
};

struct Task {
  std::string node;
  int64_t id = 0;
  std::string action, description;
  int64_t start_ms = 0;
  int polls_left = 0;
  bool completed = false;
  Object status;
  Value response;  // object when completed without error
  Value error;     // object when the task failed
  Object headers;
  std::function<void()> on_complete;  // applies the task's effect when it completes
};

// Repositories made through the API whose verification fails: by name (wildcards allowed) or
// by their location or url setting.
struct VerifyFailRule {
  std::string name, location;
};

// How a reindex reading a given source index ends, in place of the cluster-wide defaults.
struct ReindexOutcome {
  int failures = 0;             // document failures listed in the response
  Value error;                  // a top-level task error (the task ends failed, nothing written)
  bool no_destination = false;  // the task completes but the destination is never created
  int polls = -1;               // tasks.get polls before completion; -1: behaviour.task_polls
};

// Poll counts and defaults that make long operations observable.
struct Behaviour {
  int snapshot_polls = 2;
  std::string snapshot_final_state = "SUCCESS";
  // Final states by "repository" or "repository/snapshot-pattern" (wildcards allowed); the
  // most specific entry wins over the global one.
  std::map<std::string, std::string> snapshot_final_states;
  int task_polls = 2;
  int recovery_polls = 2;
  int recovery_empty_polls = 0;  // polls a new restore is missing from the recovery answer
  int relocation_polls = 2;
  size_t line_limit = 4096;
  std::string line_limit_mode = "cluster";  // cluster (400), proxy (413), proxy414 (414)
  int latency_ms = 0;
  std::vector<std::string> reindex_whitelist = {"127.0.0.1:*", "localhost:*"};
  std::vector<std::string> path_repo;
  std::vector<VerifyFailRule> verify_fails;
};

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
