// Data streams as the cluster reports them: which stream a backing index belongs to, and which
// backing index takes the stream's writes (the newest, which the cluster refuses to delete or
// close).
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

struct DataStream {
  std::string name;
  std::vector<std::string> indices;  // backing indices, oldest first
  std::optional<std::string> ilm_policy;

  // The newest backing index; empty for a stream the answer gave without any.
  std::string write_index() const { return indices.empty() ? std::string() : indices.back(); }
};

// Whether `index` is named like a backing index (".ds-..."). Only the cluster's answer says
// whether it is one.
bool backing_index_name(std::string_view index);

// The stream a backing index name carries: ".ds-<stream>-<yyyy.MM.dd>-<generation>", or
// ".ds-<stream>-<generation>" from clusters before dates entered the name. nullopt for any
// other name.
std::optional<std::string> stream_in_name(std::string_view index);

// Whether a refusal says the cluster has no data streams at all (no such endpoint: a version
// from before them), rather than that something went wrong.
bool no_data_streams_here(const ClusterApiError& err);

// The streams of one indices.get_data_stream answer. Fails with MissingKeyError when the
// answer lacks `data_streams` or a stream its name.
std::vector<DataStream> parse_data_streams(const Value& answer);

// The data stream called `name`; nullopt when there is none (or the cluster has no data
// streams at all).
std::optional<DataStream> get_data_stream(ClusterClient& client, std::string_view name);

// The data streams the backing-index names of `names` may belong to, in one request: over the
// stream names those carry when they fit in a request line, over every stream otherwise, and
// again over every stream when one of the carried names is no stream (the cluster refuses the
// whole list then). No request when no name looks like a backing index.
std::vector<DataStream> data_streams_of(ClusterClient& client,
                                        const std::vector<std::string>& names);

}  // namespace sorvak
