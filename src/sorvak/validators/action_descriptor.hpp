// What the program knows about one action, written once as data at the top of the action's
// own file: its name, what it does and its example, what it works on, the request time-out it
// brings, each of its options with the schema entry (kind, range, default, required) and the
// text the manual page gives it, and its checks beyond the schema. The validator, the
// defaults, the JSON Schema, the help and the manual page's action sections all read these
// tables; none of them names an action.
#pragma once

#include "sorvak/core/options.hpp"
#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/value.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

enum class Lists : unsigned char;  // defaults/filter_vocabulary.hpp

// What the run loop builds an action from, and so which working list it prepares first.
enum class ActionInput {
  index_list,     // the IndexList of the action's search pattern, filtered by `filters`
  snapshot_list,  // the SnapshotList of the action's `repository`, filtered by `filters`
  client,         // the cluster client alone; it takes no `filters`
  alias_lists,    // its options alone; then handed two filtered IndexLists, removals first
};

// The checks of an action's options that need no cluster, beyond each option's own schema
// entry: they read the validated options, fail in the action's own words, and keep `about` on
// the option being checked, so that a refusal can point at it in the file. `--validate` runs
// them, so it refuses what a run would refuse before asking the cluster anything.
using OptionChecks = void (*)(const Options& options, std::string_view& about);

// One option: how it is checked and completed, and what the manual page says of it (scdoc
// markup, one paragraph).
struct ActionOption {
  schema::Key key;
  std::string doc;
};

struct ActionDescriptor {
  std::string name;
  // What it does, as its section of the manual page says it (scdoc markup, one paragraph).
  std::string summary;
  // Its example action file, by name, in the examples the package installs.
  std::string example;
  ActionInput input = ActionInput::index_list;
  // The request time-out, in seconds, of an action whose options set none; null keeps the
  // configured one.
  Value timeout_override = nullptr;
  // The action's own options, in the order the manual page lists them.
  std::vector<ActionOption> options;
  // Its checks beyond the options' schema entries; nullptr for none.
  OptionChecks check_options = nullptr;

  // Whether the action's `filters` select its list: index and snapshot actions. The alias
  // action takes its filters in its `add` and `remove` blocks instead.
  bool takes_filters() const {
    return input == ActionInput::index_list || input == ActionInput::snapshot_list;
  }
  // Whether it acts on a list of indices or snapshots, and so takes the selection limits.
  bool works_on_a_list() const { return input != ActionInput::client; }
  // The list its filters run on, and so whether they are the index or the snapshot
  // filtertypes; the alias action's blocks and reindex's remote filters are index filters.
  Lists filter_list() const;

  // The option of this name, or nullptr.
  const ActionOption* option(std::string_view option_name) const;
  // One option as given, or else as the table's default, read like the Options accessors of
  // the same kind: a constructor reads its options through these, so that no default is
  // written twice. An option the table gives no default reads as false, 0 or "".
  bool flag(const Options& given, std::string_view option_name) const;
  int64_t whole(const Options& given, std::string_view option_name) const;
  double number(const Options& given, std::string_view option_name) const;
  std::string text(const Options& given, std::string_view option_name) const;
  std::vector<std::string> texts(const Options& given, std::string_view option_name) const;
  // As written, for an option of more than one kind; null when neither given nor defaulted.
  Value value(const Options& given, std::string_view option_name) const;
};

// Every action of the build, in ascending order of name. The registry makes the one the
// program runs with; the validator, the exporters and the help are handed it.
class ActionCatalogue {
 public:
  explicit ActionCatalogue(std::vector<const ActionDescriptor*> descriptors);

  const std::vector<const ActionDescriptor*>& descriptors() const { return descriptors_; }
  // The action of this name, or nullptr.
  const ActionDescriptor* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  std::vector<const ActionDescriptor*> descriptors_;
};

}  // namespace sorvak
