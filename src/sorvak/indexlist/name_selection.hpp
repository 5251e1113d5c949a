// The ordered set of index names an IndexList still selects. Filters drop names one by one
// over lists of many thousands, so a removal only marks its slot; the sequence is compacted
// the next time someone reads it whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// per-index records, so a name is stored once however many places refer to it. A listing
// never changes once made, so copies share one table of names.
class ListingNames {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  ListingNames() = default;
  explicit ListingNames(std::vector<std::string> names);

  const std::vector<std::string>& names() const;
  size_t size() const { return table_ ? table_->names.size() : 0; }
  // The position of `name` (its first, when the listing repeats it), or npos.
  size_t position(std::string_view name) const;

 private:
  struct Table {
    std::vector<std::string> names;
    // An open-addressing table, twice the names or more: each slot holds the upper half of a
    // name's hash and its position + 1 (0 for an empty slot). Lookups run once or more per
    // index in every filter, so they touch as little memory as they can.
    std::vector<uint64_t> slots;
    size_t mask = 0;
  };
  std::shared_ptr<const Table> table_;
};

// The names of a listing a list still selects, in the listing's order, held as positions into
// the listing: a removal marks its position, and the names are spelled out again only when
// someone reads them whole.
class ListedSelection {
 public:
  ListedSelection() = default;
  // Selects every name of `listing`; a repeated name once, at its first place.
  explicit ListedSelection(ListingNames listing);

  bool contains(std::string_view name) const;
  // Drops a name; false when it was not selected. O(1).
  bool remove(std::string_view name);

  size_t size() const { return live_; }
  bool empty() const { return live_ == 0; }

  // The selected names, in order; valid until the next call after a removal.
  const std::vector<std::string>& names() const;
  // A copy of the selected names, in order, made without keeping one.
  std::vector<std::string> copy_names() const;

 private:
  void compact() const;

  ListingNames listing_;
  std::vector<char> selected_;  // by position in the listing
  mutable std::vector<uint32_t> order_;  // selected positions; removed ones until compaction
  mutable std::vector<std::string> names_;
  mutable bool names_fresh_ = false;
  mutable bool compacted_ = true;
  size_t live_ = 0;
};

}  // namespace sorvak
