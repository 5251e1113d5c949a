// The delete_indices action: deletes every index left in its list, chunk by chunk. Each try
// sends every chunk's delete, then checks with one question which of the names still exist,
// and tries again only the chunks that kept survivors, three tries in all. Indices that
// outlive the third try fail the action once every chunk has had its turn.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"

#include <string>
#include <unordered_set>
#include <vector>

namespace sorvak {

class IndexList;

class DeleteIndices : public Action {
 public:
  // The master-node time-out of every delete request; the action file has no option for it.
  static constexpr int64_t DEFAULT_MASTER_TIMEOUT = 30;

  // Reads `master_timeout` (whole seconds, default 30); anything but a whole number fails with
  // InvalidTypeError.
  DeleteIndices(IndexList& list, const Options& opts);

  void do_dry_run() override;
  void do_action() override;

  // True when nothing is left of a chunk after try number `count`; otherwise logs the
  // survivors at ERROR.
  bool _verify_result(const std::vector<std::string>& result, int count);

 private:
  // Try number `count` at one chunk: logs its names and sends its delete; a delete whose
  // outcome is unknown is left to the survivor check, any other failure is thrown.
  void delete_try(const std::vector<std::string>& chunk, int count);
  // After a try: which of `sent` (the names of the first chunks of `chunks`, in order) are
  // still there. Adds the gone ones to `deleted`, logs each judged chunk's outcome for try
  // `count` (nothing when `count` is 0) and gives the survivors, a chunk each.
  std::vector<std::vector<std::string>> settle_round(
      const std::vector<std::string>& sent, const std::vector<std::vector<std::string>>& chunks,
      std::unordered_set<std::string>& deleted, int count);
  // One delete request for `names`, in slices when the request is refused as too large.
  void send_delete(const std::vector<std::string>& names);

  IndexList& index_list_;
  ClientPtr client_;
  std::string master_timeout_;  // "30s"
  Logger loggit_;
};

}  // namespace sorvak
