/*
 * Builds the cluster_routing action. Its descriptor checks the options without a cluster, and the
 * constructor turns them into the one transient setting through routing_setting. do_action sends
 * that setting and, when wait_for_completion is true, waits through wait_for_it. Any failure of
 * the send or of the wait is handed to report_failure.
 */
#include "sorvak/actions/cluster_routing.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/option_rules.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>


namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_cluster_routing_options(const Options& opts, std::string_view& about) {
  // `about` is set before routing_setting runs, so if that call rejects the options, `about`
  // already names the option in question. It is setting when that is not "enable", else
  // routing_type when that is neither allocation nor rebalance, else value.
  const std::string routing_type = opts.get_string("routing_type", "");
  if (opts.get_string("setting", "") != "enable")
    about = "setting";
  else if (routing_type != "allocation" && routing_type != "rebalance")
    about = "routing_type";
  else
    about = "value";
  routing_setting(opts);
}

}  // namespace

const ActionDescriptor& cluster_routing_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "cluster_routing",
      "Sets the transient cluster setting cluster.routing.ROUTING\\_TYPE.enable to the "
      "given *value*. It takes no filters.",
      "cluster-routing-maintenance.yml",
      ActionInput::client,
      nullptr,
      {
          {o::routing_type(),
           "Whether shard allocation or shard rebalancing is switched."},
          {o::setting(),
           "The one setting this action changes."},
          {o::routing_value(),
           "For allocation one of all, primaries, new_primaries and none; for rebalance one of "
           "all, primaries, replicas and none."},
          {o::wait_for_completion(false),
           "With true the action waits until no shard in the cluster is relocating."},
          {o::wait_interval(3),
           "Seconds between two checks while waiting."},
          {o::max_wait(),
           "Seconds to wait at most before the action fails; -1 waits without end."},
      },
      check_cluster_routing_options};
  return descriptor;
}


// verify_client_object runs through the comma operator before `client` is moved into client_, so
// the check sees the caller's pointer. settings_ is then built from the same options through
// routing_setting, before anything is sent.
ClusterRouting::ClusterRouting(ClientPtr client, const Options& opts, WaitClock clock)
    : client_((verify_client_object(client), std::move(client))),
      settings_(routing_setting(opts)),
      wfc_(cluster_routing_descriptor().flag(opts, "wait_for_completion")),
      wait_interval_(cluster_routing_descriptor().whole(opts, "wait_interval")),
      max_wait_(cluster_routing_descriptor().whole(opts, "max_wait")),
      clock_(std::move(clock)),
      loggit_(get_logger("sorvak.actions.cluster_routing")) {}

void ClusterRouting::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  loggit_->info("DRY-RUN: Update cluster routing transient settings: {}",
                literal(Value(settings_)));
}

void ClusterRouting::do_action() {
  loggit_->info("Updating cluster settings: {}", literal(Value(settings_)));
  try {
    // The setting is sent as transient before the wait starts. If the wait fails, the catch
    // reports that failure while the new setting stays applied.
    client_->cluster().put_settings({{"transient", settings_}});
    if (!wfc_) return;
    loggit_->debug("Waiting for shards to complete routing and/or rebalancing");
    WaitArgs wait;
    wait.action = "cluster_routing";
    wait.wait_interval = wait_interval_;
    wait.max_wait = max_wait_;
    wait_for_it(*client_, wait, clock_);
  } catch (const std::exception& err) {
    report_failure(err);
  }
}

}  // namespace sorvak
