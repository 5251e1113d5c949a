// The registry of actions: each action's descriptor paired with the class that performs it.
// The run loop builds every action object, and every working list, through this table, and
// everything that lists actions reads the descriptors, so an action joins the program with one
// line in registry.cpp.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/connection/client.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/validators/action_descriptor.hpp"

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
using SlotObject = std::variant<ActionPtr, IndexListPtr, SnapshotListPtr>;

// What a class may be built from. Only what the class's input kind needs is read: an action
// reads `options` and, by its kind, `index_list`, `snapshot_list` or `client`; an IndexList
// reads `client`, `search_pattern`, `include_hidden` and `dates`, a SnapshotList `client`,
// `repository` and `dates`.
struct ClassArgs {
  ClientPtr client;
  IndexList* index_list = nullptr;
  SnapshotList* snapshot_list = nullptr;
  Options options;
  std::string search_pattern = "*";
  bool include_hidden = false;
  // An index list made just before over the same pattern: its listing serves the new list
  // too, and the cluster is not asked for the same listing twice.
  const IndexList* same_listing_as = nullptr;
  std::string repository;
  // The clock of the action's waits; the run loop's reports their progress on a terminal.
  WaitClock clock;
  // The run's date clock: the "now" of the lists' age and period filters and of dated names.
  DateClock dates;
};

// One buildable class: its name as messages show it, what it is built from, and how to build
// it. A class that is not part of this build has `available` false and a `build` that fails
// with ActionError.
struct ClassObject {
  std::string name;
  std::function<SlotObject(const ClassArgs&)> build;
  bool available = true;
  ActionInput input = ActionInput::index_list;
};

// Action name -> action class, for all 17 names, made from the registry's lines (one per
// action, see docs/adding-an-action.md).
extern const std::map<std::string, ClassObject> CLASS_MAP;

// The descriptors of every action in the registry: what the validator, the JSON Schema, the
// help and the manual page's option tables are made from.
const ActionCatalogue& action_catalogue();

// The working-list classes.
const ClassObject& index_list_class();
const ClassObject& snapshot_list_class();


}  // namespace sorvak
