// Index settings put on the selected indices chunk by chunk, with a wait after each chunk when
// the action asks for one: the common road of allocation, replicas and index_settings.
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

// One settings request as an action sends it.
struct SettingsRequest {
  Object settings;                // the `settings` argument, as given
  Object extra;                   // further arguments (ignore_unavailable, preserve_existing)
  bool preserve_existing = false; // a setting already present counts as done, whatever its value
  std::string done = "updated";   // for the progress text
  bool log_answer = false;        // the answer at DEBUG "PUT SETTINGS RESPONSE: ..."
};

// Puts the settings on every chunk of `names` through the shared chunk loop (a refusal stops
// the action, a vanished index leaves its chunk, an unclear outcome is settled by reading the
// settings back), waiting after each chunk when `wait` is given. A failed wait ends the action
// before the next chunk is sent; the chunk before it counts as updated.
void put_settings_in_chunks(ClusterClient& client, const std::vector<std::string>& names,
                            const SettingsRequest& request, const std::optional<ChunkWait>& wait,
                            const WaitClock& clock, const Logger& log);

// The names of `names` whose settings, as the cluster reports them (`current`: name -> dotted
// settings), do not yet hold `settings`. Names missing from `current` need nothing.
std::vector<std::string> settings_not_applied(const std::vector<std::string>& names,
                                              const Object& current, const Object& settings,
                                              bool preserve_existing);

}  // namespace sorvak
