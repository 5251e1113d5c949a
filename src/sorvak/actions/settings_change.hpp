// Index settings put on the selected indices chunk by chunk, with a wait after each chunk when
// the action asks for one: the common road of allocation and replicas.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/helpers/waiters.hpp"

#include <optional>
#include <string>
#include <vector>

namespace sorvak {

// What to wait for after each chunk, and the DEBUG line said before each wait ("{}" is the
// chunk's names).
struct ChunkWait {
  WaitArgs args;
  std::string line;
};

// Puts `settings` on every chunk of `names` (in slices when a chunk is refused as too large),
// waiting after each chunk when `wait` is given. A chunk whose settings were put counts as
// updated even when the wait after it fails; that failure ends the action before the next
// chunk is sent, as FailedExecution saying how far it got.
void put_settings_in_chunks(ClusterClient& client, const std::vector<std::string>& names,
                            const Object& settings, const std::optional<ChunkWait>& wait,
                            const WaitClock& clock, const Logger& log);

}  // namespace sorvak
