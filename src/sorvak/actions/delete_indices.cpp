#include "sorvak/actions/delete_indices.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace sorvak {

const ActionDescriptor& delete_indices_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "delete_indices",
      "Deletes the selected indices, a chunk of names per request, and checks which are "
      "gone; those still there are tried again, three tries in all. The write index of a "
      "data stream is left out (see DATA STREAMS).",
      "delete-old-logs.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
      },
      check_search_pattern};
  return descriptor;
}

namespace {

// A delete names concrete indices only: never an empty name, a pattern or everything.
void refuse_unsafe_names(const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (n.empty() || n == "_all" || n.front() == '-' ||
        n.find_first_of("*?,") != std::string::npos)
      throw ActionError(
          fmt::format("Refusing to delete {}: not the name of one index", literal(n)));
}

}  // namespace

DeleteIndices::DeleteIndices(IndexList& list, const Options& opts)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      master_timeout_(fmt::format(
          "{}s", opts.whole_number("master_timeout", DEFAULT_MASTER_TIMEOUT))),
      loggit_(get_logger("sorvak.actions.delete_indices")) {
  loggit_->debug("master_timeout value: {}", master_timeout_);
  index_list_.leave_out_write_indices();
}

void DeleteIndices::do_dry_run() {
  check_selection(index_list_.initial_count(), index_list_.indices());
  show_dry_run(index_list_, "delete_indices");
}

void DeleteIndices::do_action() {
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("Deleting {} selected indices: {}", names.size(), listed);
  });
  // Each try sends the delete of every chunk still holding indices, then asks once which of
  // the names it sent are still there (one request over the listing's pattern where that fits),
  // so a run costs about one request per chunk, as a bare list-and-delete would.
  std::vector<std::vector<std::string>> working = chunk_index_list(names);
  std::unordered_set<std::string> deleted;
  deleted.reserve(names.size());
  const ChunkChange change = delete_change();
  for (int count = 1; count <= 3 && !working.empty(); ++count) {
    std::vector<std::string> sent;
    sent.reserve(count == 1 ? names.size() : 0);
    ChunkTally tally;
    try {
      for (const auto& chunk : working) {
        for (const auto& index : chunk) loggit_->info("---deleting index {}", index);
        change_chunk(chunk, change, tally, loggit_);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
      }
    } catch (const std::exception& err) {
      // The failed chunk's own outcome is in the tally (what a read-back confirmed); the
      // chunks before it were answered, and the cluster says what they left.
      deleted.insert(tally.changed.begin(), tally.changed.end());
      report_failure(err, progress_after_failure(names, sent, deleted));
    }
    try {
      working = settle_round(sent, working, deleted, count);
    } catch (const std::exception& err) {
      report_failure(err, chunk_progress(names, deleted, "deleted"));
    }
  }
  if (working.empty()) return;
  for (const auto& left : working)
    loggit_->error("Unable to delete the following indices after 3 attempts: {}", literal(left));
  throw FailedExecution(
      fmt::format("Indices left behind: {}", chunk_progress(names, deleted, "deleted")));
}

ChunkChange DeleteIndices::delete_change() {
  ChunkChange change;
  change.done = "deleted";
  change.vanished_is_done = true;
  change.send = [this](const std::vector<std::string>& names) {
    refuse_unsafe_names(names);
    client_->indices().delete_({{"index", *to_csv(names)}, {"master_timeout", master_timeout_}});
    return std::vector<std::string>{};
  };
  change.still_needed = [this](const std::vector<std::string>& names) {
    return index_list_.existing(names);
  };
  return change;
}

std::string DeleteIndices::progress_after_failure(const std::vector<std::string>& names,
                                                  const std::vector<std::string>& sent,
                                                  std::unordered_set<std::string>& deleted) {
  // What the cluster holds now says best how far the chunks sent got; if even that cannot be
  // learnt, the failure is reported with what was confirmed before.
  try {
    const std::vector<std::string> present = index_list_.existing(sent);
    const std::unordered_set<std::string_view> left(present.begin(), present.end());
    for (const auto& n : sent)
      if (!left.count(n)) deleted.insert(n);
  } catch (const std::exception& err) {
    loggit_->debug("Unable to learn which indices are left: {}", err.what());
  }
  return chunk_progress(names, deleted, "deleted");
}

bool DeleteIndices::_verify_result(const std::vector<std::string>& result, int count) {
  if (result.empty()) {
    loggit_->debug("Successfully deleted all indices on try #{}", count);
    return true;
  }
  loggit_->error("The following indices failed to delete on try #{}:", count);
  for (const auto& index : result) loggit_->error("---{}", index);
  return false;
}

std::vector<std::vector<std::string>> DeleteIndices::settle_round(
    const std::vector<std::string>& sent, const std::vector<std::vector<std::string>>& chunks,
    std::unordered_set<std::string>& deleted, int count) {
  std::vector<std::vector<std::string>> left_over;
  if (sent.empty()) return left_over;
  const std::vector<std::string> present = index_list_.existing(sent);
  const std::unordered_set<std::string_view> left(present.begin(), present.end());
  // Only the chunks sent are judged: `sent` holds them in order, so they are a prefix.
  size_t judged = 0;
  for (const auto& chunk : chunks) {
    if (judged >= sent.size()) break;
    judged += chunk.size();
    std::vector<std::string> remaining;
    for (const auto& n : chunk) {
      if (left.count(n))
        remaining.push_back(n);
      else
        deleted.insert(n);
    }
    if (count == 0) continue;
    if (!_verify_result(remaining, count)) left_over.push_back(std::move(remaining));
  }
  return left_over;
}

}  // namespace sorvak
