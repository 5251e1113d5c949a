// One schema entry per action option: the option's name, whether it is required, the kind of
// value it accepts (with range or choices) and the default that validation fills in. Options
// whose entry differs between actions take the action name.
#pragma once

#include "sorvak/core/schema_check.hpp"

#include <string_view>

namespace sorvak::option_defaults {

using schema::Key;

// The six run-control options of every action.
Key allow_ilm_indices();
Key continue_if_exception();
Key disable_action();
Key ignore_empty_list();
Key include_hidden();
Key timeout_override(std::string_view action);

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
Key include_global_state(std::string_view action);
Key index_settings(std::string_view action);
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
Key name(std::string_view action);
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
Key value(std::string_view action);
Key wait_for_active_shards(std::string_view action);
Key wait_for_completion(std::string_view action);
Key wait_for_rebalance();
Key wait_interval(std::string_view action);
Key warn_if_no_indices();

}  // namespace sorvak::option_defaults
