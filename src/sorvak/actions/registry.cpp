/*
 * Pairs each action's descriptor with a factory that builds its class. From that one table it
 * derives the name-to-class map, the catalogue of descriptors and, beside them, the factories of
 * the two working lists. One template per input kind makes the factories. Each checks that its
 * input is present in ClassArgs, then picks a constructor at compile time with if constexpr, so a
 * class that takes a clock receives the run's clock. class_map refuses any line whose factory
 * input differs from the input its descriptor declares.
 */
#include "sorvak/actions/registry.hpp"

#include "sorvak/actions/alias.hpp"
#include "sorvak/actions/allocation.hpp"
#include "sorvak/actions/close.hpp"
#include "sorvak/actions/cold2frozen.hpp"
#include "sorvak/actions/cluster_routing.hpp"
#include "sorvak/actions/create_index.hpp"
#include "sorvak/actions/delete_indices.hpp"
#include "sorvak/actions/delete_snapshots.hpp"
#include "sorvak/actions/forcemerge.hpp"
#include "sorvak/actions/index_settings.hpp"
#include "sorvak/actions/open.hpp"
#include "sorvak/actions/reindex.hpp"
#include "sorvak/actions/replicas.hpp"
#include "sorvak/actions/shrink.hpp"
#include "sorvak/actions/restore.hpp"
#include "sorvak/actions/rollover.hpp"
#include "sorvak/actions/snapshot.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <type_traits>
#include <vector>

namespace sorvak {
namespace {

// Built from the filtered index list and its options.
template <class A>
ClassObject on_index_list(const std::string& class_name) {
  return {class_name,
          [class_name](const ClassArgs& args) -> SlotObject {
            // The run loop fills only the input of the class's kind, so the pointer is checked: a
            // missing list raises InvalidTypeError naming the class instead of being dereferenced.
            if (!args.index_list) throw InvalidTypeError(class_name + " needs an index list");
            // Compile-time choice: a class with an (IndexList&, const Options&, WaitClock)
            // constructor receives args.clock. IndexSettings and Open have only the two-argument
            // form and get that one.
            if constexpr (std::is_constructible_v<A, IndexList&, const Options&, WaitClock>)
              return std::make_shared<A>(*args.index_list, args.options, args.clock);
            else
              return std::make_shared<A>(*args.index_list, args.options);
          },
          true, ActionInput::index_list};
}

// Built from the filtered snapshot list and its options.
template <class A>
ClassObject on_snapshot_list(const std::string& class_name) {
  return {class_name,
          [class_name](const ClassArgs& args) -> SlotObject {
            if (!args.snapshot_list)
              throw InvalidTypeError(class_name + " needs a snapshot list");
            if constexpr (std::is_constructible_v<A, SnapshotList&, const Options&, WaitClock>)
              return std::make_shared<A>(*args.snapshot_list, args.options, args.clock);
            else
              return std::make_shared<A>(*args.snapshot_list, args.options);
          },
          true, ActionInput::snapshot_list};
}

// Built from the cluster client and its options.
template <class A>
ClassObject on_client(const std::string& class_name) {
  return {class_name,
          [class_name](const ClassArgs& args) -> SlotObject {
            if (!args.client) throw InvalidTypeError(class_name + " needs a cluster client");
            // WaitClock is tried before DateClock, so a class that takes either receives only the
            // wait clock. A class with neither gets the two-argument form.
            if constexpr (std::is_constructible_v<A, ClientPtr, const Options&, WaitClock>)
              return std::make_shared<A>(args.client, args.options, args.clock);
            else if constexpr (std::is_constructible_v<A, ClientPtr, const Options&, DateClock>)
              return std::make_shared<A>(args.client, args.options, args.dates);
            else
              return std::make_shared<A>(args.client, args.options);
          },
          true, ActionInput::client};
}

// Built from its options alone.
template <class A>
ClassObject on_options(const std::string& class_name) {
  // There is no pointer to check and no constructor test: the class must take (Options,
  // DateClock). class_map accepts the line only if its descriptor also declares alias_lists.
  return {class_name,
          [](const ClassArgs& args) -> SlotObject {
            return std::make_shared<A>(args.options, args.dates);
          },
          true, ActionInput::alias_lists};
}

// One action: its descriptor and how its class is built. The input the class is built from
// must be the one the descriptor declares, since the run loop prepares that input.
struct RegistryLine {
  // Held by reference; the descriptor functions shown return function-local statics that live
  // until the program ends.
  const ActionDescriptor& descriptor;
  ClassObject cls;
};

const std::vector<RegistryLine>& registry() {
  // Built on first call and never changed afterwards, so the descriptor pointers action_catalogue
  // keeps into these lines stay valid.
  static const std::vector<RegistryLine> lines = {
      {alias_descriptor(), on_options<Alias>("Alias")},
      {allocation_descriptor(), on_index_list<Allocation>("Allocation")},
      {close_descriptor(), on_index_list<Close>("Close")},
      {cluster_routing_descriptor(), on_client<ClusterRouting>("ClusterRouting")},
      {cold2frozen_descriptor(), on_index_list<Cold2Frozen>("Cold2Frozen")},
      {create_index_descriptor(), on_client<CreateIndex>("CreateIndex")},
      {delete_indices_descriptor(), on_index_list<DeleteIndices>("DeleteIndices")},
      {delete_snapshots_descriptor(), on_snapshot_list<DeleteSnapshots>("DeleteSnapshots")},
      {forcemerge_descriptor(), on_index_list<ForceMerge>("ForceMerge")},
      {index_settings_descriptor(), on_index_list<IndexSettings>("IndexSettings")},
      {open_descriptor(), on_index_list<Open>("Open")},
      {reindex_descriptor(), on_index_list<Reindex>("Reindex")},
      {replicas_descriptor(), on_index_list<Replicas>("Replicas")},
      {restore_descriptor(), on_snapshot_list<Restore>("Restore")},
      {rollover_descriptor(), on_client<Rollover>("Rollover")},
      {shrink_descriptor(), on_index_list<Shrink>("Shrink")},
      {snapshot_descriptor(), on_index_list<Snapshot>("Snapshot")},
  };
  return lines;
}

// Runs while CLASS_MAP is initialised, so a mismatched line throws during static initialisation. A
// second line with an already used action name would be dropped, since emplace keeps the first.
std::map<std::string, ClassObject> class_map() {
  std::map<std::string, ClassObject> out;
  for (const auto& line : registry()) {
    if (line.cls.input != line.descriptor.input)
      throw InvalidTypeError(line.cls.name + " is not built from what its descriptor says");
    out.emplace(line.descriptor.name, line.cls);
  }
  return out;
}

}  // namespace

// registry() and the descriptors shown build themselves on first use, so this table does not rely
// on the order in which other files' statics are initialised.
const std::map<std::string, ClassObject> CLASS_MAP = class_map();

const ActionCatalogue& action_catalogue() {
  // The immediately invoked lambda builds the catalogue once, from the addresses of the registry's
  // descriptors.
  static const ActionCatalogue catalogue = [] {
    std::vector<const ActionDescriptor*> descriptors;
    for (const auto& line : registry()) descriptors.push_back(&line.descriptor);
    return ActionCatalogue(std::move(descriptors));
  }();
  return catalogue;
}

const ClassObject& index_list_class() {
  static const ClassObject cls{"IndexList", [](const ClassArgs& args) -> SlotObject {
                                 // With same_listing_as set, the new list takes over that list's
                                 // listing and no other field of args is read. Otherwise it is
                                 // made fresh from the client, pattern, hidden flag and date
                                 // clock.
                                 if (args.same_listing_as)
                                   return std::make_shared<IndexList>(
                                       IndexList::same_listing(*args.same_listing_as));
                                 return std::make_shared<IndexList>(
                                     args.client, args.search_pattern, args.include_hidden,
                                     args.dates);
                               }};
  return cls;
}

const ClassObject& snapshot_list_class() {
  // A snapshot list is always built fresh from the client, the repository and the date clock.
  static const ClassObject cls{"SnapshotList", [](const ClassArgs& args) -> SlotObject {
                                 return std::make_shared<SnapshotList>(
                                     args.client, args.repository, args.dates);
                               }};
  return cls;
}

}  // namespace sorvak
