// The action file as the run loop sees it: the validated document split into one ActionDef per
// action ID. An ActionDef keeps the few values that steer the run loop apart from the options
// that go to the action, and holds a slot for every object the run loop builds later, when the
// connected client and the filtered list exist.
#pragma once

#include "sorvak/actions/registry.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace sorvak {

// A deferred construction: knows which class to build, builds it when asked. Every call
// builds anew.
class Wrapper {
 public:
  explicit Wrapper(ClassObject cls) : class_object(std::move(cls)) {}

  void set_instance(const ClassArgs& args) { class_instance = class_object.build(args); }
  SlotObject get_instance(const ClassArgs& args) {
    set_instance(args);
    return *class_instance;
  }

  ClassObject class_object;
  std::optional<SlotObject> class_instance;
};

// A field of ActionDef that starts as null or as a slot and, once built, holds the object.
class SlotField {
 public:
  SlotField() = default;
  explicit SlotField(Wrapper slot) : content_(std::move(slot)) {}

  bool is_null() const { return std::holds_alternative<std::monostate>(content_); }
  bool holds_wrapper() const { return std::holds_alternative<Wrapper>(content_); }
  const Wrapper* wrapper() const { return std::get_if<Wrapper>(&content_); }
  // The kind of value held, as messages show it: "None", "Wrapper" or the built class's name.
  std::string kind() const;

  // The built object; null when the field holds another kind.
  ActionPtr action() const;
  IndexList* index_list() const;
  SnapshotList* snapshot_list() const;

 private:
  friend class ActionDef;
  std::variant<std::monostate, Wrapper, SlotObject> content_;
  std::string built_name_;
};

class ActionDef {
 public:
  // `action_dict` is one action's validated mapping.
  explicit ActionDef(const Object& action_dict);

  // Builds the object of the slot field `field` ("action_cls", "list_obj", "alias_adds",
  // "alias_removes") from `args` and puts it in the field in place of the slot.
  void instantiate(std::string_view field, const ClassArgs& args);

  Object action_dict;
  std::string action;
  std::string description;
  Object options;         // every option except the five run-control ones below
  Value filters;          // null, or the sequence of filters
  Value add;              // the blocks of `alias`, null elsewhere
  Value remove;
  bool disabled = false;  // disable_action
  bool cif = false;       // continue_if_exception
  bool iel = false;       // ignore_empty_list
  bool allow_ilm = false; // allow_ilm_indices
  std::optional<int64_t> timeout_override;

  SlotField action_cls;
  SlotField list_obj;
  SlotField alias_adds;
  SlotField alias_removes;

 private:
  SlotField* field(std::string_view name);
};

// An action ID as written in the file: a whole number or a text.
using ActionId = std::variant<int64_t, std::string>;
std::string to_string(const ActionId& id);

class ActionsFile {
 public:
  // Loads, validates and splits the action file at `path`. A file that fails validation is
  // logged at CRITICAL and fails with ConfigurationError; nothing else happens before that.
  explicit ActionsFile(const std::string& path);

  // The validated document.
  Value fullconfig;
  // Each action ID, in the file's order, with its definition.
  std::vector<std::pair<ActionId, ActionDef>> actions;
  Logger logger;
};

}  // namespace sorvak
