#include "sorvak/validators/action_descriptor.hpp"

#include <algorithm>

namespace sorvak {

const ActionOption* ActionDescriptor::option(std::string_view option_name) const {
  for (const auto& entry : options)
    if (entry.key.name == option_name) return &entry;
  return nullptr;
}

Options ActionDescriptor::completed(const Options& given) const {
  Object out = given.raw();
  for (const auto& entry : options)
    if (entry.key.fallback && !given.has(entry.key.name) && !entry.key.fallback->is_null())
      out[entry.key.name] = *entry.key.fallback;
  return Options(std::move(out));
}

ActionCatalogue::ActionCatalogue(std::vector<const ActionDescriptor*> descriptors)
    : descriptors_(std::move(descriptors)) {
  std::sort(descriptors_.begin(), descriptors_.end(),
            [](const ActionDescriptor* a, const ActionDescriptor* b) { return a->name < b->name; });
}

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
