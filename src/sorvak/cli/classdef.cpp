/*
 * Turns a validated action file into one ActionDef per action ID, kept in the file's order. Each
 * ActionDef copies the plain keys of its mapping and moves the five run-control options into
 * flags, leaving the rest in options. It then looks up its class in CLASS_MAP, and the action's
 * input kind decides which slot fields start as Wrapper slots. Later, instantiate replaces a slot
 * with the built object, which the SlotField accessors then return.
 */
#include "sorvak/cli/classdef.hpp"

#include "sorvak/actions/registry.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/yaml.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/run_end.hpp"
#include "sorvak/helpers/action_validation.hpp"

#include <fmt/format.h>

#include <array>

namespace sorvak {
namespace {

// The options that steer the run loop; they never reach the action.
constexpr std::array<std::string_view, 5> kRunControl = {
    "disable_action", "continue_if_exception", "ignore_empty_list", "allow_ilm_indices",
    "timeout_override"};

bool is_run_control(std::string_view key) {
  for (auto k : kRunControl)
    if (k == key) return true;
  return false;
}

// Validation leaves booleans as booleans; anything else counts as false.
bool truth(const Value& v) { return v.is_bool() && v.get_bool(); }

// A double is truncated, so 2.9 gives 2; any non-numeric kind, such as a string, gives no value.
std::optional<int64_t> whole_number(const Value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return static_cast<int64_t>(v.get_uint64());
  if (v.is_double()) return static_cast<int64_t>(v.get_double());
  return std::nullopt;
}

// Gives option_or_null an object with static lifetime to return by reference when the key is
// absent.
const Value kNull;

const Value& option_or_null(const Object& options, std::string_view key) {
  const Value* v = options.if_contains(key);
  return v ? *v : kNull;
}

}  // namespace

// Null is checked before wrapper; anything else has been built, so the name saved by instantiate
// is shown.
std::string SlotField::kind() const {
  if (is_null()) return "None";
  if (holds_wrapper()) return "Wrapper";
  return built_name_;
}

// Two variant levels: the field must hold a built SlotObject, and that must hold an ActionPtr. An
// unbuilt slot or a built list gives null.
ActionPtr SlotField::action() const {
  const auto* built = std::get_if<SlotObject>(&content_);
  if (!built) return nullptr;
  const auto* p = std::get_if<ActionPtr>(built);
  return p ? *p : nullptr;
}

// Same two-level lookup as action(); the returned pointer stays owned by the field.
IndexList* SlotField::index_list() const {
  const auto* built = std::get_if<SlotObject>(&content_);
  if (!built) return nullptr;
  const auto* p = std::get_if<IndexListPtr>(built);
  return p ? p->get() : nullptr;
}

SnapshotList* SlotField::snapshot_list() const {
  const auto* built = std::get_if<SlotObject>(&content_);
  if (!built) return nullptr;
  const auto* p = std::get_if<SnapshotListPtr>(built);
  return p ? p->get() : nullptr;
}

// list_obj starts as an index-list slot for every action; only a snapshot-list action replaces it
// below.
ActionDef::ActionDef(const Object& dict)
    : action_dict(dict), list_obj(Wrapper(index_list_class())) {
  for (const auto& kv : action_dict) {
    const auto key = kv.key();
    const Value& value = kv.value();
    // Options are read in the second pass, and null values leave a member at its default. A
    // non-string action leaves the name empty, which no CLASS_MAP entry matches.
    if (key == "options" || value.is_null()) continue;
    if (key == "action" && value.is_string()) action = std::string(value.get_string());
    else if (key == "description" && value.is_string())
      description = std::string(value.get_string());
    else if (key == "filters") filters = value;
    else if (key == "add") add = value;
    else if (key == "remove") remove = value;
  }

  Object written;
  if (const Value* opts = action_dict.if_contains("options"); opts && opts->is_object())
    written = opts->get_object();
  for (const auto& kv : written) {
    const auto key = kv.key();
    if (key == "disable_action") disabled = truth(kv.value());
    else if (key == "continue_if_exception") cif = truth(kv.value());
    else if (key == "ignore_empty_list") iel = truth(kv.value());
    else if (key == "allow_ilm_indices") allow_ilm = truth(kv.value());
    else if (key == "timeout_override") timeout_override = whole_number(kv.value());
    // Run-control keys only set their flags, while every other key passes to the action unchanged.
    if (!is_run_control(key)) options.emplace(key, kv.value());
  }

  static const Logger log = get_logger("sorvak.cli.ActionDef");
  // Shows the values as written rather than the parsed flags, so an absent option logs as null.
  log->debug(
      "Action \"{}\": disable_action: {}, continue_if_exception: {}, timeout_override: {}, "
      "ignore_empty_list: {}, allow_ilm_indices: {}",
      action, literal(option_or_null(written, "disable_action")),
      literal(option_or_null(written, "continue_if_exception")),
      literal(option_or_null(written, "timeout_override")),
      literal(option_or_null(written, "ignore_empty_list")),
      literal(option_or_null(written, "allow_ilm_indices")));
  if (allow_ilm) log->warn("Permitting operation on indices with an ILM policy");

  auto it = CLASS_MAP.find(action);
  // An unknown action keeps action_cls null, with list_obj still an index-list slot.
  if (it == CLASS_MAP.end()) return;
  action_cls = SlotField(Wrapper(it->second));
  switch (it->second.input) {
    case ActionInput::alias_lists:
      alias_adds = SlotField(Wrapper(index_list_class()));
      alias_removes = SlotField(Wrapper(index_list_class()));
      break;
    // For a snapshot-list action, list_obj is replaced by a snapshot-list slot.
    case ActionInput::snapshot_list:
      list_obj = SlotField(Wrapper(snapshot_list_class()));
      break;
    case ActionInput::index_list:
    case ActionInput::client:
      break;
  }
}

SlotField* ActionDef::field(std::string_view name) {
  if (name == "action_cls") return &action_cls;
  if (name == "list_obj") return &list_obj;
  if (name == "alias_adds") return &alias_adds;
  if (name == "alias_removes") return &alias_removes;
  return nullptr;
}

void ActionDef::instantiate(std::string_view name, const ClassArgs& args) {
  SlotField* slot = field(name);
  if (!slot) {
    // A wrong field name is a fault of the caller, not of the action file.
    throw InvalidValueError(
        fmt::format("Bad Attribute: {}. Exception: 'ActionDef' object has no attribute '{}'",
                    name, name));
  }
  auto* wrapper = std::get_if<Wrapper>(&slot->content_);
  // A field built once holds a SlotObject, so calling instantiate on it again fails here, naming
  // the built class.
  if (!wrapper) {
    throw ConfigurationError(
        fmt::format("sorvak.classdef was passed wrapper which was of type {}", slot->kind()));
  }
  // The name is read before the assignment below destroys the Wrapper it lives in.
  std::string built_name = wrapper->class_object.name;
  SlotObject object = wrapper->get_instance(args);
  slot->content_ = std::move(object);
  slot->built_name_ = std::move(built_name);
}

ActionsFile::ActionsFile(const std::string& path) : logger(get_logger("sorvak.classdef")) {
  const YamlDocument content = get_yaml_document(path);
  try {
    fullconfig = validate_actions(action_catalogue(), content.value, &content.positions);
  } catch (const FailedValidation& failure) {
    log_run_end(logger, spdlog::level::critical, fmt::format("Configuration Error: {}", failure.what()));
    // The reason is in the line above; the error itself carries the failure as its cause.
    throw ConfigurationError("", std::current_exception());
  } catch (const ConfigurationError& failure) {
    // The rules checked after the schemas: the log says why the file was refused as well.
    logger->critical("Configuration Error: {}", failure.what());
    throw;
  }
  logger->debug("Action Configuration: {}", literal(password_filter(fullconfig)));

  // Without an object under "actions", the list of actions stays empty.
  const Value* listed = find_path(fullconfig, {"actions"});
  if (!listed || !listed->is_object()) return;
  for (const auto& kv : listed->get_object()) {
    const auto key = kv.key();
    ActionId id = std::string(key);
    // A key that integer_key accepts, such as "1", becomes a numeric ID; any other key stays text.
    if (auto number = integer_key(key)) id = *number;
    static const Object kEmpty;
    // An entry that is not a mapping is built from an empty one, giving no action name and default
    // flags.
    const Object& dict = kv.value().is_object() ? kv.value().get_object() : kEmpty;
    actions.emplace_back(std::move(id), ActionDef(dict));
  }
}

std::string to_string(const ActionId& id) {
  if (const auto* n = std::get_if<int64_t>(&id)) return std::to_string(*n);
  return std::get<std::string>(id);
}

}  // namespace sorvak
