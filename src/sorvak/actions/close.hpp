// The close action: closes every open index left in its list, chunk by chunk. Before each
// chunk's close it can take every alias off the chunk's indices, and unless told not to it
// flushes them, so that nothing written shortly before is replayed from the translog when the
// index is opened again.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <string>
#include <vector>

namespace sorvak {

// The close action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& close_descriptor();

class IndexList;

class Close : public Action {
 public:
  // Reads its options through close_descriptor().
  Close(IndexList& list, const Options& opts);

  void do_dry_run() override;
  void do_action() override;

 private:
  // Aliases off (when asked), flush (unless skipped), close; gives the names the cluster
  // reported as not closed.
  std::vector<std::string> close_chunk(const std::vector<std::string>& chunk);
  // One alias removal for `chunk`; "there were none" is only a warning.
  void delete_aliases_of(const std::vector<std::string>& chunk);

  IndexList& index_list_;
  ClientPtr client_;
  bool delete_aliases_;
  bool skip_flush_;
  Logger loggit_;
};

}  // namespace sorvak
