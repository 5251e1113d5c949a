// Capturing a live cluster's metadata as a simulator scenario: what Sorvak's filters and
// actions look at (indices with their settings, aliases, sizes and segment counts, nodes,
// cluster settings, repositories and their snapshots, the version), read with GET requests
// only, in chunks of names, and nothing else: no documents, and no setting whose name says it
// holds a secret.
//
// `ivantrel-sim capture` is this, linked into the simulator's binary: the simulator itself
// knows only `core`, the capture connects through Sorvak's own client builder.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/value.hpp"

#include <cstddef>
#include <string_view>

namespace sorvak {

struct Capture {
  Value scenario;
  size_t indices = 0, snapshots = 0;
  size_t secrets_left_out = 0;  // repository and cluster settings not written
};

// Whether a setting's name says it holds a secret (keys, passwords, tokens, credentials).
bool secret_setting(std::string_view name);

// Reads the cluster through `client`. Fails with the client's error kinds.
Capture capture_cluster(ClusterClient& client);

// `ivantrel-sim capture [connection options] --output FILE`: Sorvak's configuration file and
// connection options, then the scenario written to FILE and one closing line. Exit status 0,
// 1 when the cluster cannot be read or the file written, 2 for a bad command line.
int capture_main(int argc, const char* const* argv);

}  // namespace sorvak
