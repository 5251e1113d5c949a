// Filling the list's records from the cluster's answers.
//
// An answer over the listing's whole pattern holds a record for every index (the settings of
// 100,000 indices are some 13 MB of text), so it is read record by record as it is parsed,
// keeping only the fields the list reads. A chunk's answer is small and parsed whole. Both
// fill the records through the same code, from the same fields.
#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_map>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

using Fields = std::vector<std::optional<Value>>;

// What the list reads of the settings, named in the path so the answer carries nothing else.
constexpr const char* kSettingNames =
    "index.creation_date,index.number_of_replicas,index.number_of_shards,index.routing.*,"
    "index.lifecycle.name";
// What the list reads of the statistics.
constexpr const char* kStatsPaths =
    "indices.*.total.store.size_in_bytes,indices.*.total.docs.count,"
    "indices.*.primaries.store.size_in_bytes";
// What the list reads of the segments: the count of each copy of each shard, and nothing of
// the segments themselves (a few hundred bytes per copy).
constexpr const char* kSegmentsPaths = "indices.*.shards.*.num_search_segments";

RecordField field(std::vector<std::string> keys, bool kind_only = false) {
  return RecordField{std::move(keys), kind_only};
}

// Where the records of each kind of answer are, and the fields the list reads of each, in the
// order fill() takes them.
const RecordShape& shape_of(IndexList::Fetch kind) {
  static const RecordShape settings{{},
                                    false,
                                    {field({"settings", "index"}, true),
                                     field({"settings", "index", "creation_date"}),
                                     field({"settings", "index", "number_of_replicas"}),
                                     field({"settings", "index", "number_of_shards"}),
                                     field({"settings", "index", "routing"}),
                                     field({"settings", "index", "lifecycle", "name"})}};
  static const RecordShape stats{{"indices"},
                                 false,
                                 {field({"total", "store", "size_in_bytes"}),
                                  field({"total", "docs", "count"}),
                                  field({"primaries", "store", "size_in_bytes"})}};
  // A row of the index listing: its name, and its status.
  static const RecordShape state{{}, true, {field({"index"}), field({"status"})}};
  static const RecordShape segments{{"indices"}, false, {field({"shards"})}};
  switch (kind) {
    case IndexList::Fetch::settings: return settings;
    case IndexList::Fetch::stats: return stats;
    case IndexList::Fetch::state: return state;
    case IndexList::Fetch::segments: return segments;
  }
  return segments;
}

// The index a record is about: its key, or for a row of the listing the name it holds.
std::optional<std::string_view> index_of(IndexList::Fetch kind, const RecordRead& record) {
  if (kind != IndexList::Fetch::state) return record.key;
  const std::optional<Value>& name = record.fields[0];
  if (!name || !name->is_string()) return std::nullopt;
  return std::string_view(name->get_string());
}

// Hands the records of an answer read as a whole document to `each`, as the reader would have
// handed them.
void each_record(IndexList::Fetch kind, const Value& answer,
                 const std::function<void(const RecordRead&)>& each) {
  const RecordShape& shape = shape_of(kind);
  const auto hand = [&](std::string_view key, const Value& record) {
    Fields fields = pick_fields(record, shape);
    each(RecordRead{key, record.is_object(), fields});
  };
  switch (kind) {
    case IndexList::Fetch::settings:
      if (!answer.is_object()) throw MissingKeyError("Key not found: settings");
      for (const auto& kv : answer.get_object()) hand(kv.key(), kv.value());
      return;
    case IndexList::Fetch::stats:
    case IndexList::Fetch::segments: {
      // A filter_path that matches nothing leaves the body empty: no open index.
      const auto* inner = answer.is_object() ? answer.get_object().if_contains("indices") : nullptr;
      if (inner && inner->is_object())
        for (const auto& kv : inner->get_object()) hand(kv.key(), kv.value());
      return;
    }
    case IndexList::Fetch::state:
      if (const auto* rows = answer.if_array())
        for (const auto& row : *rows) hand({}, row);
      return;
  }
}

}  // namespace

int64_t as_int(const Value& v) {
  if (v.is_int64()) return v.get_int64();
  if (v.is_uint64()) return static_cast<int64_t>(v.get_uint64());
  // NaN and values beyond int64 would make the cast undefined; they count as unknown.
  if (v.is_double())
    return std::fabs(v.get_double()) < 9.2e18 ? static_cast<int64_t>(v.get_double()) : 0;
  if (v.is_string()) {
    const auto& s = v.get_string();
    int64_t out = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc() && ptr == s.data() + s.size()) return out;
  }
  return 0;
}

bool IndexList::read_by_pattern(Fetch kind, const std::function<void(const RecordRead&)>& each,
                                const std::function<void()>& forget) {
  const RecordShape& shape = shape_of(kind);
  const ClusterClient::BodyReader read = [&](std::string_view body) {
    return read_records(body, shape, [&](const RecordRead& record) {
      each(record);
      return true;
    });
  };
  const std::string open_only =
      expand_wildcards_.find("hidden") != std::string::npos ? "open,hidden" : "open";
  std::optional<Value> whole;
  try {
    switch (kind) {
      case Fetch::settings:
        whole = client_->perform_read("indices.get_settings",
                                     {{"index", pattern_},
                                      {"name", kSettingNames},
                                      {"expand_wildcards", expand_wildcards_},
                                      {"ignore_unavailable", true},
                                      {"allow_no_indices", true}},
                                     read);
        break;
      case Fetch::stats:
        // Closed indices have no statistics; the list never asks for theirs.
        whole = client_->perform_read("indices.stats",
                                      {{"index", pattern_},
                                       {"metric", "store,docs"},
                                       {"expand_wildcards", open_only},
                                       {"filter_path", kStatsPaths}},
                                      read);
        break;
      case Fetch::segments:
        // Nor segments: the forceMerged filter leaves closed indices out before it counts.
        whole = client_->perform_read("indices.segments",
                                      {{"index", pattern_},
                                       {"expand_wildcards", open_only},
                                       {"ignore_unavailable", true},
                                       {"allow_no_indices", true},
                                       {"filter_path", kSegmentsPaths}},
                                      read);
        break;
      case Fetch::state:
        whole = client_->perform_read("cat.indices",
                                      {{"index", pattern_},
                                       {"expand_wildcards", expand_wildcards_},
                                       {"h", "index,status"},
                                       {"format", "json"}},
                                      read);
        break;
    }
  } catch (const ClusterTransportError& err) {
    // Too large, or too slow to answer in one piece: the chunks ask for less at a time.
    log()->debug("The request over the pattern failed ({}); asking chunk by chunk", err.what());
    return false;
  } catch (const ClusterNotFoundError& err) {
    // A search pattern naming a concrete index that is gone fails the whole request.
    log()->debug("The request over the pattern failed ({}); asking chunk by chunk", err.what());
    return false;
  }
  if (whole) {
    // Not the usual shape: whatever the reader was handed goes, and the document speaks.
    forget();
    each_record(kind, *whole, each);
  }
  return true;
}

bool IndexList::fetch_by_pattern(Fetch kind, const std::vector<std::string>& names,
                                 const Answered& answered) {
  // What the answer says of each of `names` is kept until it has been read to the end, then
  // filled in the order of `names`, as a chunk's answer is.
  constexpr size_t kNotAsked = std::numeric_limits<size_t>::max();
  const size_t width = shape_of(kind).fields.size();
  std::vector<size_t> asked(all_indices_.size(), kNotAsked);
  std::unordered_map<std::string_view, size_t> asked_elsewhere;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    if (size_t at = all_indices_.position(names[i]); at != ListingNames::npos)
      asked[at] = i;
    else
      asked_elsewhere.emplace(names[i], i);
  }
  Fields kept(names.size() * width);
  std::vector<char> present(names.size(), 0);
  const auto keep = [&](const RecordRead& record) {
    const std::optional<std::string_view> index = index_of(kind, record);
    if (!index) return;
    size_t i = kNotAsked;
    if (size_t at = all_indices_.position(*index); at != ListingNames::npos) {
      i = asked[at];
    } else if (auto found = asked_elsewhere.find(*index); found != asked_elsewhere.end()) {
      i = found->second;
    }
    if (i == kNotAsked) return;
    present[i] = 1;
    for (size_t f = 0; f < width; ++f) kept[i * width + f] = std::move(record.fields[f]);
  };
  const auto forget = [&] {
    std::fill(present.begin(), present.end(), 0);
    for (auto& value : kept) value.reset();
  };
  if (!read_by_pattern(kind, keep, forget)) return false;

  // Names missing from the answer vanished or became aliases since the listing; they are
  // sorted out a chunk of them at a time, each chunk with one alias lookup at most.
  std::vector<std::string> absent;
  Fields fields(width);
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty()) continue;
    if (!present[i]) {
      absent.push_back(names[i]);
      continue;
    }
    for (size_t f = 0; f < width; ++f) fields[f] = std::move(kept[i * width + f]);
    fill(kind, names[i], fields);
    if (answered) answered(names[i]);
  }
  if (absent.empty()) return true;
  // An index without a started copy has no segment counts, so the trimmed answer leaves it
  // out as it leaves out one that is gone: asking for it by name tells the two apart.
  if (kind == Fetch::segments)
    fetch_in_chunks(kind, absent, answered);
  else
    for (auto& chunk : chunk_index_list(absent)) settle_absent(kind, std::move(chunk));
  return true;
}

void IndexList::fetch(Fetch kind, const std::vector<std::string>& names,
                      const Answered& answered) {
  if (names.empty()) return;
  if (pattern_fits(names) && fetch_by_pattern(kind, names, answered)) return;
  fetch_in_chunks(kind, names, answered);
}

void IndexList::fetch_in_chunks(Fetch kind, const std::vector<std::string>& names,
                                const Answered& answered) {
  const RecordShape& shape = shape_of(kind);
  for (const auto& chunk : chunk_index_list(names)) {
    for (const auto& kv : fetch_existing(kind, chunk)) {
      const std::string index(kv.key());
      fill(kind, index, pick_fields(kv.value(), shape));
      if (answered) answered(index);
    }
  }
}

void IndexList::fill(Fetch kind, const std::string& index, const Fields& fields) {
  switch (kind) {
    case Fetch::settings: {
      IndexInfo& r = record(index);
      const auto& [index_settings, creation_date, replicas, shards, routing, policy] =
          std::tie(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5]);
      if (!index_settings || !index_settings->is_object()) return;
      if (creation_date) r.age.creation_date = fix_epoch(*creation_date);
      if (replicas) r.number_of_replicas = as_int(*replicas);
      if (shards) r.number_of_shards = as_int(*shards);
      if (routing && routing->is_object()) r.routing = routing->get_object();
      r.lifecycle_name.reset();
      if (policy) r.lifecycle_name = to_text(*policy);
      r.has_settings = true;
      return;
    }
    case Fetch::stats: {
      const auto& [size, docs, primary] = std::tie(fields[0], fields[1], fields[2]);
      if (!size || !docs || !primary) {
        log()->warn("Index stats missing for \"{}\" -- might be closed", index);
        return;
      }
      IndexInfo& r = record(index);
      r.size_in_bytes = as_int(*size);
      r.docs = as_int(*docs);
      r.primary_size_in_bytes = as_int(*primary);
      r.has_stats = true;
      if (debug_on())
        log()->debug("Index: {}  Size: {}  Docs: {} PrimarySize: {}", index,
                     byte_size(static_cast<double>(r.size_in_bytes)), r.docs,
                     byte_size(static_cast<double>(r.primary_size_in_bytes)));
      return;
    }
    case Fetch::state:
      record(index).state = fields[1] ? state_of(to_text(*fields[1])) : IndexState::unknown;
      return;
    case Fetch::segments: {
      // Search segments over every copy of every shard.
      int64_t segments = 0;
      if (const Object* shards = fields[0] ? fields[0]->if_object() : nullptr)
        for (const auto& shard : *shards)
          if (const auto* copies = shard.value().if_array())
            for (const auto& copy : *copies)
              if (const Value* n = find_path(copy, {"num_search_segments"})) segments += as_int(*n);
      record(index).segments = segments;
      return;
    }
  }
}

void IndexList::fill_settings(const std::string& index, const Value& data) {
  fill(Fetch::settings, index, pick_fields(data, shape_of(Fetch::settings)));
}

void IndexList::fill_stats(const std::string& index, const Value& data) {
  fill(Fetch::stats, index, pick_fields(data, shape_of(Fetch::stats)));
}

}  // namespace sorvak
