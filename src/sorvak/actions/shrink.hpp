// The shrink action: for each selected index, a new index with fewer primary shards through the
// cluster's shrink operation. Before the shrink it brings a copy of every shard onto one node
// (named, or the data node with the most free space) and blocks writes on the source; after it,
// it lifts the block and optionally re-routes the target, moves the aliases and deletes or
// un-pins the source. Indices are handled one at a time.
//
// Work already done stays done, with one exception: a shrink that fails half-way deletes the
// target it made and lifts its own write block.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvak {

class IndexList;

class Shrink : public Action {
 public:
  // Most documents one shard can hold.
  static constexpr int64_t MAX_DOCS_PER_SHARD = 2147483519;

  // Reads `shrink_node` ("DETERMINISTIC"), `node_filters` (`permit_masters` false,
  // `exclude_nodes` none), `number_of_shards` (1), `number_of_replicas` (1), `shrink_prefix`
  // (""), `shrink_suffix` ("-shrink"), `copy_aliases` (false), `delete_after` (true),
  // `post_allocation` (none), `wait_for_active_shards` (1), `wait_for_rebalance` (true),
  // `extra_settings` (none), `wait_for_completion` (true), `wait_interval` (9) and `max_wait`
  // (-1). The target's settings are built here; extra settings that cannot be merged fail with
  // ConfigurationError. `clock` paces the waits.
  Shrink(IndexList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  // The node the shards go to; unset name until a node qualified.
  struct ShrinkNode {
    std::optional<std::string> name, id;
    int64_t avail = 0;
  };

  void shrink_one(const std::string& index);
  void pre_shrink_check(const std::string& index, bool dry_run);
  // A failed check: ActionError in a real run, a WARNING line in a dry run.
  void check_failed(const std::string& message, bool dry_run);
  void check_node();
  void qualify_single_node();
  void most_available_node();
  bool data_node(const std::string& node_id);
  bool exclude_node(const std::string& name);
  std::string shrink_target(const std::string& index) const;
  void route_index(const std::string& index, const std::string& type, const std::string& key,
                   const Value& value);
  void wait_for(const std::string& kind, const std::optional<std::string>& index);
  void block_writes(const std::string& index, bool blocked);
  void check_all_shards(const std::string& index);
  void do_copy_aliases(const std::string& source, const std::string& target);
  void select_indices();

  IndexList& index_list_;
  ClientPtr client_;
  std::string shrink_node_;
  bool permit_masters_;
  std::vector<std::string> exclude_nodes_;
  int64_t number_of_shards_;
  std::string shrink_prefix_;
  std::string shrink_suffix_;
  bool copy_aliases_;
  bool delete_after_;
  std::optional<Object> post_allocation_;  // allocation_type, key, value
  Value wait_for_active_shards_;
  bool wait_for_rebalance_;
  bool wfc_;
  int64_t wait_interval_;
  int64_t max_wait_;
  Object settings_;  // flat settings of the shrink request
  ShrinkNode node_;
  bool node_qualified_ = false;
  WaitClock clock_;
  Logger loggit_;
};

}  // namespace sorvak
