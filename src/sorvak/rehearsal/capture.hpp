// Capturing a live cluster's metadata as a simulator scenario: what Sorvak's filters and
// actions look at (indices with their settings, aliases, sizes and segment counts, nodes,
// cluster settings, repositories and their snapshots, the version), read with GET requests
// in chunks of names, and nothing else: no documents, and no setting whose name says it holds
// a secret. The minimum and maximum of date fields that the operator names (or that an action
// file's field_stats filters read) come from one search per index, which reads too.
//
// `ivantrel-sim capture` is this, linked into the simulator's binary: the simulator itself
// knows only `core`, the capture connects through Sorvak's own client builder.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

struct Capture {
  Value scenario;
  size_t indices = 0, snapshots = 0;
  size_t secrets_left_out = 0;  // repository and cluster settings not written
};

// Whether a setting's name says it holds a secret (keys, passwords, tokens, credentials).
bool secret_setting(std::string_view name);

// Reads the cluster through `client`; for each of `date_fields`, also the minimum and maximum
// per open index (one search per index that holds documents), as the scenario's
// `timestamps`. Fails with the client's error kinds.
Capture capture_cluster(ClusterClient& client, const std::vector<std::string>& date_fields = {});

// The fields that the age and period filters with source field_stats of an action file read,
// in the order they first appear. The file is validated as a run would validate it.
std::vector<std::string> field_stats_fields(const std::string& action_file);

// `ivantrel-sim capture [connection options] --output FILE`: Sorvak's configuration file and
// connection options, then the scenario written to FILE and one closing line. Exit status 0,
// 1 when the cluster cannot be read or the file written, 2 for a bad command line.
int capture_main(int argc, const char* const* argv);

}  // namespace sorvak
