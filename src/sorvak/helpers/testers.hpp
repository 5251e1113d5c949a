// Yes/no questions about index settings and the cluster, and the guards that constructors use
// against being handed no object at all.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"

#include <string_view>

namespace sorvak {

class IndexList;
class SnapshotList;

// `lifecycle.name` is present in the index-level settings.
bool has_lifecycle_name(const Object& idx_settings);

// Whether the index is a partially mounted searchable snapshot; settings without
// `store.snapshot` fail with SearchableSnapshotException.
bool is_idx_partial(const Object& idx_settings);

// Whether the write index of the alias is managed by a lifecycle policy; for a data stream,
// whether the stream names one.
bool ilm_policy_check(ClusterClient& client, std::string_view alias);

// Whether the repository exists; an empty name fails with MissingArgument. Cluster failures
// give false.
bool repository_exists(ClusterClient& client, std::string_view repository);

// What a rollover target names: an alias the cluster can roll over, a data stream (which has
// a write index by definition), or neither.
enum class RolloverTarget { none, alias, data_stream };
RolloverTarget rollover_target(ClusterClient& client, std::string_view name);

// Whether the cluster's rollover can be applied to the alias (or data stream).
bool rollable_alias(ClusterClient& client, std::string_view alias);

// Whether a snapshot is running; failures become FailedExecution.
bool snapshot_running(ClusterClient& client);

// Fails with RepositoryException unless every node can reach the repository.
void verify_repository(ClusterClient& client, std::string_view repository);

// Fail with InvalidTypeError (logged at ERROR) when handed no object.
void verify_client_object(const ClientPtr& client);
void verify_client_object(const ClusterClient* client);
void verify_index_list(const IndexList* index_list);
void verify_snapshot_list(const SnapshotList* snapshot_list);

}  // namespace sorvak
