#include "sorvak/actions/delete_indices.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>

#include <unordered_set>

namespace sorvak {
namespace {

// Names per request when the cluster refused a chunk as too large.
constexpr size_t kSlice = 10;

// A delete names concrete indices only: never an empty name, a pattern or everything.
void refuse_unsafe_names(const std::vector<std::string>& names) {
  for (const auto& n : names)
    if (n.empty() || n == "_all" || n.front() == '-' ||
        n.find_first_of("*?,") != std::string::npos)
      throw ActionError(
          fmt::format("Refusing to delete {}: not the name of one index", literal(n)));
}

// A failed delete whose effect is unknown: the cluster may have applied it before the answer
// was lost (a time-out, a dropped connection, a gateway error), or a retried request found the
// names already gone (404). The survivor check tells what is left; a refusal (400) is final.
bool outcome_unknown(const std::exception& err) {
  if (const auto* transport = dynamic_cast<const ClusterTransportError*>(&err))
    return !transport->too_large();
  if (dynamic_cast<const ClusterNotFoundError*>(&err)) return true;
  if (const auto* api = dynamic_cast<const ClusterApiError*>(&err))
    return api->status() == 429 || api->status() >= 500;
  return false;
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

void DeleteIndices::do_dry_run() { show_dry_run(index_list_, "delete_indices"); }

void DeleteIndices::do_action() {
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  loggit_->info("Deleting {} selected indices: {}", names.size(), literal(names));
  // Each try sends the delete of every chunk still holding indices, then asks once which of
  // the names it sent are still there (one request over the listing's pattern where that fits),
  // so a run costs about one request per chunk, as a bare list-and-delete would.
  std::vector<std::vector<std::string>> working = chunk_index_list(names);
  std::unordered_set<std::string> deleted;
  deleted.reserve(names.size());
  for (int count = 1; count <= 3 && !working.empty(); ++count) {
    std::vector<std::string> sent;
    sent.reserve(count == 1 ? names.size() : 0);
    try {
      for (const auto& chunk : working) {
        delete_try(chunk, count);
        sent.insert(sent.end(), chunk.begin(), chunk.end());
      }
    } catch (const std::exception& err) {
      // Say what the chunks sent before the failure did; if even that cannot be learnt, the
      // failure is reported with what earlier tries confirmed.
      try {
        settle_round(sent, working, deleted, 0);
      } catch (const std::exception&) {
      }
      report_failure(err, chunk_progress(names, deleted, "deleted"));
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

bool DeleteIndices::_verify_result(const std::vector<std::string>& result, int count) {
  if (result.empty()) {
    loggit_->debug("Successfully deleted all indices on try #{}", count);
    return true;
  }
  loggit_->error("The following indices failed to delete on try #{}:", count);
  for (const auto& index : result) loggit_->error("---{}", index);
  return false;
}

void DeleteIndices::delete_try(const std::vector<std::string>& chunk, int count) {
  for (const auto& index : chunk) loggit_->info("---deleting index {}", index);
  try {
    send_delete(chunk);
  } catch (const std::exception& err) {
    if (!outcome_unknown(err)) throw;
    loggit_->warn("The delete request of try #{} ended without a clear answer ({}); checking "
                  "which indices are still there",
                  count, err.what());
  }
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

void DeleteIndices::send_delete(const std::vector<std::string>& names) {
  refuse_unsafe_names(names);
  try {
    client_->indices().delete_({{"index", *to_csv(names)}, {"master_timeout", master_timeout_}});
  } catch (const ClusterTransportError& err) {
    if (!err.too_large() || names.size() <= 1) throw;
    // Slices of 10, and a slice still refused one name at a time: every step is smaller, so
    // the slicing ends, at the latest with one name refused.
    const size_t slice = names.size() > kSlice ? kSlice : 1;
    loggit_->debug("Delete request too large; sending it in slices of {}", slice);
    for (size_t i = 0; i < names.size(); i += slice)
      send_delete(std::vector<std::string>(names.begin() + i,
                                           names.begin() + std::min(names.size(), i + slice)));
  }
}

}  // namespace sorvak
