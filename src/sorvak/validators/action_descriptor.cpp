/*
 * Reads an action's options through its descriptor table and keeps the catalogue of all actions.
 * Each typed accessor builds a one-key Options that holds either the caller's value or the table's
 * fallback, then reads it with the Options accessor of the same kind. So an option with neither
 * falls through to that accessor's own default (false, 0, 0.0, "" or null). The catalogue sorts
 * its descriptors by name once, at construction.
 */
#include "sorvak/validators/action_descriptor.hpp"

#include "sorvak/defaults/filter_vocabulary.hpp"

#include <algorithm>

namespace sorvak {

// A linear scan by key name; the first entry of that name wins.
const ActionOption* ActionDescriptor::option(std::string_view option_name) const {
  for (const auto& entry : options)
    if (entry.key.name == option_name) return &entry;
  return nullptr;
}

namespace {

// The option alone, as given or else as the table's default.
Options one_option(const ActionDescriptor& action, const Options& given, std::string_view name) {
  Object out;
  if (const Value* value = given.get(name)) {
    out[name] = *value;
  } else if (const ActionOption* entry = action.option(name);
             entry && entry->key.fallback && !entry->key.fallback->is_null()) {
    // A null fallback counts as no default: `out` stays empty and the caller's accessor returns
    // its own default argument.
    out[name] = *entry->key.fallback;
  }
  return Options(std::move(out));
}

}  // namespace

bool ActionDescriptor::flag(const Options& given, std::string_view option_name) const {
  // An option that is neither given nor defaulted reads as false here, for example.
  return one_option(*this, given, option_name).get_bool(option_name, false);
}

int64_t ActionDescriptor::whole(const Options& given, std::string_view option_name) const {
  return one_option(*this, given, option_name).get_int(option_name, 0);
}

double ActionDescriptor::number(const Options& given, std::string_view option_name) const {
  return one_option(*this, given, option_name).get_double(option_name, 0);
}

std::string ActionDescriptor::text(const Options& given, std::string_view option_name) const {
  return one_option(*this, given, option_name).get_string(option_name, "");
}

std::vector<std::string> ActionDescriptor::texts(const Options& given,
                                                 std::string_view option_name) const {
  return one_option(*this, given, option_name).get_strings(option_name);
}

Lists ActionDescriptor::filter_list() const {
  // Alias and client-only actions both report the index list, since any filters they take are
  // index filters.
  return input == ActionInput::snapshot_list ? Lists::snapshots : Lists::indices;
}

Value ActionDescriptor::value(const Options& given, std::string_view option_name) const {
  return one_option(*this, given, option_name).get_value(option_name);
}

ActionCatalogue::ActionCatalogue(std::vector<const ActionDescriptor*> descriptors)
    : descriptors_(std::move(descriptors)) {
  // Sorting here is what makes names() and the action-name message list the actions
  // alphabetically; find() does not rely on the order.
  std::sort(descriptors_.begin(), descriptors_.end(),
            [](const ActionDescriptor* a, const ActionDescriptor* b) { return a->name < b->name; });
}

// A linear scan; with duplicate names, the first one in sorted order is returned.
const ActionDescriptor* ActionCatalogue::find(std::string_view name) const {
  for (const ActionDescriptor* descriptor : descriptors_)
    if (descriptor->name == name) return descriptor;
  return nullptr;
}

std::vector<std::string> ActionCatalogue::names() const {
  std::vector<std::string> out;
  for (const ActionDescriptor* descriptor : descriptors_) out.push_back(descriptor->name);
  return out;
}

}  // namespace sorvak
