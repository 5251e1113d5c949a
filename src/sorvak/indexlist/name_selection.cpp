#include "sorvak/indexlist/name_selection.hpp"

namespace sorvak {

namespace {

uint64_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

void ListingNames::index() {
  size_t capacity = 16;
  while (capacity < names_.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  for (size_t i = 0; i < names_.size(); ++i) {
    const uint64_t hash = hash_of(names_[i]);
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const uint64_t slot = slots_[at];
      if (slot == 0) {
        slots_[at] = (hash & 0xFFFFFFFF00000000ULL) | (i + 1);
        break;
      }
      // A repeated name keeps its first position.
      if ((slot >> 32) == (hash >> 32) && names_[(slot & 0xFFFFFFFFULL) - 1] == names_[i]) break;
    }
  }
}

size_t ListingNames::position(std::string_view name) const {
  if (slots_.empty()) return npos;
  const uint64_t hash = hash_of(name);
  for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return npos;
    if ((slot >> 32) != (hash >> 32)) continue;
    const size_t candidate = static_cast<size_t>(slot & 0xFFFFFFFFULL) - 1;
    if (names_[candidate] == name) return candidate;
  }
}

void NameSelection::assign(std::vector<std::string> names) {
  slots_.clear();
  alive_.clear();
  position_.clear();
  dead_ = 0;
  live_ = 0;
  slots_.reserve(names.size());
  alive_.reserve(names.size());
  position_.reserve(names.size());
  for (auto& name : names) append(std::move(name));
}

size_t NameSelection::slot_of(std::string_view name) const {
  auto it = position_.find(name);
  return it == position_.end() ? npos : it->second;
}

bool NameSelection::remove(std::string_view name) {
  auto it = position_.find(name);
  if (it == position_.end()) return false;
  alive_[it->second] = 0;
  position_.erase(it);
  ++dead_;
  --live_;
  return true;
}

bool NameSelection::append(std::string name) {
  if (contains(name)) return false;
  position_.emplace(name, slots_.size());
  slots_.push_back(std::move(name));
  alive_.push_back(1);
  ++live_;
  return true;
}

void NameSelection::compact() const {
  size_t out = 0;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!alive_[i]) continue;
    if (out != i) {
      slots_[out] = std::move(slots_[i]);
      position_.find(slots_[out])->second = out;
    }
    ++out;
  }
  slots_.resize(out);
  alive_.assign(out, 1);
  dead_ = 0;
}

const std::vector<std::string>& NameSelection::names() const {
  if (dead_ > 0) compact();
  return slots_;
}

}  // namespace sorvak
