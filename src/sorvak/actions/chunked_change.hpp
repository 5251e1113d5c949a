// The loop most index actions share: send one changing request per request-sized chunk of the
// selected names, in order, and keep count of what was changed, so that a failure part-way
// says what was done and what was not.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sorvak {

// Changes one chunk and gives the names it could not change (empty when all were changed).
using ChunkStep = std::function<std::vector<std::string>(const std::vector<std::string>& chunk)>;

// Runs `step` on each chunk of `names` (chunk_index_list), in order.
// - An error of a step ends the loop at once: later chunks are not sent, and the error becomes
//   FailedExecution through report_failure, its text followed by the progress ("12 of 30
//   selected indices deleted; not deleted: ...").
// - Names a step could not change do not stop the loop; once every chunk had its turn they end
//   the action as FailedExecution naming them, so a partial change is never reported as done.
// `done` is the past tense of the change ("deleted", "closed").
void for_each_chunk(const std::vector<std::string>& names, std::string_view done,
                    const ChunkStep& step);

// The progress text of a change over `names` of which `changed` are done:
// "12 of 30 selected indices deleted; not deleted: ...".
std::string chunk_progress(const std::vector<std::string>& names,
                           const std::unordered_set<std::string>& changed, std::string_view done);

}  // namespace sorvak
