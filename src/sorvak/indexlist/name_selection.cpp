/*
 * Keeps the names of a listing and the subset of them still selected. ListingNames builds an
 * open-addressing hash table, once, from each name to the position where it first appears; the
 * table sits behind a shared pointer and is only read after construction. ListedSelection marks
 * the selected positions in a flag vector over such a listing and keeps them in listing order in
 * order_. It compacts that order and rebuilds its cached names lazily, only after a remove has
 * made them stale. NameSelection is an insertion-ordered set of its own names; a removal leaves a
 * tombstone until names() compacts it away.
 */
#include "sorvak/indexlist/name_selection.hpp"

namespace sorvak {

namespace {

uint64_t hash_of(std::string_view name) { return std::hash<std::string_view>{}(name); }

}  // namespace

ListingNames::ListingNames(std::vector<std::string> names) {
  auto table = std::make_shared<Table>();
  table->names = std::move(names);
  // Capacity is the smallest power of two that is at least 16 and at least twice the name count;
  // 20 names give 64. At most half the slots fill, so every probe reaches an empty slot, which
  // ends position's loop for absent names.
  size_t capacity = 16;
  while (capacity < table->names.size() * 2) capacity *= 2;
  table->slots.assign(capacity, 0);
  table->mask = capacity - 1;
  const std::vector<std::string>& listed = table->names;
  for (size_t i = 0; i < listed.size(); ++i) {
    const uint64_t hash = hash_of(listed[i]);
    for (size_t at = hash & table->mask;; at = (at + 1) & table->mask) {
      const uint64_t slot = table->slots[at];
      if (slot == 0) {
        // A slot packs the hash's high 32 bits with the position plus one, so 0 can mean empty.
        // Positions must fit in 32 bits.
        table->slots[at] = (hash & 0xFFFFFFFF00000000ULL) | (i + 1);
        break;
      }
      // A repeated name keeps its first position.
      if ((slot >> 32) == (hash >> 32) && listed[(slot & 0xFFFFFFFFULL) - 1] == listed[i]) break;
    }
  }
  table_ = std::move(table);
}

const std::vector<std::string>& ListingNames::names() const {
  static const std::vector<std::string> none;
  return table_ ? table_->names : none;
}

size_t ListingNames::position(std::string_view name) const {
  if (!table_) return npos;
  const Table& table = *table_;
  const uint64_t hash = hash_of(name);
  for (size_t at = hash & table.mask;; at = (at + 1) & table.mask) {
    const uint64_t slot = table.slots[at];
    if (slot == 0) return npos;
    // Differing high bits rule a slot out without comparing strings.
    if ((slot >> 32) != (hash >> 32)) continue;
    const size_t candidate = static_cast<size_t>(slot & 0xFFFFFFFFULL) - 1;
    if (table.names[candidate] == name) return candidate;
  }
}

ListedSelection::ListedSelection(ListingNames listing)
    : listing_(std::move(listing)), selected_(listing_.size(), 0) {
  const std::vector<std::string>& names = listing_.names();
  order_.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    // Repeated names are never selected, so each name appears once in order_ and is counted once
    // in live_.
    if (listing_.position(names[i]) != i) continue;  // a repeat of an earlier name
    selected_[i] = 1;
    order_.push_back(static_cast<uint32_t>(i));
  }
  live_ = order_.size();
}

bool ListedSelection::contains(std::string_view name) const {
  const size_t at = listing_.position(name);
  return at != ListingNames::npos && selected_[at];
}

bool ListedSelection::remove(std::string_view name) {
  const size_t at = listing_.position(name);
  if (at == ListingNames::npos || !selected_[at]) return false;
  selected_[at] = 0;
  --live_;
  // The position stays in order_ until compact runs; both the order and the cached names become
  // stale.
  names_fresh_ = false;
  compacted_ = false;
  return true;
}

void ListedSelection::compact() const {
  if (compacted_) return;
  std::erase_if(order_, [&](uint32_t at) { return !selected_[at]; });
  compacted_ = true;
}

const std::vector<std::string>& ListedSelection::names() const {
  if (names_fresh_) return names_;
  compact();
  const std::vector<std::string>& listed = listing_.names();
  names_.clear();
  names_.reserve(order_.size());
  for (uint32_t at : order_) names_.push_back(listed[at]);
  names_fresh_ = true;
  return names_;
}

// A fresh cache is copied; otherwise the copy is built without refreshing names_.
std::vector<std::string> ListedSelection::copy_names() const {
  if (names_fresh_) return names_;
  compact();
  const std::vector<std::string>& listed = listing_.names();
  std::vector<std::string> copy;
  copy.reserve(order_.size());
  for (uint32_t at : order_) copy.push_back(listed[at]);
  return copy;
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

// Erasing the map entry frees the name for append at once, while its tombstone waits in slots_ for
// compact.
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
  // The map key is built from name before name moves into slots_.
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
      // Survivors keep their order, and their positions in the map follow the move.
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
