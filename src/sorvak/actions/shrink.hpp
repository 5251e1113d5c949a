// The shrink action: for each selected index, a new index with fewer primary shards through the
// cluster's shrink operation. Before the shrink it brings a copy of every shard onto one node
// (named, or the data node with the most free space) and blocks writes on the source; after it,
// it lifts the block and optionally re-routes the target, moves the aliases and deletes or
// un-pins the source. Indices are handled one at a time.
//
// Work already done stays done, with one exception: a shrink that fails half-way deletes the
// target it made. On every path, a stop by signal included, the source gets back the write
// block and node pin it had before: the action undoes only what it set itself.
//
// A target left by an earlier, interrupted run is taken as done when it is a complete shrink
// of the source (made from it, as many documents, every copy started); an incomplete one is
// reported for its index and the other indices are still shrunk.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sorvak {

// The shrink action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& shrink_descriptor();

class IndexList;

class Shrink : public Action {
 public:
  // Most documents one shard can hold.
  static constexpr int64_t MAX_DOCS_PER_SHARD = 2147483519;

  // Reads its options through shrink_descriptor(). The target's settings are built here;
  // extra settings that cannot be merged fail with ConfigurationError. `clock` paces the
  // waits.
  Shrink(IndexList& list, const Options& opts, WaitClock clock = WaitClock());

  void do_dry_run() override;
  void do_action() override;

 private:
  // The node the shards go to; unset name until a node qualified.
  struct ShrinkNode {
    std::optional<std::string> name, id;
    int64_t avail = 0;
  };

  // A target found by the pre-shrink check: complete, or why it is not, for a log line.
  struct Leftover {
    bool complete;
    std::string message;
  };
  // What the shrink changed on the source in hand: each setting's value from before the
  // change (null when it was absent), kept until it is put back.
  struct SourceChanges {
    std::optional<Value> block;  // index.blocks.write
    std::optional<Value> pin;    // index.routing.allocation.require._name
  };

  // Empty when the index was shrunk (or found shrunk); else why an incomplete target kept it
  // from being shrunk.
  std::optional<std::string> shrink_one(const std::string& index);
  // Empty when there is no target yet. A real run returns at once when there is one; a dry
  // run reports an incomplete one and goes on checking.
  std::optional<Leftover> pre_shrink_check(const std::string& index, bool dry_run);
  // Empty when `target` is a complete shrink of `index`; else what it lacks.
  std::optional<std::string> target_gap(const std::string& index, const std::string& target);
  int64_t primary_docs(const std::string& index);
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
  void block_writes(const std::string& index, const Value& blocked);
  // The steps once the target is complete: allocation rule, aliases, and the source deleted or
  // given back its own pin.
  void after_shrink(const std::string& index, const std::string& target, bool target_ready);
  // After a failure or a stop: puts back what `changed_` holds, in one request.
  void undo_source_changes(const std::string& index);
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
  Value found_block_, found_pin_;  // the source's settings read by the pre-shrink check
  SourceChanges changed_;
  bool node_qualified_ = false;
  WaitClock clock_;
  Logger loggit_;
};

}  // namespace sorvak
