// Filters that rank the listed indices and decide by position: keep or drop the first
// so-many (count), or add up disk usage along the ranking (space).
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/regex.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

std::vector<std::string> by_name(std::vector<std::string> names, bool reverse) {
  if (reverse)
    std::sort(names.begin(), names.end(), std::greater<>());
  else
    std::sort(names.begin(), names.end());
  return names;
}

// The capture group `pattern` must have exactly one of.
Regex one_group_pattern(const std::string& pattern) {
  Regex regex(pattern);
  if (regex.capture_count() == 0)
    throw ActionError("No regular expression group found in " + pattern);
  if (regex.capture_count() > 1)
    throw ActionError("More than 1 regular expression group found in " + pattern);
  return regex;
}

}  // namespace

void IndexList::filter_by_count(const CountFilterArgs& args) {
  FilterScope scope(*this);
  log()->debug("Filtering indices by count");
  if (!args.count || *args.count == 0) throw MissingArgument("No value for \"count\" provided");
  const int64_t count = *args.count;
  get_index_state();
  get_index_settings();
  std::vector<std::string> working = working_list();

  // Families of indices that are counted apart: one group without a pattern, else one group
  // per distinct text of the pattern's capture group.
  std::vector<std::vector<std::string>> groups;
  if (!args.pattern) {
    groups.push_back(std::move(working));
  } else {
    const std::string& pattern = *args.pattern;
    std::vector<std::pair<std::string, std::string>> keyed;  // group text, name
    try {
      const Regex regex = one_group_pattern(pattern);
      for (const auto& index : working) {
        auto m = regex.match(index);
        if (!m) {
          excludify(true, true, index,
                    debug_on() ? fmt::format("{} does not match regular expression {}.", index,
                                             pattern)
                               : std::string());
          continue;
        }
        auto family = m->group(1);
        if (!family)
          throw ActionError(fmt::format("the group of {} takes no part in the match of {}",
                                        pattern, index));
        keyed.emplace_back(std::move(*family), index);
      }
    } catch (const std::exception& err) {
      throw ActionError(
          fmt::format("Unable to process pattern: \"{}\". Error: {}", pattern, err.what()));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < keyed.size(); ++i) {
      if (i == 0 || keyed[i].first != keyed[i - 1].first) groups.emplace_back();
      groups.back().push_back(std::move(keyed[i].second));
    }
  }

  // Ages are a property of the whole list: computed once, not once per group.
  if (args.use_age) {
    if (args.source != "name") {
      log()->warn("Cannot get age information from closed indices unless source=\"name\".  "
                  "Omitting any closed indices.");
      filter_closed();
    }
    _calculate_ages(args.source, args.timestring, args.field, args.stats_result);
  }

  for (const auto& group : groups) {
    const std::vector<std::string> ranked =
        args.use_age ? _sort_by_age(group, args.reverse) : by_name(group, args.reverse);
    int64_t position = 0;
    for (const auto& index : ranked) {
      ++position;
      excludify(position <= count, args.exclude, index,
                debug_on() ? fmt::format("{} is {} of specified count of {}.", index, position,
                                         count)
                           : std::string());
    }
  }
}

void IndexList::filter_by_space(const SpaceFilterArgs& args) {
  FilterScope scope(*this);
  log()->debug("Filtering indices by disk space");
  if (!args.disk_space || *args.disk_space == 0)
    throw MissingArgument("No value for \"disk_space\" provided");
  const bool greater = args.threshold_behavior == "greater_than";
  if (!greater && args.threshold_behavior != "less_than")
    throw InvalidValueError(
        fmt::format("Invalid value for \"threshold_behavior\": {}", args.threshold_behavior));
  get_index_stats();
  get_index_settings();
  const double limit = *args.disk_space * GIGABYTE;
  log()->debug("Cannot get disk usage info from closed indices. Omitting any closed indices.");
  filter_closed();

  std::vector<std::string> ranked;
  if (args.use_age) {
    _calculate_ages(args.source, args.timestring, args.field, args.stats_result);
    log()->debug("SORTING BY AGE");
    ranked = _sort_by_age(working_list(), true);
  } else {
    ranked = by_name(working_list(), args.reverse);
  }
  double total = 0;
  for (const auto& index : ranked) {
    total += static_cast<double>(record(index).size_in_bytes);
    const bool matched = greater ? total > limit : total < limit;
    std::string msg;
    if (debug_on())
      msg = fmt::format("{}, summed disk usage is {} and disk limit is {}.", index,
                        byte_size(total), byte_size(limit));
    excludify(matched, args.exclude, index, msg);
  }
}

}  // namespace sorvak
