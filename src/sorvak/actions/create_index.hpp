// The create_index action: creates one index, whose name may carry strftime codes (rendered
// here) or cluster date math (rendered by the cluster), with optional aliases, mappings and
// settings. "Already exists" can be taken as success.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <string>

namespace sorvak {

// The create_index action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& create_index_descriptor();

class CreateIndex : public Action {
 public:
  // Reads its options through create_index_descriptor(): the name is rendered at once, and of
  // `extra_settings` only `aliases`, `mappings` and `settings` are sent. No name fails with
  // ConfigurationError. `dates` is the run's clock, the "now" of the name.
  CreateIndex(ClientPtr client, const Options& opts, DateClock dates = DateClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  ClientPtr client_;
  std::string name_;
  bool ignore_existing_;
  Object extra_settings_;
  Object body_;  // the creation parts present in extra_settings
  Logger loggit_;
};

}  // namespace sorvak
