// Filters that rank the listed indices and decide by position: keep or drop the first
// so-many (count), or add up disk usage along the ranking (space).
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/selection_rules.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

// The ranking a count or space filter walks, as the operator set it up.
std::string ranking(bool use_age, bool reverse) {
  // The phrase the verdicts quote. With use_age, reverse means youngest first, which is the order
  // _sort_by_age gives when its reverse is true.
  if (use_age) return reverse ? "by age, youngest first" : "by age, oldest first";
  return reverse ? "by name, descending" : "by name, ascending";
}

}  // namespace

// Ranks each family of selected indices and decides by position within it. With the default
// exclude=true, the first count of each ranking leave the actionable list and the rest stay.
void IndexList::filter_by_count(const CountFilterArgs& args) {
  // Keeps the open/closed state fetched below fresh until this filter, and any closed filter it
  // runs, return.
  FilterRun run(*this);
  log()->debug("Filtering indices by count");
  // Zero counts as missing: a count of 0 fails here instead of selecting nothing.
  if (!args.count || *args.count == 0) throw MissingArgument("No value for \"count\" provided");
  const int64_t count = *args.count;
  get_index_state();
  get_index_settings();
  // This is a copy, because excludify removes names from the selection while the groups are
  // walked.
  std::vector<std::string> working = working_list();

  // Families of indices that are counted apart: one group without a pattern, else one group
  // per distinct text of the pattern's capture group.
  std::vector<std::vector<std::string>> groups;
  if (!args.pattern) {
    groups.push_back(std::move(working));
  } else {
    const std::string& pattern = *args.pattern;
    PatternFamilies split;
    try {
      split = families_of(working, pattern);
    } catch (const std::exception& err) {
      throw ActionError(
          fmt::format("Unable to process pattern: \"{}\". Error: {}", pattern, err.what()));
    }
    // excludify(true, true, ...) makes condition equal exclude, so an unmatched name always leaves
    // the list, whatever args.exclude says.
    for (const auto& index : split.unmatched) {
      excludify(true, true, index,
                debug_on() ? fmt::format("{} does not match regular expression {}.", index,
                                         pattern)
                           : std::string());
      // The plain excludify tells no observer, so the reason is given here.
      tell_unjudged(index, [&] {
        return Verdict{fmt::format("cannot be counted: the name does not match pattern {}", pattern),
                       Object{{"pattern", pattern}}};
      });
    }
    groups = std::move(split.families);
  }

  // Ages are a property of the whole list: computed once, not once per group.
  if (args.use_age) {
    // Other age sources cannot read closed indices, so those indices are dropped from the list
    // first; only name-based ages keep them.
    if (args.source != AgeSource::name) {
      log()->warn("Cannot get age information from closed indices unless source=\"name\".  "
                  "Omitting any closed indices.");
      filter_closed();
    }
    _calculate_ages(args.source, args.timestring, args.field, args.stats_result);
  }

  // Each group is ranked and counted on its own. Position restarts at 1, so count applies per
  // family.
  for (const auto& group : groups) {
    const std::vector<std::string> ranked =
        args.use_age ? _sort_by_age(group, args.reverse) : order_by_name(group, args.reverse);
    int64_t position = 0;
    for (const auto& index : ranked) {
      ++position;
      // Example: count 2, exclude true, ranking a, b, c. For a and b, position <= 2 makes the
      // condition equal exclude, so they are removed; c, at position 3, stays.
      excludify(position <= count, args.exclude, index,
                debug_on() ? fmt::format("{} is {} of specified count of {}.", index, position,
                                         count)
                           : std::string(),
                [&](bool held) {
                  // Called only for removed indices. held is the condition: true when the position
                  // is within the count.
                  return Verdict{fmt::format("is number {} {}, {} the count of {}", position,
                                             ranking(args.use_age, args.reverse),
                                             held ? "within" : "beyond", count),
                                 Object{{"position", position},
                                        {"count", count},
                                        {"ranking", ranking(args.use_age, args.reverse)}}};
                });
    }
  }
}

void IndexList::filter_by_space(const SpaceFilterArgs& args) {
  FilterRun run(*this);
  log()->debug("Filtering indices by disk space");
  // As with count, a value of 0 gigabytes fails like a missing one.
  if (!args.disk_space || *args.disk_space == 0)
    throw MissingArgument("No value for \"disk_space\" provided");
  const bool greater = args.threshold_behavior == ThresholdBehavior::greater_than;
  get_index_stats();
  get_index_settings();
  // Sizes are in binary gigabytes: disk_space 1.5 gives a limit of 1610612736 bytes.
  const double limit = *args.disk_space * GIGABYTE;
  log()->debug("Cannot get disk usage info from closed indices. Omitting any closed indices.");
  // Closed indices always leave, whatever the ranking, since their disk usage cannot be read.
  filter_closed();

  std::vector<std::string> ranked;
  if (args.use_age) {
    _calculate_ages(args.source, args.timestring, args.field, args.stats_result);
    log()->debug("SORTING BY AGE");
    // The age ranking here always runs youngest first; args.reverse orders only the name ranking.
    // The verdict text passes use_age || reverse to describe the same order.
    ranked = _sort_by_age(working_list(), true);
  } else {
    ranked = order_by_name(working_list(), args.reverse);
  }
  double total = 0;
  // Example: total sizes of 4, 4 and 4 GiB, a 10 GiB limit and greater_than. The running totals
  // are 4, 8 and 12, so only the third index matches, and with exclude false only the third stays.
  for (const auto& index : ranked) {
    total += static_cast<double>(record(index).size_in_bytes);
    const bool matched = greater ? total > limit : total < limit;
    std::string msg;
    if (debug_on())
      msg = fmt::format("{}, summed disk usage is {} and disk limit is {}.", index,
                        byte_size(total), byte_size(limit));
    excludify(matched, args.exclude, index, msg, [&](bool held) {
      return Verdict{fmt::format("disk usage summed {} up to this index is {} {} the limit of {}",
                                 ranking(args.use_age, args.use_age || args.reverse),
                                 byte_size(total), fmt::format("{}{} than", held ? "" : "not ", greater ? "more" : "less"),
                                 byte_size(limit)),
                     Object{{"size_in_bytes", record(index).size_in_bytes},
                            {"summed_bytes", total},
                            {"limit_bytes", limit},
                            {"threshold_behavior", name_of(args.threshold_behavior)}}};
    });
  }
}

}  // namespace sorvak
