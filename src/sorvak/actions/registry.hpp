// The registry of actions: each of the 17 action names maps to the class that performs it.
// The run loop builds every action object, and every working list, through this table, so an
// action joins the program with one line in registry.cpp.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/connection/client.hpp"
#include "sorvak/core/options.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace sorvak {

class IndexList;
class SnapshotList;

using ActionPtr = std::shared_ptr<Action>;
using IndexListPtr = std::shared_ptr<IndexList>;
using SnapshotListPtr = std::shared_ptr<SnapshotList>;

// An object built by the run loop: an action, or one of the two working lists.
using Built = std::variant<ActionPtr, IndexListPtr, SnapshotListPtr>;

// What a class may be built from. Only what the class needs is read: an index action reads
// `index_list` and `options`, `cluster_routing` reads `client` and `options`, an IndexList reads
// `client`, `search_pattern` and `include_hidden`, a SnapshotList `client` and `repository`.
struct ClassArgs {
  ClientPtr client;
  IndexList* index_list = nullptr;
  SnapshotList* snapshot_list = nullptr;
  Options options;
  std::string search_pattern = "*";
  bool include_hidden = false;
  std::string repository;
};

// One buildable class: its name as messages show it, and how to build it. A class that is
// not part of this build has `available` false and a `build` that fails with ActionError.
struct ClassObject {
  std::string name;
  std::function<Built(const ClassArgs&)> build;
  bool available = true;
};

// Action name -> action class, for all 17 names.
extern const std::map<std::string, ClassObject> CLASS_MAP;

// The working-list classes.
const ClassObject& index_list_class();
const ClassObject& snapshot_list_class();

// Applies a mapping with a `filters` sequence to a snapshot list, in order.
void iterate_snapshot_filters(SnapshotList& list, const Object& filter_dict);

// `alias` is driven through its remove and add blocks rather than a single working list.
void alias_remove(Action& alias, IndexList& list, bool warn_if_no_indices);
void alias_add(Action& alias, IndexList& list, bool warn_if_no_indices);

}  // namespace sorvak
