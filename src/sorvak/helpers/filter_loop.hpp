// The loop both working lists run over an action's filters: each element is checked against
// the structural filter schema, its elements against what the vocabulary says the list's
// filter takes, and then handed, as converted by the schema, to the filter method. Only the
// methods and the refusals differ between the index list and the snapshot list.
#pragma once

#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"
#include "sorvak/defaults/filter_vocabulary.hpp"
#include "sorvak/helpers/filter_args.hpp"
#include "sorvak/helpers/selection_observer.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

// How to call the filter method of each filtertype the list has; what each takes is the
// vocabulary's.
template <class List>
using FilterTable =
    std::map<std::string, std::function<void(List&, const FilterArgs&)>, std::less<>>;

// What differs between the lists around the loop.
struct FilterLoopRules {
  std::string where;  // "IndexList.iterate_filters", shown by schema failures
  Lists list = Lists::indices;
  // Fail for a filtertype the list has no method for, and for an element the method does not
  // take.
  std::function<void(const std::string& filtertype)> unknown_filtertype;
  std::function<void(const std::string& filtertype, std::string_view element)> unknown_element;
  // The names still selected, for the DEBUG lines around each filter.
  std::function<std::string()> selected;
};

namespace filter_loop {

// The filters of `filter_dict`, or null when there are none (logged at INFO).
const Array* filters_of(const Object& filter_dict, const Logger& log);
// One written filter, checked and converted: its elements without `filtertype`, and the
// filtertype.
std::pair<Object, std::string> checked_element(const Value& written, const FilterLoopRules& rules,
                                               const Logger& log);
// Fails through `rules` for an element the list's filter of `filtertype` does not take.
void check_elements(const Object& element, const std::string& filtertype,
                    const FilterLoopRules& rules);

}  // namespace filter_loop

// Applies the `filters` of `filter_dict` to `list`, in order. Each filter leaves one INFO line
// with its counts, so a log always shows where a selection came from; the list's observer, when
// it has one, hears of every step.
template <class List>
void run_filters(List& list, const Object& filter_dict, const FilterTable<List>& table,
                 const FilterLoopRules& rules, const Logger& log) {
  const Array* filters = filter_loop::filters_of(filter_dict, log);
  if (!filters) return;
  const bool debug = log->should_log(spdlog::level::debug);
  for (const auto& written : *filters) {
    if (debug) log->debug("Top of the loop: {}", rules.selected());
    auto [element, filtertype] = filter_loop::checked_element(written, rules, log);
    const FiltertypeSpec* spec = find_filtertype(filtertype);
    auto method = table.find(filtertype);
    if (!spec || !covers(spec->works_on, rules.list) || method == table.end())
      rules.unknown_filtertype(filtertype);
    filter_loop::check_elements(element, filtertype, rules);
    const bool has_args = !element.empty();
    if (has_args && debug) {
      log->debug("Filter args: {}", literal(Value(element)));
      log->debug("Pre-instance: {}", rules.selected());
    }
    const std::string step = step_description(filtertype, element);
    const size_t in = list.selected_count();
    if (SelectionObserver* observer = list.observer()) observer->step_started(step);
    method->second(list, FilterArgs(element, filtertype));
    const size_t out = list.selected_count();
    log->info("Funnel: {}: {} -> {}", step, grouped(in), grouped(out));
    if (SelectionObserver* observer = list.observer()) observer->step_ended(in, out);
    if (has_args && debug) log->debug("Post-instance: {}", rules.selected());
  }
}

}  // namespace sorvak
