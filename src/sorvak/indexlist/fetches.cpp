// The index list's lazy metadata fetches.
//
// A fetch for names the listing found, when they are many, is one request over the listing's
// own pattern, asking only for the fields the list reads; otherwise it is one request per chunk
// of names. Names that vanished or turned into aliases since the listing are found from the
// answer (a requested name missing from it), and sorted out with one alias lookup per chunk
// of such names, so the cost of a fetch grows with the number of chunks, not of indices.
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
namespace {

const Logger& log() { return indexlist_log(); }

const char* fields_of(IndexList::Fetch kind) {
  switch (kind) {
    case IndexList::Fetch::settings:
      return "['age', 'number_of_replicas', 'number_of_shards', 'routing']";
    case IndexList::Fetch::stats:
      return "['size_in_bytes', 'docs', 'primary_size_in_bytes']";
    case IndexList::Fetch::segments:
      return "['segments']";
    case IndexList::Fetch::state:
      return "['state']";
  }
  return "[]";
}

// The index a not-found answer names (error -> index), or empty text.
std::string missing_index(const ClusterApiError& err) {
  if (const Value* idx = find_path(err.body(), {"error", "index"}); idx && idx->is_string())
    return std::string(idx->get_string());
  return {};
}

// Fewer names than this share of what the pattern matches are asked for in chunks: the
// pattern's answer would be far larger than theirs.
constexpr size_t kPatternShare = 3;

const Object& object_or_empty(const Value* v) {
  static const Object empty;
  return v && v->is_object() ? v->get_object() : empty;
}

// The rows of an index listing keyed by their index name; an answer that is not a list has none.
Object rows_by_index(Value rows) {
  Object keyed;
  if (auto* arr = rows.if_array()) {
    keyed.reserve(arr->size());
    for (auto& row : *arr) {
      const Value* idx = find_path(row, {"index"});
      if (idx && idx->is_string()) keyed[idx->get_string()] = std::move(row);
    }
  }
  return keyed;
}

}  // namespace

// ---- Fetching ----

bool IndexList::population_check(const std::string& index, Fetch kind) {
  const IndexInfo& r = record(index);
  switch (kind) {
    case Fetch::settings: return r.has_settings;
    case Fetch::stats: return r.has_stats;
    case Fetch::state: return r.state != IndexState::unknown;
    case Fetch::segments: return r.segments != 0;
  }
  return false;
}

std::vector<std::string> IndexList::needful_of(const std::vector<std::string>& names,
                                               Fetch kind) {
  // The debug lines name the indices a chunk at a time; without them one pass does.
  if (!debug_on()) return needs_data(names, kind);
  std::vector<std::string> needful;
  for (const auto& chunk : chunk_index_list(names)) {
    auto part = needs_data(chunk, kind);
    needful.insert(needful.end(), std::make_move_iterator(part.begin()),
                   std::make_move_iterator(part.end()));
  }
  return needful;
}

std::vector<std::string> IndexList::needs_data(const std::vector<std::string>& names,
                                               Fetch kind) {
  if (debug_on()) log()->debug("Indices: {}, Fields: {}", literal(names), fields_of(kind));
  std::vector<std::string> needful;
  if (kind == Fetch::state || kind == Fetch::segments) {
    if (kind == Fetch::state) log()->debug("Always check open/close for all passed indices");
    for (const auto& n : names)
      if (!n.empty()) needful.push_back(n);
  } else {
    for (const auto& n : names)
      if (!n.empty() && !population_check(n, kind)) needful.push_back(n);
  }
  if (debug_on()) log()->debug("These indices need data in index_info: {}", literal(needful));
  return needful;
}

Object IndexList::request(Fetch kind, const std::vector<std::string>& names) {
  const std::string csv = *to_csv(names);
  auto section = [](Value answer, std::string_view key) -> Object {
    auto* obj = answer.if_object();
    if (!obj) throw MissingKeyError(fmt::format("Key not found: {}", key));
    auto* inner = obj->if_contains(key);
    if (!inner || !inner->is_object()) throw MissingKeyError(fmt::format("Key not found: {}", key));
    return std::move(inner->get_object());
  };
  switch (kind) {
    case Fetch::settings: {
      // Names that no longer exist are left out of the answer rather than failing it.
      Value answer = client_->indices().get_settings({{"index", csv}, {"ignore_unavailable", true}});
      if (!answer.is_object()) throw MissingKeyError("Key not found: settings");
      return std::move(answer.get_object());
    }
    case Fetch::stats:
      return section(client_->indices().stats({{"index", csv}, {"metric", "store,docs"}}),
                     "indices");
    case Fetch::segments:
      return section(client_->indices().segments({{"index", csv}}), "indices");
    case Fetch::state: {
      Value rows =
          client_->cat().indices({{"index", csv}, {"format", "json"}, {"h", "index,status"}});
      return rows_by_index(std::move(rows));
    }
  }
  return {};
}

bool IndexList::pattern_fits(const std::vector<std::string>& names) const {
  if (names.size() * kPatternShare < all_indices_.size()) return false;
  size_t chars = 0;
  for (const auto& n : names) chars += n.size() + 1;
  return chars > CHUNK_CHARACTERS;
}

std::vector<std::string> IndexList::existing(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  if (pattern_fits(names)) {
    // Only which indices the answer names matters here.
    std::vector<char> found(all_indices_.size(), 0);
    std::unordered_set<std::string> found_elsewhere;
    const bool answered = read_by_pattern(
        Fetch::settings,
        [&](const RecordRead& record) {
          if (size_t at = all_indices_.position(record.key); at != ListingNames::npos)
            found[at] = 1;
          else
            found_elsewhere.emplace(record.key);
        },
        [&] {
          std::fill(found.begin(), found.end(), 0);
          found_elsewhere.clear();
        });
    if (answered) {
      std::vector<std::string> left;
      for (const auto& n : names) {
        const size_t at = all_indices_.position(n);
        if (at != ListingNames::npos ? found[at] != 0 : found_elsewhere.count(n) > 0)
          left.push_back(n);
      }
      return left;
    }
  }
  std::vector<std::string> left;
  for (const auto& chunk : chunk_index_list(names))
    for (auto& n : existing_indices(*client_, chunk, log())) left.push_back(std::move(n));
  return left;
}

Object IndexList::_bulk_queries(const std::vector<std::string>& names, Fetch kind) {
  return ask_in_slices(
      names, [&](const std::vector<std::string>& slice) { return request(kind, slice); }, log());
}

Object IndexList::query(Fetch kind, const std::vector<std::string>& names) {
  return ask_whole_or_sliced(
      names, [&](const std::vector<std::string>& slice) { return request(kind, slice); }, log());
}

void IndexList::drop_vanished(const std::string& index) {
  log()->warn("Index was initiallly present, but now is not: {}", index);
  log()->debug("Removing {} from active IndexList", index);
  if (indices_.remove(index))
    tell_unjudged(index, [] {
      return Verdict{"cannot be judged: it vanished from the cluster or became an alias", Object{}};
    });
}

void IndexList::settle_absent(Fetch kind, std::vector<std::string> absent) {
  static const Object none;
  settle(kind, std::move(absent), none, true);
}

std::vector<std::string> IndexList::settle(Fetch kind, std::vector<std::string> names,
                                           const Object& answer, bool whole_pattern) {
  std::vector<std::string> absent;
  for (const auto& n : names)
    if (!answer.contains(n)) absent.push_back(n);

  // A name that resolves without error yet is not a key of the answer stands for other
  // indices: it has become an alias. One lookup covers every such name of the chunk.
  Object aliases;
  if (!absent.empty()) {
    try {
      Value found = client_->indices().get_alias({{"name", *to_csv(absent)}});
      if (auto* obj = found.if_object()) aliases = std::move(*obj);
    } catch (const ClusterNotFoundError& err) {
      // The answer still carries the aliases that were found, beside the error.
      if (const auto* body = err.body().if_object())
        for (const auto& kv : *body)
          if (kv.key() != "error" && kv.key() != "status") aliases[kv.key()] = kv.value();
    }
  }

  // Alias name -> the first index of the answer that carries it, for the warning: one pass
  // over the answer instead of one per absent name.
  std::unordered_map<std::string_view, std::string_view> owner;
  for (const auto& kv : aliases)
    for (const auto& a : object_or_empty(find_path(kv.value(), {"aliases"})))
      owner.try_emplace(a.key(), kv.key());

  // A name that became an alias leaves the list like a vanished index. The index behind the
  // alias never joins it: no filter that ran before this fetch has judged that index, so
  // acting on it would act on something the operator never selected.
  std::unordered_set<std::string> dropped;
  for (const auto& name : absent) {
    dropped.insert(name);
    if (auto found = owner.find(name); found != owner.end())
      log()->warn("\"{}\" is actually an alias for index \"{}\"", name, found->second);
    drop_vanished(name);
  }
  if (!dropped.empty())
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& n) { return dropped.count(n) > 0; }),
                names.end());

  // Keys nobody asked for and no alias explains: not known to this list, so not acted on.
  if (!whole_pattern && answer.size() > names.size()) {
    std::unordered_set<std::string_view> wanted(names.begin(), names.end());
    for (const auto& kv : answer) {
      if (wanted.count(kv.key()) || aliases.contains(kv.key())) continue;
      if (kind == Fetch::state)
        log()->warn("Index {} was not present at IndexList initialization, and may be behind an "
                    "alias", std::string_view(kv.key()));
      else
        log()->warn("Index {} was not present at IndexList initialization,  and may be behind an "
                    "alias", std::string_view(kv.key()));
    }
  }
  return names;
}

Object IndexList::fetch_existing(Fetch kind, std::vector<std::string> names) {
  log()->debug("BEGIN indices_exist");
  Object answer;
  for (;;) {
    if (names.empty()) return {};
    try {
      answer = query(kind, names);
      break;
    } catch (const ClusterNotFoundError& err) {
      const std::string missing = missing_index(err);
      auto it = std::find(names.begin(), names.end(), missing);
      if (missing.empty() || it == names.end()) throw;
      drop_vanished(missing);
      names.erase(it);
      if (kind == Fetch::settings) continue;
      // Rather than one failed request per vanished index, learn the fate of all the others
      // from one settings request (which leaves out missing names instead of failing).
      Object probe = fetch_existing(Fetch::settings, std::move(names));
      names.clear();
      for (const auto& kv : probe) {
        names.emplace_back(kv.key());
        if (!record(names.back()).has_settings) fill_settings(names.back(), kv.value());
      }
    }
  }
  names = settle(kind, std::move(names), answer);
  Object kept;
  kept.reserve(names.size());
  for (const auto& n : names)
    if (auto* v = answer.if_contains(n)) kept[n] = std::move(*v);
  return kept;
}

// ---- The four fetches ----

void IndexList::get_index_settings() {
  log()->debug("Getting index settings -- BEGIN");
  empty_list_check();
  const std::vector<std::string> needful = needful_of(indices(), Fetch::settings);
  fetch(Fetch::settings, needful);
  log()->debug("Getting index settings -- END");
}

void IndexList::get_index_state() {
  log()->debug("Getting index state -- BEGIN");
  empty_list_check();
  if (listed_states_) {
    // Every selected name came from the listing, which said its state.
    for (const auto& n : indices()) record(n).state = listed_closed_.count(n) ? IndexState::close : IndexState::open;
    return;
  }
  if (state_fresh_) {
    const auto& names = indices();
    const bool all_known = std::all_of(names.begin(), names.end(), [&](const std::string& n) {
      const IndexInfo* r = info(n);
      return r && r->state != IndexState::unknown;
    });
    if (all_known) return;
  }
  const std::vector<std::string> needful = needful_of(indices(), Fetch::state);
  fetch(Fetch::state, needful);
  state_fresh_ = filter_depth_ > 0;
}

void IndexList::get_index_stats() {
  log()->debug("Getting index stats -- BEGIN");
  empty_list_check();
  get_index_state();
  std::vector<std::string> open;
  for (const auto& n : indices()) {
    const IndexInfo* r = info(n);
    if (!r || r->state != IndexState::close) open.push_back(n);
  }
  if (open.empty()) return;
  const std::vector<std::string> needful = needful_of(open, Fetch::stats);
  fetch(Fetch::stats, needful);
}

void IndexList::get_segment_counts() {
  log()->debug("Getting index segment counts");
  empty_list_check();
  // Counts change with every merge, so they are asked for again at every call.
  const std::vector<std::string> needful = needful_of(indices(), Fetch::segments);
  fetch(Fetch::segments, needful);
}

}  // namespace sorvak
