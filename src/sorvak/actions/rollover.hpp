// The rollover action: asks the cluster to roll an alias over to a new index when its
// conditions are met, and reports what the cluster answered. The dry run asks the same
// question with the cluster's own dry-run flag, so it reports the cluster's verdict.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <optional>
#include <string>

namespace sorvak {

// The rollover action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& rollover_descriptor();

class Rollover : public Action {
 public:
  // Reads its options through rollover_descriptor(): `new_index`'s strftime codes are
  // rendered at once. Fails with ConfigurationError for a missing or wrong `conditions` or
  // `extra_settings`, with InvalidValueError when the cluster cannot roll the alias over, and
  // with ActionError when a condition needs a newer cluster than the one connected (both
  // checked here, before any dry run). `dates` is the run's clock, the "now" of `new_index`.
  Rollover(ClientPtr client, const Options& opts, DateClock dates = DateClock());

  void do_dry_run() override;
  void do_action() override;

  // One rollover request; the cluster only evaluates the conditions when `dry_run` is true.
  Value doit(bool dry_run);
  // Reports a rollover answer: rolled over (or would be), or conditions not met.
  void log_result(const Value& result);

 private:
  // The index the alias or data stream writes to now; empty when the cluster names none.
  std::string write_index();

  ClientPtr client_;
  std::string name_;
  Object conditions_;
  std::optional<Object> settings_;
  std::optional<std::string> new_index_;
  Value wait_for_active_shards_;
  Logger loggit_;
  RolloverTarget target_ = RolloverTarget::none;
};

}  // namespace sorvak
