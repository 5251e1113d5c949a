// The delete_indices action: deletes every index left in its list, chunk by chunk, and checks
// after each delete request which of the chunk's indices still exist, trying the survivors
// again, three tries in all. Indices that outlive the third try fail the action once every
// chunk has had its turn.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"

#include <string>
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
  // Three tries at one chunk; gives the names still there after the last.
  std::vector<std::string> delete_chunk(const std::vector<std::string>& chunk);
  // One delete request for `names`, in slices when the request is refused as too large.
  void send_delete(const std::vector<std::string>& names);

  IndexList& index_list_;
  ClientPtr client_;
  std::string master_timeout_;  // "30s"
  Logger loggit_;
};

}  // namespace sorvak
