// The delete_indices action: deletes every index left in its list, chunk by chunk, and checks
// after each delete request which of the chunk's indices still exist, trying the survivors
// again, three tries in all.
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
  // Reads `master_timeout` (whole seconds, default 30); anything but a whole number fails with
  // InvalidTypeError.
  DeleteIndices(IndexList& ilo, const Options& opts);

  void do_dry_run() override;
  void do_action() override;

  // True when nothing is left of a chunk after try number `count`; otherwise logs the
  // survivors at ERROR.
  bool _verify_result(const std::vector<std::string>& result, int count);

  IndexList& index_list;
  ClientPtr client;
  std::string master_timeout;  // "30s"

 private:
  void delete_chunk(std::vector<std::string> chunk);
  // The names of `names` that still exist as indices, hidden ones included.
  std::vector<std::string> survivors(const std::vector<std::string>& names);

  Logger loggit;
};

}  // namespace sorvak
