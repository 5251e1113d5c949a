// The loop every chunked action shares: send one changing request per request-sized chunk of
// the selected names, in order, and decide after each answer whether the next chunk may go.
//
// - A refusal (an error answer the transport does not resend, or still gets after its
//   resends: 4xx other than 404 and 413, 500, 503, 429 past the budget, a per-index refusal
//   inside a success) ends the action at once; later chunks are never sent.
// - 413: the chunk is sent again in slices of ten, and a slice still refused one name at a
//   time.
// - 404 naming one of the chunk's names: that name vanished since the listing; it leaves the
//   chunk and the rest is sent again. A missing index the answer does not name is settled as
//   an unclear outcome.
// - An unclear outcome (a time-out, a dropped connection, 502 or 504 after the resends): the
//   cluster is asked which of the chunk's names still need the change. When none does, the
//   chunk took effect and the loop goes on; otherwise the action fails as for a refusal. The
//   next chunk is never sent before this is settled.
#pragma once

#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace sorvak {

using Names = std::vector<std::string>;

// What one chunked action tells the loop.
struct ChunkChange {
  std::string items = "indices";  // what the names are, for the progress text
  std::string done;               // the change in the past tense: "deleted", "closed"
  // Sends the change for `names` (a chunk, a slice of one, or what is left of it after a name
  // vanished) and gives the names the answer itself reports as not changed.
  std::function<Names(const Names& names)> send;
  // After an unclear outcome: which of `names` still need the change, as the cluster reports
  // it now. A name that no longer exists needs nothing.
  std::function<Names(const Names& names)> still_needed;
  // The name of `names` that a not-found answer reports as gone, or empty text when the answer
  // is about something else. Unset: an index_not_found_exception naming one of them.
  std::function<std::string(const ClusterNotFoundError& err, const Names& names)> vanished;
  // Runs once a chunk took effect (a wait, a pause); its failure ends the action.
  std::function<void(const Names& chunk)> after;
  // Whether a name that vanished reached the change's goal (an index gone is as good as
  // deleted); otherwise it is counted apart.
  bool vanished_is_done = false;
};

// What the loop learnt so far, for the progress text of a failure.
struct ChunkTally {
  std::unordered_set<std::string> changed;
  Names vanished;
};

// One chunk through the rules above; adds what took effect to `tally` and throws the first
// refusal (or the error of an unclear outcome the cluster did not confirm) unwrapped.
void change_chunk(const Names& chunk, const ChunkChange& change, ChunkTally& tally,
                  const Logger& log);

// Every chunk of `chunks`, in order, through change_chunk and `after`. The first failure
// becomes FailedExecution through report_failure, its text followed by the progress over
// `names` ("12 of 30 selected indices closed; not closed: ...").
void change_in_chunks(const Names& names, const std::vector<Names>& chunks,
                      const ChunkChange& change, const Logger& log);

// change_in_chunks over the request-sized chunks of `names` (chunk_index_list).
void for_each_chunk(const Names& names, const ChunkChange& change, const Logger& log);

// The progress text of a change over `names` of which `changed` are done and `vanished` are
// gone: "12 of 30 selected indices closed; 1 vanished; not closed: ...".
std::string chunk_progress(const Names& names, const std::unordered_set<std::string>& changed,
                           std::string_view done, std::string_view items = "indices",
                           const Names& vanished = {});

// Whether the cluster (or a proxy) refused a request as too large (413/414, a line too long).
bool refused_as_too_large(const std::exception& err);
// The slices a chunk refused as too large is sent again in: ten names each, or one each when
// the chunk holds ten or fewer, so every slice is smaller than what was refused and the
// slicing ends, at the latest with one name refused.
std::vector<Names> refused_slices(const Names& chunk);

// The index an index_not_found_exception names when it is one of `names`, else empty text.
std::string vanished_index(const ClusterNotFoundError& err, const Names& names);

}  // namespace sorvak
