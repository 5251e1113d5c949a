// The cluster client: every read from and change to the cluster goes through one of these.
// Operations are named as "family.name" ("indices.get_settings"), take named arguments as a
// mapping and return the parsed answer. HEAD operations answer true or false.
//
// The HTTP implementation lives in http_client.hpp; tests hand lists and actions an
// in-process fake that implements `perform`.
#pragma once

#include "sorvak/core/value.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

class ClusterClient {
 public:
  virtual ~ClusterClient() = default;

  // Sends one operation with named arguments. A null argument is left out; a sequence is
  // comma-joined. Throws the cluster client's error kinds.
  virtual Value perform(std::string_view operation, const Object& args) = 0;

  // Reads the body of a successful answer in its own way; false when it cannot take it.
  using BodyReader = std::function<bool(std::string_view body)>;
  // Sends one operation like `perform`, but hands the body of a successful answer to `read`
  // first, so that a large answer need not become a whole document: nullopt when `read` took
  // it. When it did not, the answer is parsed as `perform` parses it (and fails as `perform`
  // fails) and returned, for the caller to read the usual way. Failed answers fail as they do
  // with `perform`. This default serialises what `perform` returns.
  virtual std::optional<Value> perform_read(std::string_view operation, const Object& args,
                                            const BodyReader& read);

#define SORVAK_OP(method, op) \
  Value method(const Object& args = {}) { return client.perform(op, args); }
#define SORVAK_HEAD(method, op) \
  bool method(const Object& args = {}) { return client.perform(op, args).as_bool(); }

  struct Cat {
    ClusterClient& client;
    SORVAK_OP(indices, "cat.indices")
  };
  struct Cluster {
    ClusterClient& client;
    SORVAK_OP(health, "cluster.health")
    SORVAK_OP(state, "cluster.state")
    SORVAK_OP(put_settings, "cluster.put_settings")
  };
  struct Indices {
    ClusterClient& client;
    SORVAK_OP(close, "indices.close")
    SORVAK_OP(create, "indices.create")
    SORVAK_OP(delete_, "indices.delete")
    SORVAK_OP(delete_alias, "indices.delete_alias")
    SORVAK_HEAD(exists, "indices.exists")
    SORVAK_HEAD(exists_alias, "indices.exists_alias")
    SORVAK_OP(flush, "indices.flush")
    SORVAK_OP(forcemerge, "indices.forcemerge")
    SORVAK_OP(get, "indices.get")
    SORVAK_OP(get_alias, "indices.get_alias")
    SORVAK_OP(get_data_stream, "indices.get_data_stream")
    SORVAK_OP(get_settings, "indices.get_settings")
    SORVAK_OP(open, "indices.open")
    SORVAK_OP(put_settings, "indices.put_settings")
    SORVAK_OP(recovery, "indices.recovery")
    SORVAK_OP(rollover, "indices.rollover")
    SORVAK_OP(segments, "indices.segments")
    SORVAK_OP(shrink, "indices.shrink")
    SORVAK_OP(stats, "indices.stats")
    SORVAK_OP(update_aliases, "indices.update_aliases")
  };
  struct Nodes {
    ClusterClient& client;
    SORVAK_OP(info, "nodes.info")
    SORVAK_OP(stats, "nodes.stats")
  };
  struct Snapshot {
    ClusterClient& client;
    SORVAK_OP(create, "snapshot.create")
    SORVAK_OP(create_repository, "snapshot.create_repository")
    SORVAK_OP(delete_, "snapshot.delete")
    SORVAK_OP(delete_repository, "snapshot.delete_repository")
    SORVAK_OP(get, "snapshot.get")
    SORVAK_OP(get_repository, "snapshot.get_repository")
    SORVAK_OP(restore, "snapshot.restore")
    SORVAK_OP(status, "snapshot.status")
    SORVAK_OP(verify_repository, "snapshot.verify_repository")
  };
  struct Tasks {
    ClusterClient& client;
    SORVAK_OP(get, "tasks.get")
  };
  struct SearchableSnapshots {
    ClusterClient& client;
    SORVAK_OP(mount, "searchable_snapshots.mount")
  };
#undef SORVAK_OP
#undef SORVAK_HEAD

  Cat cat() { return {*this}; }
  Cluster cluster() { return {*this}; }
  Indices indices() { return {*this}; }
  Nodes nodes() { return {*this}; }
  Snapshot snapshot() { return {*this}; }
  Tasks tasks() { return {*this}; }
  SearchableSnapshots searchable_snapshots() { return {*this}; }

  Value reindex(const Object& args = {}) { return perform("reindex", args); }
  Value search(const Object& args = {}) { return perform("search", args); }
  Value info(const Object& args = {}) { return perform("info", args); }
};

using ClientPtr = std::shared_ptr<ClusterClient>;

// Warnings the client emits; each can be switched off for the rest of the process.
enum class ClientWarning {
  ClusterWarning,         // a warning header in an answer
  ClusterPreviewWarning,  // an operation that is not yet generally available
};
void silence_warning(ClientWarning kind);
bool warning_enabled(ClientWarning kind);

}  // namespace sorvak
