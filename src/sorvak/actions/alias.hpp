// The alias action: removes indices from an alias and adds others to it, in one request.
// Unlike the other index actions it is built from its options alone; the run loop then hands
// it the filtered list of its `remove` block and that of its `add` block, removals first.
#pragma once

#include "sorvak/actions/action.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/options.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/validators/action_descriptor.hpp"

#include <string>

namespace sorvak {

// The alias action's name, input and options (see validators/action_descriptor.hpp).
const ActionDescriptor& alias_descriptor();

class IndexList;

class Alias : public Action {
 public:
  // Reads its options through alias_descriptor(): the name's strftime codes are rendered at
  // once and date math checked for both brackets; `extra_settings` is copied into every add
  // entry. No name fails with MissingArgument. `dates` is the run's clock.
  explicit Alias(const Options& opts, DateClock dates = DateClock());

  // Queue the removal of the alias from the indices of `list` that carry it.
  void remove(IndexList& list, bool warn_if_no_indices = false);
  // Queue the addition of the alias to the indices of `list`.
  void add(IndexList& list, bool warn_if_no_indices = false);

  // The queued alias actions, removes first; none fails with ActionError, or with NoIndices
  // when an empty list was met with warnings allowed.
  const Array& check_actions() const;

  void do_dry_run() override;
  void do_action() override;

 private:
  // Takes the list's client on first use and has the cluster render a date-math name; false
  // (after the warning) when the list is empty and warnings are allowed.
  // Every index an add or a remove names, once, in the order first named: an index moved
  // from one alias to another is one index changed.
  std::vector<std::string> changed_indices() const;
  bool prepare(IndexList& list, bool warn_if_no_indices, const char* side);

  std::string name_;
  DateClock dates_;
  Object extra_settings_;
  Value actions_ = Array{};  // a sequence; kept as a value so log lines need no copy of it
  ClientPtr client_;
  bool warn_if_no_indices_ = false;
  // What the search of the add and remove lists found (one search pattern serves both).
  size_t searched_ = 0;
  Logger loggit_;
};

}  // namespace sorvak
