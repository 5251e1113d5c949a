/*
 * Runs the forcemerge action. The constructor requires a nonzero max_num_segments and reads the
 * delay. do_action drops closed indices and those already merged far enough, then hands each
 * remaining index to change_in_chunks as a chunk of one. Per index, merge sends the request and
 * fails on any failed shard copy. merged_far_enough is the read-back that decides whether the
 * index still needs work. The optional pause runs after each index. Progress lines go through the
 * WaitClock only when it reports progress.
 */
#include "sorvak/actions/forcemerge.hpp"

#include "sorvak/actions/chunked_change.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/dry_run.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>
#include <unordered_map>

namespace sorvak {

const ActionDescriptor& forcemerge_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "forcemerge",
      "Merges each selected index down to *max_num_segments* segments per shard, one index "
      "at a time. Closed indices, and indices already merged that far (see the "
      "*forcemerged* filtertype), are passed over.",
      "forcemerge-old-logs.yml",
      ActionInput::index_list,
      21600,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::delay(),
           "Seconds to pause after each index, to spare the cluster."},
          {o::max_num_segments(),
           "The number of segments per shard to merge down to."},
      },
      check_search_pattern};
  return descriptor;
}

namespace {

int64_t required_segments(const Options& opts) {
  const auto segments = opts.opt_int("max_num_segments");
  // An absent value or 0 fails with MissingArgument; any other integer is kept as given.
  if (!segments || *segments == 0) throw MissingArgument("Missing value for \"max_num_segments\"");
  return *segments;
}

// Shard copies whose merge failed, from the answer's `_shards` header; 0 when it has none.
int64_t failed_copies(const Value& answer) {
  // A non-object answer, a missing or non-object _shards, or a non-integer "failed" all count as
  // 0. For example, "_shards": {"total": 4, "successful": 3, "failed": 1} gives 1.
  const Object* top = answer.if_object();
  const Value* shards = top ? top->if_contains("_shards") : nullptr;
  if (!shards || !shards->is_object()) return 0;
  const Value* failed = shards->get_object().if_contains("failed");
  return failed && failed->is_int64() ? failed->get_int64() : 0;
}

}  // namespace

// Delegates with a default WaitClock.
ForceMerge::ForceMerge(IndexList& list, const Options& opts, Pause pause)
    : ForceMerge(list, opts, WaitClock(), std::move(pause)) {}

ForceMerge::ForceMerge(IndexList& list, const Options& opts, WaitClock clock, Pause pause)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      max_num_segments_(required_segments(opts)),
      delay_(forcemerge_descriptor().number(opts, "delay")),
      pause_(pause ? std::move(pause) : Pause([](double seconds) {
        // With no Pause given, the thread sleeps for the delay; duration<double> keeps fractions,
        // so 0.5 sleeps half a second.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      })),
      clock_(std::move(clock)),
      loggit_(get_logger("sorvak.actions.forcemerge")) {}

void ForceMerge::do_dry_run() {
  // The real run leaves out closed indices and those merged far enough before it judges the
  // limits.
  if (selection_limited())
    check_selection(index_list_.initial_count(),
                    open_selection(index_list_, [this](IndexList& open) {
                      // The list given to the callback is narrowed by the same forcemerged filter
                      // do_action applies, so the limits are judged on the set a real run would
                      // merge.
                      open.filter_forceMerged(max_num_segments_);
                    }));
  show_dry_run(index_list_, "forcemerge",
               Object{{"max_num_segments", max_num_segments_}, {"delay", delay_}});
}

void ForceMerge::do_action() {
  // Closed indices go first, and the empty check follows both filters, so it judges the narrowed
  // list.
  index_list_.filter_closed();
  index_list_.filter_forceMerged(max_num_segments_);
  index_list_.empty_list_check();
  const std::vector<std::string> names = index_list_.indices();
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("forceMerging {} selected indices: {}", names.size(), listed);
  });
  // One index per request: a merge holds its request until it is done, and one at a time
  // keeps the cluster's merge load to a single index of ours.
  std::vector<Names> one_each;
  one_each.reserve(names.size());
  for (const auto& index : names) one_each.push_back({index});
  // A merge holds its request, and so the only thread, until it ends: the line is drawn as
  // each index's merge begins.
  std::unordered_map<std::string, size_t> position;
  // The map is built only when progress is shown. Positions are one-based: for names [a, b, c], b
  // maps to 2 and its line reads "index 2 of 3".
  if (clock_.reports_progress())
    for (size_t i = 0; i < names.size(); ++i) position.emplace(names[i], i + 1);
  // The start is taken once for the whole run; elapsed seconds are cut to whole numbers in each
  // line.
  const double start = clock_.now();
  ProgressScope progress_scope(clock_);
  ChunkChange change;
  change.done = "merged";
  change.send = [&](const Names& index) {
    if (clock_.reports_progress())
      clock_.progress(progress_line(
          fmt::format("forcemerge of {}", index.front()),
          static_cast<int64_t>(clock_.now() - start),
          fmt::format("index {} of {}", position[index.front()], names.size())));
    merge(index.front());
    return Names{};
  };
  change.still_needed = [this](const Names& index) {
    // The index itself is still needed when any copy holds more segments than the limit; otherwise
    // nothing is.
    return merged_far_enough(index.front()) ? Names{} : index;
  };
  // With a delay of 0 or less, no after-step is set, so there is neither a pause nor a log line.
  if (delay_ > 0)
    change.after = [this](const Names&) {
      loggit_->info("Pausing for {} seconds before continuing...", delay_);
      pause_(delay_);
    };
  change_in_chunks(names, one_each, change, loggit_);
}

bool ForceMerge::merged_far_enough(const std::string& index) {
  Value answer;
  try {
    answer = client_->indices().segments({{"index", index}});
  } catch (const ClusterNotFoundError& err) {
    // Gone since the merge was asked for: nothing is left to merge.
    if (!vanished_index(err, {index}).empty()) return true;
    throw;
  }
  const Value* shards = find_path(answer, {"indices", index, "shards"});
  // An answer without this index's shards object is taken as merged.
  if (!shards || !shards->is_object()) return true;
  for (const auto& shard : shards->get_object()) {
    const Array* copies = shard.value().if_array();
    if (!copies) continue;
    for (const auto& copy : *copies) {
      const Value* count = find_path(copy, {"num_search_segments"});
      // Only integer counts are compared. With max_num_segments 1, a copy reporting
      // num_search_segments 3 makes the index still need merging.
      if (count && count->is_int64() && count->get_int64() > max_num_segments_) return false;
    }
  }
  return true;
}

void ForceMerge::merge(const std::string& index) {
  loggit_->info("forceMerging index {} to {} segments per shard. Please wait...", index,
                max_num_segments_);
  const Value answer =
      client_->indices().forcemerge({{"index", index}, {"max_num_segments", max_num_segments_}});
  // The cluster answers 200 when some shard copies failed to merge; that is no success.
  if (const int64_t failed = failed_copies(answer); failed > 0)
    throw FailedExecution(
        fmt::format("forcemerge of {} failed on {} shard copies: {}", index, failed,
                    literal(answer)));
}

}  // namespace sorvak
