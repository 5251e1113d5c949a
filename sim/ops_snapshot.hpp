// What the snapshot operations share between their files: the failed indices a snapshot
// reports, and the restore and mount operations that the snapshot routes name.
#pragma once

#include "api.hpp"

#include <string>
#include <vector>

namespace sim {

// The indices whose shards failed, as the answers report them: every index of a FAILED
// snapshot, and at least one index of a PARTIAL one (a scenario may name none).
std::vector<std::string> failed_of(const Snapshot& snapshot);

Value snapshot_restore(Call& call);
Value snapshot_mount(Call& call);

}  // namespace sim
