// One schema entry per action option: the option's name, whether it is required, the kind of
// value it accepts (with range or choices) and the default that validation fills in. Where an
// option's default differs between actions, the action's own table passes it in.
#pragma once

#include "sorvak/core/schema_check.hpp"

#include <string>

namespace sorvak::option_defaults {

using schema::Key;

// The six run-control options of every action.
Key allow_ilm_indices();
Key continue_if_exception();
Key disable_action();
Key ignore_empty_list();
Key include_hidden();
// `fallback` is the action's own time-out, null for none.
Key timeout_override(Value fallback);

Key allocation_type();
Key conditions();
Key copy_aliases();
Key count();
Key delay();
Key delete_after();
Key delete_aliases();
Key extra_settings();
Key ignore_existing();
Key ignore_index_settings();
Key ignore_unavailable();
Key include_aliases();
Key include_global_state(bool fallback);
Key index_settings();
// Optional, null by default: settings given to the indices the action makes.
Key optional_index_settings();
Key indices();
Key key();
Key max_num_segments();
// The selection limits of every action that works on a list; no default, so an action
// without them (and without the run-wide max_selected) is not limited.
Key max_selected();
Key max_selected_percent();
Key max_wait();
Key migration_prefix();
Key migration_suffix();
Key name();
Key optional_name();
Key optional_name(std::string fallback);
Key new_index();
Key node_filters();
Key number_of_replicas();
Key number_of_shards();
Key partial();
Key post_allocation();
Key preserve_existing();
Key refresh();
Key remote_certificate();
Key remote_client_cert();
Key remote_client_key();
Key remote_filters();
Key rename_pattern();
Key rename_replacement();
Key repository();
Key request_body();
Key requests_per_second();
Key retry_count();
Key retry_interval();
Key routing_type();
Key search_pattern();
Key setting();
Key shrink_node();
Key shrink_prefix();
Key shrink_suffix();
Key skip_flush();
Key skip_repo_fs_check();
Key slices();
Key timeout();
// The attribute value of an allocation rule; null removes the rule.
Key value();
// The value of a cluster routing setting.
Key routing_value();
Key wait_for_active_shards(Value fallback);
Key wait_for_completion(bool fallback);
Key wait_for_rebalance();
Key wait_interval(int fallback);
Key warn_if_no_indices();

}  // namespace sorvak::option_defaults
