#include "sorvak/actions/replicas.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/actions/sliced_change.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

// The wait after the last chunk failed: everything was updated, not everything settled.
[[noreturn]] void settle_failure(const std::exception_ptr& unsettled, size_t count) {
  try {
    std::rethrow_exception(unsettled);
  } catch (const std::exception& err) {
    report_failure(err, fmt::format("{} of {} selected indices updated; the wait after the last "
                                    "chunk did not complete",
                                    count, count));
  }
}

}  // namespace

Replicas::Replicas(IndexList& list, const Options& opts, WaitClock clock)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      count_(opts.required_int("count", "Missing value for \"count\"")),
      wfc_(opts.get_bool("wait_for_completion", false)),
      wait_interval_(opts.get_int("wait_interval", 9)),
      max_wait_(opts.get_int("max_wait", -1)),
      clock_(std::move(clock)),
      loggit_(get_logger("sorvak.actions.replicas")) {}

void Replicas::do_dry_run() { show_dry_run(index_list_, "replicas", Object{{"count", count_}}); }

void Replicas::do_action() {
  loggit_->debug(
      "Cannot get update replica count of closed indices. Omitting any closed indices.");
  index_list_.filter_closed();
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  loggit_->info("Setting the replica count to {} for {} indices: {}", count_, names.size(),
                literal(names));
  // A chunk whose settings were changed counts as updated even when the wait after it fails;
  // that failure ends the action before the next chunk is sent.
  std::exception_ptr unsettled;
  for_each_chunk(names, "updated", [&](const std::vector<std::string>& chunk) {
    if (unsettled) std::rethrow_exception(unsettled);
    unsettled = replicate_chunk(chunk);
    return std::vector<std::string>{};
  });
  if (unsettled) settle_failure(unsettled, names.size());
}

std::exception_ptr Replicas::replicate_chunk(const std::vector<std::string>& chunk) {
  const std::string csv = *to_csv(chunk);
  send_whole_or_sliced(
      chunk,
      [this](const std::vector<std::string>& names) {
        client_->indices().put_settings(
            {{"index", *to_csv(names)}, {"settings", Object{{"number_of_replicas", count_}}}});
      },
      loggit_);
  if (!wfc_ || count_ <= 0) return nullptr;
  loggit_->debug("Waiting for shards to complete replication for indices: {}", csv);
  WaitArgs wait;
  wait.action = "replicas";
  wait.wait_interval = wait_interval_;
  wait.max_wait = max_wait_;
  try {
    wait_for_it(*client_, wait, clock_);
  } catch (const std::exception&) {
    return std::current_exception();
  }
  return nullptr;
}

}  // namespace sorvak
