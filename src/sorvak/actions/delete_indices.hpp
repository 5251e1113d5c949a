// The delete_indices action: deletes every index left in its list, chunk by chunk. Each try
// sends every chunk's delete, then checks with one question which of the names still exist,
// and tries again only the chunks that kept survivors, three tries in all. Indices that
// outlive the third try fail the action once every chunk has had its turn. Each request goes
// through the shared chunk loop: a refusal ends the action before the next chunk, a vanished
// index counts as deleted, and an unclear answer is settled by asking what still exists.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace sorvak {

// The delete_indices action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& delete_indices_descriptor();

class IndexList;

class DeleteIndices : public Action {
 public:
  // The master-node time-out of every delete request; the action file has no option for it.
  static constexpr int64_t DEFAULT_MASTER_TIMEOUT = 30;

  // Reads its options through delete_indices_descriptor(); a `master_timeout` that is not a
  // whole number of seconds fails with InvalidTypeError.
  DeleteIndices(IndexList& list, const Options& opts);

  void do_dry_run() override;
  void do_action() override;

  // True when nothing is left of a chunk after try number `count`; otherwise logs the
  // survivors at ERROR.
  bool _verify_result(const std::vector<std::string>& result, int count);

 private:
  // How a delete goes through the shared chunk loop: refusals end the action, a vanished index
  // counts as deleted, an unclear answer is settled by asking which names still exist.
  ChunkChange delete_change();
  // The progress text after a failure, from what the cluster holds now of the names `sent`.
  std::string progress_after_failure(const std::vector<std::string>& names,
                                     const std::vector<std::string>& sent,
                                     std::unordered_set<std::string>& deleted);
  // After a try: which of `sent` (the names of the first chunks of `chunks`, in order) are
  // still there. Adds the gone ones to `deleted`, logs each judged chunk's outcome for try
  // `count` (nothing when `count` is 0) and gives the survivors, a chunk each.
  std::vector<std::vector<std::string>> settle_round(
      const std::vector<std::string>& sent, const std::vector<std::vector<std::string>>& chunks,
      std::unordered_set<std::string>& deleted, int count);
  IndexList& index_list_;
  ClientPtr client_;
  std::string master_timeout_;  // "30s"
  Logger loggit_;
};

}  // namespace sorvak
