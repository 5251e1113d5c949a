#include "sorvak/actions/registry.hpp"

#include "sorvak/actions/delete_indices.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>

namespace sorvak {
namespace {

// A class this build does not carry yet. The action file may still name it (validation knows
// all 17 names); running it fails with ActionError, which the run loop's failure policy handles.
ClassObject missing(const std::string& action, const std::string& class_name) {
  return {class_name,
          [action](const ClassArgs&) -> Built {
            throw ActionError(fmt::format("action {} is not available in this build", action));
          },
          false};
}

// An index action: built from the filtered index list and its options.
template <class A>
ClassObject on_index_list(const std::string& class_name) {
  return {class_name, [class_name](const ClassArgs& args) -> Built {
            if (!args.index_list) throw InvalidTypeError(class_name + " needs an index list");
            return std::make_shared<A>(*args.index_list, args.options);
          }};
}

}  // namespace

const std::map<std::string, ClassObject> CLASS_MAP = {
    {"alias", missing("alias", "Alias")},
    {"allocation", missing("allocation", "Allocation")},
    {"close", missing("close", "Close")},
    {"cluster_routing", missing("cluster_routing", "ClusterRouting")},
    {"cold2frozen", missing("cold2frozen", "Cold2Frozen")},
    {"create_index", missing("create_index", "CreateIndex")},
    {"delete_indices", on_index_list<DeleteIndices>("DeleteIndices")},
    {"delete_snapshots", missing("delete_snapshots", "DeleteSnapshots")},
    {"forcemerge", missing("forcemerge", "ForceMerge")},
    {"index_settings", missing("index_settings", "IndexSettings")},
    {"open", missing("open", "Open")},
    {"reindex", missing("reindex", "Reindex")},
    {"replicas", missing("replicas", "Replicas")},
    {"restore", missing("restore", "Restore")},
    {"rollover", missing("rollover", "Rollover")},
    {"shrink", missing("shrink", "Shrink")},
    {"snapshot", missing("snapshot", "Snapshot")},
};

const ClassObject& index_list_class() {
  static const ClassObject cls{"IndexList", [](const ClassArgs& args) -> Built {
                                 return std::make_shared<IndexList>(
                                     args.client, args.search_pattern, args.include_hidden);
                               }};
  return cls;
}

const ClassObject& snapshot_list_class() {
  static const ClassObject cls{"SnapshotList", [](const ClassArgs&) -> Built {
                                 throw ActionError("SnapshotList is not available in this build");
                               },
                               false};
  return cls;
}

void iterate_snapshot_filters(SnapshotList&, const Object&) {
  throw ActionError("SnapshotList is not available in this build");
}

void alias_remove(Action&, IndexList&, bool) {
  throw ActionError("action alias is not available in this build");
}

void alias_add(Action&, IndexList&, bool) {
  throw ActionError("action alias is not available in this build");
}

}  // namespace sorvak
