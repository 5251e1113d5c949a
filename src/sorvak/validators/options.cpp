#include "sorvak/validators/options.hpp"

#include "sorvak/defaults/option_defaults.hpp"

#include <functional>
#include <map>

namespace sorvak {

std::vector<schema::Key> action_specific(std::string_view action) {
  namespace o = option_defaults;
  using List = std::vector<schema::Key>;
  std::string_view a = action;
  static const std::map<std::string_view, std::function<List(std::string_view)>> lists = {
      {"alias", [](auto a) { return List{o::name(a), o::warn_if_no_indices(), o::extra_settings()}; }},
      {"allocation",
       [](auto a) {
         return List{o::search_pattern(), o::key(), o::value(a), o::allocation_type(),
                     o::wait_for_completion(a), o::wait_interval(a), o::max_wait()};
       }},
      {"close", [](auto) { return List{o::search_pattern(), o::delete_aliases(), o::skip_flush()}; }},
      {"cluster_routing",
       [](auto a) {
         return List{o::routing_type(), o::setting(), o::value(a), o::wait_for_completion(a),
                     o::wait_interval(a), o::max_wait()};
       }},
      {"cold2frozen",
       [](auto a) {
         return List{o::search_pattern(), o::index_settings(a), o::ignore_index_settings(),
                     o::wait_for_completion(a)};
       }},
      {"create_index",
       [](auto a) { return List{o::name(a), o::ignore_existing(), o::extra_settings()}; }},
      {"delete_indices", [](auto) { return List{o::search_pattern()}; }},
      {"delete_snapshots",
       [](auto) { return List{o::repository(), o::retry_interval(), o::retry_count()}; }},
      {"forcemerge",
       [](auto) { return List{o::search_pattern(), o::delay(), o::max_num_segments()}; }},
      {"index_settings",
       [](auto a) {
         return List{o::search_pattern(), o::index_settings(a), o::ignore_unavailable(),
                     o::preserve_existing()};
       }},
      {"open", [](auto) { return List{o::search_pattern()}; }},
      {"reindex",
       [](auto a) {
         return List{o::request_body(),       o::refresh(),
                     o::requests_per_second(), o::slices(),
                     o::timeout(),            o::wait_for_active_shards(a),
                     o::wait_for_completion(a), o::wait_interval(a),
                     o::max_wait(),           o::remote_certificate(),
                     o::remote_client_cert(), o::remote_client_key(),
                     o::remote_filters(),     o::migration_prefix(),
                     o::migration_suffix()};
       }},
      {"replicas",
       [](auto a) {
         return List{o::search_pattern(), o::count(), o::wait_for_completion(a),
                     o::wait_interval(a), o::max_wait()};
       }},
      {"restore",
       [](auto a) {
         return List{o::repository(),         o::name(a),
                     o::indices(),            o::ignore_unavailable(),
                     o::include_aliases(),    o::include_global_state(a),
                     o::partial(),            o::rename_pattern(),
                     o::rename_replacement(), o::extra_settings(),
                     o::wait_for_completion(a), o::wait_interval(a),
                     o::max_wait(),           o::skip_repo_fs_check()};
       }},
      {"rollover",
       [](auto a) {
         return List{o::name(a), o::new_index(), o::conditions(), o::extra_settings(),
                     o::wait_for_active_shards(a)};
       }},
      {"shrink",
       [](auto a) {
         return List{o::search_pattern(),      o::shrink_node(),
                     o::node_filters(),        o::number_of_shards(),
                     o::number_of_replicas(),  o::shrink_prefix(),
                     o::shrink_suffix(),       o::copy_aliases(),
                     o::delete_after(),        o::post_allocation(),
                     o::wait_for_active_shards(a), o::extra_settings(),
                     o::wait_for_completion(a), o::wait_for_rebalance(),
                     o::wait_interval(a),      o::max_wait()};
       }},
      {"snapshot",
       [](auto a) {
         return List{o::search_pattern(),  o::repository(),
                     o::name(a),           o::ignore_unavailable(),
                     o::include_global_state(a), o::partial(),
                     o::wait_for_completion(a), o::wait_interval(a),
                     o::max_wait(),        o::skip_repo_fs_check()};
       }},
  };
  auto found = lists.find(a);
  if (found == lists.end()) return {};
  return found->second(a);
}

bool works_on_a_list(std::string_view action) {
  return action != "cluster_routing" && action != "create_index" && action != "rollover" &&
         !action_specific(action).empty();
}

schema::Schema get_schema(std::string_view action) {
  namespace o = option_defaults;
  std::vector<schema::Key> keys = {o::allow_ilm_indices(), o::continue_if_exception(),
                                   o::disable_action(),    o::ignore_empty_list(),
                                   o::include_hidden(),    o::timeout_override(action)};
  for (auto& key : action_specific(action)) keys.push_back(std::move(key));
  if (works_on_a_list(action)) {
    keys.push_back(o::max_selected());
    keys.push_back(o::max_selected_percent());
  }
  return schema::mapping(std::move(keys));
}

}  // namespace sorvak
