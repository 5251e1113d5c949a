// The records of the simulated cluster's state: nodes, indices with their shard copies,
// snapshots, data streams, repositories and tasks, and the scenario's rules for long
// operations. The Cluster (cluster.hpp) holds them and changes them.
#pragma once

#include "sorvak/core/value.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sim {

using sorvak::Array;
using sorvak::Object;
using sorvak::Value;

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

}  // namespace sim
