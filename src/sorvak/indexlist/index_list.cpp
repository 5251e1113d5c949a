// The list itself: its records, the keep/remove rule and the empty-list check; the lazy
// metadata fetches are in fetches.cpp.
#include "sorvak/indexlist/index_list.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace sorvak {

// A function-local static: the logger is fetched once, on the first call, and shared by every
// source of the list.
const Logger& indexlist_log() {
  static const Logger log = get_logger("sorvak.indexlist");
  return log;
}

namespace {

const Logger& log() { return indexlist_log(); }

}  // namespace

std::string_view state_text(IndexState state) {
  switch (state) {
    case IndexState::open: return "open";
    case IndexState::close: return "close";
    case IndexState::unknown: return "";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

IndexState state_of(std::string_view status) {
  if (status.empty()) return IndexState::unknown;
  // Any nonempty status other than "close", whether "open" or anything else, counts as open.
  return status == "close" ? IndexState::close : IndexState::open;
}

// creation_date and name give 0 rather than nullopt while unknown. Only an unrecognized key or an
// uncomputed statistics age gives nullopt.
std::optional<int64_t> IndexAges::get(std::string_view key) const {
  if (key == "creation_date") return creation_date;
  if (key == "name") return name;
  if (key == "min_value") return min_value;
  if (key == "max_value") return max_value;
  return std::nullopt;
}

IndexList::IndexList(ClientPtr client, std::string search_pattern, bool include_hidden,
                     DateClock dates)
    : client_(std::move(client)), dates_(dates) {
  verify_client_object(client_);
  log()->debug("Getting indices matching search_pattern: \"{}\"", search_pattern);
  IndexListing listing = list_indices(*client_, search_pattern, include_hidden);
  all_indices_ = ListingNames(std::move(listing.names));
  listed_closed_.insert(std::make_move_iterator(listing.closed.begin()),
                        std::make_move_iterator(listing.closed.end()));
  listed_states_ = listing.all_states;
  // Every request over the pattern repeats the listing's search pattern, followed after a comma by
  // the system index exclusions.
  pattern_ = fmt::format("{},{}", search_pattern, system_index_exclusions());
  expand_wildcards_ = include_hidden ? "open,closed,hidden" : "open,closed";
  indices_ = ListedSelection(all_indices_);
  // One zeroed record per listed position, repeats included, so records_ lines up with
  // all_indices_.
  records_.resize(all_indices_.size());
}

// Takes only the listing; the selection, records, strays, age key and observer all start afresh.
IndexList::IndexList(const IndexList& listed, SameListing)
    : client_(listed.client_),
      dates_(listed.dates_),
      pattern_(listed.pattern_),
      expand_wildcards_(listed.expand_wildcards_),
      all_indices_(listed.all_indices_),
      listed_closed_(listed.listed_closed_),
      listed_states_(listed.listed_states_) {
  log()->debug("Reusing the listing of search_pattern: \"{}\"", pattern_);
  indices_ = ListedSelection(all_indices_);
  records_.resize(all_indices_.size());
}

IndexList IndexList::same_listing(const IndexList& listed) {
  return IndexList(listed, SameListing{});
}

const IndexInfo* IndexList::info(std::string_view name) const {
  if (size_t at = all_indices_.position(name); at != ListingNames::npos) return &records_[at];
  // The check avoids building a std::string when no stray exists, the usual case for a list built
  // from the listing.
  if (strays_.empty()) return nullptr;
  auto it = strays_.find(std::string(name));
  return it == strays_.end() ? nullptr : &it->second;
}

const IndexInfo& IndexList::Records::at(std::string_view name) const {
  if (const IndexInfo* found = find(name)) return *found;
  throw std::out_of_range(fmt::format("no record of index {}", name));
}

// Unlike info, this creates a zeroed stray record through operator[] for a name outside the
// listing.
IndexInfo& IndexList::record(const std::string& index) {
  if (size_t at = all_indices_.position(index); at != ListingNames::npos) return records_[at];
  return strays_[index];
}

void IndexList::empty_list_check() const {
  log()->debug("Checking for empty list");
  if (!indices_.empty()) return;
  const char* msg = "IndexList object is empty. No indices to act on.";
  log()->debug(msg);
  throw NoIndices(msg);
}

// ---- The keep/remove rule ----

void IndexList::actionable(const std::string& index) {
  log()->debug("Index {} is actionable and remains in the list.", index);
}

void IndexList::not_actionable(const std::string& index) {
  log()->debug("Index {} is not actionable, removing from list.", index);
  // Removing a name that is no longer selected does nothing.
  indices_.remove(index);
}

void IndexList::excludify(bool condition, bool exclude, const std::string& index,
                          std::string_view msg) {
  // Condition true with exclude false, or condition false with exclude true, keeps the index; when
  // the two are equal, the index is removed.
  const bool stays = condition != exclude;
  if (stays)
    actionable(index);
  else
    not_actionable(index);
  // Callers pass an empty message when debug logging is off, so nothing is logged then.
  if (!msg.empty())
    log()->debug("{}: {}", stays ? "Remains in actionable list" : "Removed from actionable list",
                 msg);
}

}  // namespace sorvak
