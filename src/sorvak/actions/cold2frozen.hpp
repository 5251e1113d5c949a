// The cold2frozen action: moves indices that are fully mounted searchable snapshots (the cold
// tier) to partial, shared-cache mounts of the same snapshot (the frozen tier). Per index: mount
// "partial-" + name, confirm the mount, move the aliases, delete the old index. Indices are
// moved one after the other, each checked just before it is moved.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace sorvak {

// The cold2frozen action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& cold2frozen_descriptor();

class IndexList;

class Cold2Frozen : public Action {
 public:
  // Reads its options through cold2frozen_descriptor(); without `index_settings` the mount
  // goes to the frozen tier preference, computed once. An empty list fails with NoIndices
  // here, before any request.
  Cold2Frozen(IndexList& list, const Options& opts);

  void do_dry_run() override;
  void do_action() override;

 private:
  // What one index's move needs: the mount arguments, its aliases and its current name.
  struct Move {
    std::string repository, snapshot, snapshot_index, renamed_index, old_index;
    Object aliases;
  };

  // Reads the index, refuses lifecycle-managed, already-partial and non-snapshot indices, and
  // gathers the mount arguments.
  Move prepare(const std::string& index);
  // Runs one read of the preparation; its failure ends the action with nothing changed.
  template <typename Read>
  auto read_before_mount(const std::string& index, Read read);
  void mount_index(const Move& move);
  // After a failed mount request: true when the cluster holds this move's mount all the same;
  // false when the renamed index does not exist. Anything else fails with `mount_failure`.
  bool holds_mount(const Move& move, const std::exception& mount_failure);
  void verify_mount(const Move& move);
  void update_aliases(const Move& move);
  void cleanup(const Move& move);

  IndexList& index_list_;
  ClientPtr client_;
  std::optional<Object> index_settings_;
  std::vector<std::string> ignore_index_settings_;
  bool wfc_;
  Logger loggit_;
};

}  // namespace sorvak
