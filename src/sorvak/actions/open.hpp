// The open action: opens every index left in its list, chunk by chunk. Indices that are open
// already are sent with the rest; opening them again changes nothing.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/validators/action_descriptor.hpp"

namespace sorvak {

// The open action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& open_descriptor();

class IndexList;

class Open : public Action {
 public:
  // The action takes no option of its own.
  Open(IndexList& list, const Options& opts);

  void do_dry_run() override;
  void do_action() override;

 private:
  IndexList& index_list_;
  ClientPtr client_;
  Logger loggit_;
};

}  // namespace sorvak
