#include "sorvak/actions/chunked_change.hpp"

#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {
namespace {

// Names per request when the cluster refused a chunk as too large.
constexpr size_t kSlice = 10;

// An answer that leaves open whether the change was made: the request may have been carried
// out before the answer was lost (a time-out, a dropped connection) or behind a gateway that
// gave up waiting (502, 504).
bool outcome_unknown(const std::exception& err) {
  if (const auto* transport = dynamic_cast<const ClusterTransportError*>(&err))
    return !transport->too_large();
  if (const auto* api = dynamic_cast<const ClusterApiError*>(&err))
    return api->status() == 502 || api->status() == 504;
  return false;
}


Names without(const Names& names, const Names& taken) {
  const std::unordered_set<std::string_view> gone(taken.begin(), taken.end());
  Names out;
  for (const auto& n : names)
    if (!gone.count(n)) out.push_back(n);
  return out;
}

void count_changed(ChunkTally& tally, const Names& names) {
  for (const auto& n : names) tally.changed.insert(n);
}

// After an unclear outcome: counts what the cluster confirms and tells whether the whole of
// `names` took effect. A read-back that fails leaves the outcome unclear, which is no success.
bool settle_unclear(const Names& names, const std::exception& unclear, const ChunkChange& change,
                    ChunkTally& tally, const Logger& log) {
  log->warn("The request over {} {} ended without a clear answer ({}); asking the cluster which "
            "still need it",
            names.size(), change.items, unclear.what());
  Names needed;
  try {
    needed = change.still_needed(names);
  } catch (const std::exception& err) {
    log->error("Unable to learn whether the change was made: {}", err.what());
    return false;
  }
  count_changed(tally, without(names, needed));
  if (needed.empty()) {
    log->info("The cluster reports all {} {} {}; going on", names.size(), change.items,
              change.done);
    return true;
  }
  log->error("The cluster reports {} of {} {} not {}: {}", needed.size(), names.size(),
             change.items, change.done, name_summary(needed));
  return false;
}

}  // namespace

std::string vanished_index(const ClusterNotFoundError& err, const Names& names) {
  if (err.error() != "index_not_found_exception") return {};
  const Value* index = find_path(err.body(), {"error", "index"});
  if (!index || !index->is_string()) return {};
  const std::string name(index->get_string());
  return std::find(names.begin(), names.end(), name) != names.end() ? name : std::string();
}

std::string chunk_progress(const Names& names, const std::unordered_set<std::string>& changed,
                           std::string_view done, std::string_view items, const Names& vanished) {
  // Vanished names are neither changed nor still waiting for the change.
  const Names waiting = without(names, vanished);
  Names unchanged;
  for (const auto& n : waiting)
    if (!changed.count(n)) unchanged.push_back(n);
  const std::string gone =
      vanished.empty() ? std::string() : fmt::format("; {} vanished", vanished.size());
  return fmt::format("{} of {} selected {} {}{}; not {}: {}", changed.size(), names.size(), items,
                     done, gone, done, name_summary(unchanged));
}

void change_chunk(const Names& chunk, const ChunkChange& change, ChunkTally& tally,
                  const Logger& log) {
  Names left = chunk;
  while (!left.empty()) {
    try {
      const Names refused = change.send(left);
      count_changed(tally, without(left, refused));
      if (refused.empty()) return;
      throw FailedExecution(fmt::format("The cluster refused to change these {}: {}",
                                        change.items, name_summary(refused)));
    } catch (const ClusterNotFoundError& err) {
      const std::string gone =
          change.vanished ? change.vanished(err, left) : vanished_index(err, left);
      if (gone.empty()) {
        // A missing index the answer does not name: which of the chunk is gone, and whether
        // the rest was changed, only the cluster can say.
        if (err.error() == "index_not_found_exception" && change.still_needed &&
            settle_unclear(left, err, change, tally, log))
          return;
        throw;
      }
      log->warn("{} {} vanished since the listing; sending the rest of its chunk again",
                change.items == "snapshots" ? "Snapshot" : "Index", gone);
      left.erase(std::find(left.begin(), left.end(), gone));
      if (change.vanished_is_done)
        tally.changed.insert(gone);
      else
        tally.vanished.push_back(gone);
    } catch (const std::exception& err) {
      if (refused_as_too_large(err) && left.size() > 1) {
        const auto slices = refused_slices(left);
        log->debug("Request too large; sending it in slices of {}", slices.front().size());
        for (const auto& slice : slices) change_chunk(slice, change, tally, log);
        return;
      }
      if (!outcome_unknown(err) || !change.still_needed) throw;
      if (!settle_unclear(left, err, change, tally, log)) throw;
      return;
    }
  }
}

bool refused_as_too_large(const std::exception& err) {
  const auto* transport = dynamic_cast<const ClusterTransportError*>(&err);
  return transport && transport->too_large();
}

std::vector<Names> refused_slices(const Names& chunk) {
  const size_t slice = chunk.size() > kSlice ? kSlice : 1;
  std::vector<Names> slices;
  for (size_t i = 0; i < chunk.size(); i += slice) {
    const size_t end = std::min(chunk.size(), i + slice);
    slices.emplace_back(chunk.begin() + static_cast<std::ptrdiff_t>(i),
                        chunk.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return slices;
}

void change_in_chunks(const Names& names, const std::vector<Names>& chunks,
                      const ChunkChange& change, const Logger& log) {
  if (names.empty()) return;
  ChunkTally tally;
  tally.changed.reserve(names.size());
  try {
    for (const auto& chunk : chunks) {
      change_chunk(chunk, change, tally, log);
      if (change.after) change.after(chunk);
    }
  } catch (const std::exception& err) {
    report_failure(err,
                   chunk_progress(names, tally.changed, change.done, change.items, tally.vanished));
  }
}

void for_each_chunk(const Names& names, const ChunkChange& change, const Logger& log) {
  change_in_chunks(names, chunk_index_list(names), change, log);
}

}  // namespace sorvak
