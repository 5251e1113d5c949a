/*
 * Lists the options of an action together with their manual text. common_options holds the ones
 * every action takes, with the time-out default taken from the action. selection_limits holds the
 * two limits that only list actions take. all_options joins them: the common ones first, then the
 * action's own, then the limits. get_schema turns all their keys into the mapping schema that the
 * options of that action are checked against.
 */
#include "sorvak/validators/options.hpp"

#include "sorvak/defaults/option_defaults.hpp"

namespace sorvak {

std::vector<ActionOption> common_options(const ActionDescriptor& action) {
  namespace o = option_defaults;
  // The manual's common table shows these options in this order.
  return {
      {o::allow_ilm_indices(),
       "With false, indices that carry a lifecycle policy (index.lifecycle.name) are left "
       "alone: an *ilm* filter is added after the action's own filters, and a rollover whose "
       "alias or data stream writes to a policy-managed index is skipped. Snapshot actions, "
       "alias, create_index and cluster_routing are not affected. Set it true to act on such "
       "indices as well."},
      {o::continue_if_exception(),
       "With true, a failure of this action is logged at ERROR and the run goes on with the "
       "next action instead of ending with exit status 1. An empty list is not a failure in "
       "this sense: see *ignore_empty_list*."},
      {o::disable_action(),
       "With true the action is skipped before anything is sent for it: the run logs so and "
       "goes on with the next action. A way to switch an action off without removing it."},
      {o::ignore_empty_list(),
       "With true, an action whose filters leave no index or snapshot is skipped with an INFO "
       "line; with false, such an empty list ends the run with exit status 1. Set it for "
       "scheduled runs that often have nothing to do."},
      {o::include_hidden(),
       "With true the list the filters start from also holds hidden indices (among them the "
       "backing indices of data streams); with false only a *search_pattern* that starts with "
       "a dot (such as .ds-\\*) reaches them."},
      {o::timeout_override(action.timeout_override),
       "The request time-out, in seconds, for this action and, once set, for the actions "
       "after it. With none or 0 the request time-out of the configuration stays as it is. A "
       "later action without an override of its own keeps the last one set."},
  };
}

std::vector<ActionOption> selection_limits() {
  namespace o = option_defaults;
  // These docs only point to the SELECTION LIMITS section of the manual page, which explains both
  // limits.
  return {{o::max_selected(), "See SELECTION LIMITS."},
          {o::max_selected_percent(), "See SELECTION LIMITS."}};
}

std::vector<ActionOption> all_options(const ActionDescriptor& action) {
  std::vector<ActionOption> out = common_options(action);
  out.insert(out.end(), action.options.begin(), action.options.end());
  // Only actions that work on a list of indices or snapshots get the selection limits.
  if (action.works_on_a_list())
    for (auto& limit : selection_limits()) out.push_back(std::move(limit));
  return out;
}

schema::Schema get_schema(const ActionDescriptor& action) {
  std::vector<schema::Key> keys;
  // The keys are moved out of the temporary option list that all_options builds, so no option is
  // copied.
  for (auto& option : all_options(action)) keys.push_back(std::move(option.key));
  return schema::mapping(std::move(keys));
}

}  // namespace sorvak
