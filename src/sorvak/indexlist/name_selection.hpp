// The ordered set of index names an IndexList still selects. Filters drop names one by one
// over lists of many thousands, so a removal only marks its slot; the sequence is compacted
// the next time someone reads it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sorvak {

class NameSelection {
 public:
  NameSelection() = default;
  explicit NameSelection(std::vector<std::string> names) { assign(std::move(names)); }

  // Replaces the content; a repeated name is kept once, at its first place.
  void assign(std::vector<std::string> names);

  bool contains(std::string_view name) const { return slot_of(name) != npos; }
  // Drops a name; false when it was not selected. O(1).
  bool remove(std::string_view name);
  // Adds a name at the end unless it is already selected; false when it was.
  bool append(std::string name);

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // The selected names, in order.
  const std::vector<std::string>& names() const;

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  size_t slot_of(std::string_view name) const;
  void compact() const;

  // Slots in order; a removed slot keeps its text until compaction but is marked dead.
  mutable std::vector<std::string> slots_;
  mutable std::vector<char> alive_;
  mutable std::unordered_map<std::string, size_t, Hash, std::equal_to<>> position_;
  mutable size_t dead_ = 0;
  size_t live_ = 0;
};

// The names of a listing, each found by its position. The positions index the list's
// per-index records, so a name is stored once however many places refer to it.
class ListingNames {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  ListingNames() = default;
  explicit ListingNames(std::vector<std::string> names) : names_(std::move(names)) { index(); }
  ListingNames(const ListingNames& other) : names_(other.names_) { index(); }
  ListingNames& operator=(const ListingNames& other) {
    if (this != &other) {
      names_ = other.names_;
      index();
    }
    return *this;
  }
  // Moving keeps every name where it is, so the positions stay valid.
  ListingNames(ListingNames&&) = default;
  ListingNames& operator=(ListingNames&&) = default;

  const std::vector<std::string>& names() const { return names_; }
  size_t size() const { return names_.size(); }
  // The position of `name` (its first, when the listing repeats it), or npos.
  size_t position(std::string_view name) const;

 private:
  void index();

  std::vector<std::string> names_;
  // An open-addressing table, twice the names or more: each slot holds the upper half of a
  // name's hash and its position + 1 (0 for an empty slot). Lookups run once or more per
  // index in every filter, so they touch as little memory as they can.
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
};

}  // namespace sorvak
