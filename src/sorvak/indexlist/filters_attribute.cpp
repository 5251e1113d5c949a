// Filters that judge each index by one attribute: name, state, documents, segments, shards,
// size, allocation rules, aliases or lifecycle policy.
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/regex.hpp"
#include "sorvak/helpers/selection_rules.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/indexlist/internal.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace sorvak {
namespace {

// Narrows an IndexList's working set by one attribute per filter, passing each index's
// true-or-false test to excludify together with the exclude flag and a lazily built Verdict that
// explains the outcome. Every filter but filter_none opens a FilterRun over the list, loads the
// records it reads (state, settings, stats or segment counts) and then walks working_list(). The
// allocation, alias and lifecycle filters instead ask the cluster directly, chunk by chunk,
// through ask_whole_or_sliced. The segment and size filters drop closed indices first. The
// lifecycle filter tries cached settings, then one request over the listing's pattern, then
// chunked requests.
const Logger& log() { return indexlist_log(); }

// The settings of some indices, for the filters that read them fresh; with `only`, just the
// settings of that name, so the answer carries nothing the filter does not read.
SliceAsk settings_of(ClusterClient& client, std::string_view only) {
  // The closure captures the client by reference and `only` as a view, so both the client and the
  // text behind `only` must outlive the callable that ask_whole_or_sliced invokes once per slice.
  return [&client, only](const std::vector<std::string>& names) -> Object {
    Object args{{"index", *to_csv(names)}};
    // An empty `only` asks for every setting of the named indices.
    if (!only.empty()) args["name"] = only;
    Value answer = client.indices().get_settings(args);
    // A non-object answer becomes an empty object, which the caller reads as every name being left
    // out.
    if (auto* obj = answer.if_object()) return std::move(*obj);
    return {};
  };
}

// The one setting the lifecycle filter reads, asked together with one that every index
// carries: an index without a policy then still has settings to show, so the answer lists
// every index that exists, and a name it leaves out can only have vanished or become an alias,
// however a cluster treats an index that has none of the settings asked for.
constexpr std::string_view kLifecycleName = "index.lifecycle.name,index.creation_date";

std::optional<std::string> lifecycle_in(const Value& data) {
  // No value at the path means the index has no policy, giving nullopt. A value that is present is
  // rendered as text whatever its type.
  const Value* policy = find_path(data, {"settings", "index", "lifecycle", "name"});
  return policy ? std::optional<std::string>(to_text(*policy)) : std::nullopt;
}

// Whether `names` fill more than one chunk, so one request over the pattern saves some.
bool beyond_one_chunk(const std::vector<std::string>& names) {
  // Each name costs its length plus one for its separating comma. For example, three 10-character
  // names cost 33. The loop stops at the first name that pushes the total over CHUNK_CHARACTERS.
  size_t chars = 0;
  for (const auto& n : names) {
    chars += n.size() + 1;
    if (chars > CHUNK_CHARACTERS) return true;
  }
  return false;
}

}  // namespace

Object IndexList::fresh_settings(const std::vector<std::string>& names, std::string_view only) {
  // All settings of `names` are asked for, narrowed to the setting `only` when it is given, in one
  // request or in slices.
  Object answer = ask_whole_or_sliced(names, settings_of(*client_, only), indexlist_log());
  // A name the answer leaves out has become an alias: the answer speaks for the indices behind
  // it, which no filter chose, so the name leaves the list rather than stay unjudged.
  Object kept;
  // settle decides which of `names` stay. Only those that the answer also holds are copied, and
  // their entries are moved out of `answer`, which is not used afterwards.
  for (const auto& n : settle(Fetch::settings, names, answer))
    if (auto* v = answer.if_contains(n)) kept[n] = std::move(*v);
  return kept;
}

void IndexList::filter_by_regex(PatternKind kind, const Value& value, bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering indices by regex");
  // The regex is built from the kind and the value. The message is the one passed for a value that
  // is missing or empty.
  const Regex regex = pattern_filter_regex(
      name_of(kind), value,
      "Invalid None value for \"value\". Cannot be \"None\" type, empty, or False");
  empty_list_check();
  for (const auto& index : working_list()) {
    log()->debug("Filter by regex: Index: {}", index);
    // The Verdict callback receives whether the test held and is only invoked when excludify needs
    // the explanation.
    excludify(regex.found_in(index), exclude, index, {}, [&](bool held) {
      return Verdict{fmt::format("name {} {} {}", held ? "matches" : "does not match",
                                 name_of(kind), to_text(value)),
                     Object{{"kind", name_of(kind)}, {"value", to_text(value)}}};
    });
  }
}

void IndexList::filter_lumaro(bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering lumaro indices");
  empty_list_check();
  for (const auto& index : working_list())
    excludify(index.rfind(".lumaro", 0) == 0, exclude, index, {}, [](bool held) {
      return Verdict{fmt::format("name {} with .lumaro", held ? "begins" : "does not begin"),
                     Object{{"prefix", ".lumaro"}}};
    });
}

void IndexList::filter_forceMerged(std::optional<int64_t> max_num_segments, bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering forceMerged indices");
  // A count of zero is treated the same as no count at all.
  if (!max_num_segments || *max_num_segments == 0)
    throw MissingArgument("Missing value for \"max_num_segments\"");
  log()->debug("Cannot get segment count of closed indices. Omitting any closed indices.");
  // Order matters here: state and settings are loaded, closed indices are dropped by filter_closed
  // with its default, and only then are segment counts fetched, because closed indices cannot
  // report them.
  get_index_state();
  get_index_settings();
  filter_closed();
  get_segment_counts();
  for (const auto& index : working_list()) {
    const IndexInfo& r = record(index);
    const int64_t shards = r.number_of_shards;
    const int64_t replicas = r.number_of_replicas;
    const int64_t segments = r.segments;
    std::string msg;
    if (debug_on())
      msg = fmt::format("{} has {} shard(s) + {} replica(s) with a sum total of {} segments.",
                        index, shards, replicas, segments);
    // The limit is the number of shard copies times the allowance per copy. For example, 3 shards
    // with 1 replica and max 1 gives (3+3)*1 = 6, so an index with 7 segments does not match.
    const int64_t most = (shards + shards * replicas) * *max_num_segments;
    excludify(segments <= most, exclude, index, msg, [&](bool held) {
      return Verdict{fmt::format("{} segments over {} shard(s) + {} replica(s) are {}at most {} "
                                 "({} per shard copy)",
                                 segments, shards, replicas, held ? "" : "not ", most,
                                 *max_num_segments),
                     Object{{"segments", segments},
                            {"number_of_shards", shards},
                            {"number_of_replicas", replicas},
                            {"max_num_segments", *max_num_segments}}};
    });
  }
}

void IndexList::filter_closed(bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering closed indices");
  // The state is loaded before the list is checked, so an empty list still fails in
  // empty_list_check.
  get_index_state();
  empty_list_check();
  for (const auto& index : working_list()) {
    const std::string_view state = state_text(record(index).state);
    log()->debug("Index {} state: {}", index, state);
    // "close" is the state text of a closed index. The Verdict ignores `held` because the state
    // alone explains either outcome.
    excludify(state == "close", exclude, index, {}, [&](bool) {
      return Verdict{fmt::format("state is {}", state), Object{{"state", state}}};
    });
  }
}

void IndexList::filter_opened(bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering open indices");
  get_index_state();
  empty_list_check();
  for (const auto& index : working_list()) {
    const std::string_view state = state_text(record(index).state);
    log()->debug("Index {} state: {}", index, state);
    // Only the exact text "open" matches. Any other state counts as not open.
    excludify(state == "open", exclude, index, {}, [&](bool) {
      return Verdict{fmt::format("state is {}", state), Object{{"state", state}}};
    });
  }
}

void IndexList::filter_empty(bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering empty indices");
  get_index_state();
  // Stats supply the document counts, and state is needed by filter_closed.
  get_index_stats();
  // Closed indices report no documents; they are never judged empty.
  filter_closed();
  empty_list_check();
  for (const auto& index : working_list()) {
    const int64_t docs = record(index).docs;
    log()->debug("Index {} doc count: {}", index, docs);
    // Only a count of exactly zero matches.
    excludify(docs == 0, exclude, index, {}, [&](bool) {
      return Verdict{fmt::format("holds {} documents", docs), Object{{"docs", docs}}};
    });
  }
}

void IndexList::filter_allocated(const std::optional<std::string>& key,
                                 const std::optional<std::string>& value,
                                 AllocationType allocation_type, bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering indices with shard routing allocation rules");
  // Both the key and the value must be present and non-empty before any request is made.
  if (!key || key->empty()) throw MissingArgument("No value for \"key\" provided");
  if (!value || value->empty()) throw MissingArgument("No value for \"value\" provided");
  get_index_settings();
  get_index_state();
  empty_list_check();
  const std::string atype(name_of(allocation_type));
  // The settings are read fresh for each chunk of the current indices rather than taken from the
  // cached records.
  for (const auto& chunk : chunk_index_list(indices())) {
    for (const auto& kv : fresh_settings(chunk)) {
      const std::string index(kv.key());
      // Only names still in the list are judged.
      if (!indices_.contains(index)) continue;
      const Value* found = find_path(kv.value(), {"settings", "index", "routing", "allocation",
                                                  atype, *key});
      // A match needs the setting to exist and its text to equal the value exactly. An unset
      // setting never matches.
      const bool matched = found && to_text(*found) == *value;
      std::string msg;
      if (debug_on())
        msg = fmt::format("{}: Routing (mis)match: index.routing.allocation.{}.{}={}.", index,
                          atype, *key, *value);
      excludify(matched, exclude, index, msg, [&](bool held) {
        const std::string setting = fmt::format("index.routing.allocation.{}.{}", atype, *key);
        const std::string now = found ? to_text(*found) : std::string();
        // There are three explanations: the wanted value, a different value, or no setting at all.
        return Verdict{held ? fmt::format("{} is {}", setting, *value)
                            : found ? fmt::format("{} is {}, not {}", setting, now, *value)
                                    : fmt::format("{} is not set, not {}", setting, *value),
                       Object{{"setting", setting},
                              {"found", found ? Value(now) : Value(nullptr)},
                              {"wanted", *value}}};
      });
    }
  }
}

void IndexList::filter_by_alias(const std::vector<std::string>& aliases, bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering indices matching aliases: \"{}\"",
               aliases.size() == 1 ? aliases.front() : literal(aliases));
  // An empty vector and a vector holding only one empty string both count as no aliases.
  if (aliases.empty() || (aliases.size() == 1 && aliases.front().empty()))
    throw MissingArgument("No value for \"aliases\" provided");
  empty_list_check();
  // The aliases are joined once and reused for every request.
  const std::string names = *to_csv(aliases);
  const std::string shown = literal(aliases);
  for (const auto& chunk : chunk_index_list(indices())) {
    std::unordered_set<std::string> has_alias;
    // This is the request for one slice. A ClusterNotFoundError means no alias is on any index of
    // the slice, so the empty object leaves every index of that slice without an alias.
    auto aliased = [&](const std::vector<std::string>& some) -> Object {
      try {
        Value answer = client_->indices().get_alias({{"index", *to_csv(some)}, {"name", names}});
        if (auto* obj = answer.if_object()) return std::move(*obj);
      } catch (const ClusterNotFoundError&) {
        // None of the aliases is on any of these indices.
      }
      return {};
    };
    // Each key of the answer is an index carrying at least one of the aliases.
    for (const auto& kv : ask_whole_or_sliced(chunk, aliased, indexlist_log())) has_alias.emplace(kv.key());
    if (debug_on()) {
      std::vector<std::string> shown_names(has_alias.begin(), has_alias.end());
      std::sort(shown_names.begin(), shown_names.end());
      log()->debug("has_alias: {}", literal(shown_names));
    }
    // The loop walks the chunk rather than the answer, so indices without an alias are judged as
    // well.
    for (const auto& index : chunk) {
      const bool matched = has_alias.count(index) > 0;
      std::string msg;
      if (debug_on())
        msg = fmt::format("{} {} associated with aliases: {}", index, matched ? "is" : "is not",
                          shown);
      excludify(matched, exclude, index, msg, [&](bool held) {
        return Verdict{fmt::format("{} associated with aliases {}", held ? "is" : "is not", shown),
                       Object{{"aliases", to_array(aliases)}}};
      });
    }
  }
}

void IndexList::filter_by_shards(std::optional<int64_t> number_of_shards,
                                 ShardBehavior shard_filter_behavior, bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering indices by number of shards");
  // Zero is rejected as missing before the range check that follows.
  if (!number_of_shards || *number_of_shards == 0)
    throw MissingArgument("No value for \"number_of_shards\" provided");
  const int64_t wanted = *number_of_shards;
  // Negative counts are invalid. `less_than 1` is also refused, since no index could have fewer
  // than one shard.
  if (wanted < 1 || (shard_filter_behavior == ShardBehavior::less_than && wanted == 1))
    throw InvalidValueError(fmt::format(
        "Unacceptable value: {} -- \"number_of_shards\" cannot be less than 1. A valid index "
        "will have at least one shard.",
        wanted));
  get_index_settings();
  empty_list_check();
  for (const auto& index : working_list()) {
    log()->debug("Filter by number of shards: Index: {}", index);
    const int64_t shards = record(index).number_of_shards;
    bool matched = false;
    // A behavior not listed here leaves `matched` false.
    switch (shard_filter_behavior) {
      case ShardBehavior::greater_than: matched = shards > wanted; break;
      case ShardBehavior::less_than: matched = shards < wanted; break;
      case ShardBehavior::greater_than_or_equal: matched = shards >= wanted; break;
      case ShardBehavior::less_than_or_equal: matched = shards <= wanted; break;
      case ShardBehavior::equal: matched = shards == wanted; break;
    }
    excludify(matched, exclude, index, {}, [&](bool held) {
      return Verdict{fmt::format("has {} shard(s), which is {}{} {}", shards, held ? "" : "not ",
                                 name_of(shard_filter_behavior), wanted),
                     Object{{"number_of_shards", shards},
                            {"shard_filter_behavior", name_of(shard_filter_behavior)},
                            {"wanted", wanted}}};
    });
  }
}

void IndexList::filter_by_size(std::optional<double> size_threshold,
                               ThresholdBehavior threshold_behavior, bool exclude,
                               SizeBehavior size_behavior) {
  FilterRun run(*this);
  log()->debug("Filtering indices by index size");
  // A threshold of zero is rejected as missing.
  if (!size_threshold || *size_threshold == 0)
    throw MissingArgument("No value for \"size_threshold\" provided");
  // The threshold is given in gigabytes. For example, 1.5 becomes 1.5 * GIGABYTE bytes.
  const double limit = *size_threshold * GIGABYTE;
  log()->debug("Cannot get disk usage info from closed indices. Omitting any closed indices.");
  get_index_state();
  get_index_stats();
  // Closed indices are dropped after state and stats load, because they have no disk usage to
  // compare.
  filter_closed();
  for (const auto& index : working_list()) {
    const IndexInfo& r = record(index);
    const double size =
        static_cast<double>(size_behavior == SizeBehavior::primary ? r.primary_size_in_bytes
                                                                   : r.size_in_bytes);
    const bool matched =
        threshold_behavior == ThresholdBehavior::greater_than ? size > limit : size < limit;
    std::string msg;
    if (debug_on())
      msg = fmt::format("{}, index size is {} and size limit is {}.", index, byte_size(size),
                        byte_size(limit));
    excludify(matched, exclude, index, msg, [&](bool held) {
      return Verdict{fmt::format("{} size {} is {}{} {}", name_of(size_behavior), byte_size(size),
                                 held ? "" : "not ", name_of(threshold_behavior),
                                 byte_size(limit)),
                     Object{{"size_in_bytes", size},
                            {"limit_bytes", limit},
                            {"size_behavior", name_of(size_behavior)},
                            {"threshold_behavior", name_of(threshold_behavior)}}};
    });
  }
}

void IndexList::filter_ilm(bool exclude) {
  FilterRun run(*this);
  log()->debug("Filtering indices with index.lifecycle.name");
  // An empty list simply returns here, whereas other filters fail in empty_list_check.
  if (indices_.empty()) {
    log()->debug("Empty working list. No ILM indices to filter.");
    return;
  }
  // An index matches when it has a policy name. The Verdict reports the name, or null when none is
  // set.
  const auto judge = [&](const std::string& index, const std::optional<std::string>& policy) {
    std::string msg;
    if (debug_on())
      msg = policy ? fmt::format("{} has index.lifecycle.name {}", index, *policy)
                   : fmt::format("index.lifecycle.name is not set for index {}", index);
    excludify(policy.has_value(), exclude, index, msg, [&](bool) {
      return Verdict{policy ? fmt::format("index.lifecycle.name is {}", *policy)
                            : std::string("index.lifecycle.name is not set"),
                     Object{{"lifecycle_name", policy ? Value(*policy) : Value(nullptr)}}};
    });
  };
  // Indices whose settings this run already holds are judged from them. The others cost one
  // request for the lifecycle name (with the creation date, see kLifecycleName): over the
  // listing's pattern when they fill more than a chunk (an answer about as large as the
  // listing was), else over their own names.
  std::vector<std::string> unknown;
  for (const auto& index : working_list()) {
    // info may return null for an index without a record. Such an index, like one whose settings
    // were never loaded, goes to `unknown`.
    const IndexInfo* record = info(index);
    if (record && record->has_settings)
      judge(index, record->lifecycle_name);
    else
      unknown.push_back(index);
  }
  // When every index was judged from its record, no request is made.
  if (unknown.empty()) return;
  // Only a set of unknown names too long for one chunk tries the single request over the pattern.
  if (beyond_one_chunk(unknown)) {
    // A nullopt result means the pattern request failed, so control falls through to the chunked
    // path below.
    if (auto answer = lifecycle_by_pattern(unknown)) {
      // A name the answer lacks vanished or became an alias since the listing.
      std::vector<std::string> absent;
      // The answer is aligned with `unknown` by position, so entry i describes unknown[i].
      for (size_t i = 0; i < unknown.size(); ++i) {
        if ((*answer)[i].named)
          judge(unknown[i], (*answer)[i].policy);
        else
          absent.push_back(unknown[i]);
      }
      if (!absent.empty())
        for (auto& chunk : chunk_index_list(absent)) settle_absent(Fetch::settings, std::move(chunk));
      return;
    }
  }
  // Fallback path: one chunked settings request for the lifecycle name, via kLifecycleName.
  for (const auto& chunk : chunk_index_list(unknown))
    for (const auto& kv : fresh_settings(chunk, kLifecycleName)) {
      const std::string index(kv.key());
      // Names no longer in the list are skipped, and each remaining index is judged by the policy
      // found at its settings path.
      if (indices_.contains(index)) judge(index, lifecycle_in(kv.value()));
    }
}

std::optional<std::vector<IndexList::NamedPolicy>> IndexList::lifecycle_by_pattern(
    const std::vector<std::string>& names) {
  // The reader keeps one field per index, the lifecycle name, and a missing field is allowed.
  static const RecordShape shape{
      {}, false, {RecordField{{"settings", "index", "lifecycle", "name"}, false}}};
  // Where each of `names` is among them, by its place in the listing.
  constexpr size_t kNotAsked = static_cast<size_t>(-1);
  // `asked` maps a listing position to that name's place in `names`. Names outside the listing go
  // to `asked_elsewhere`, whose keys are views into `names`.
  std::vector<size_t> asked(all_indices_.size(), kNotAsked);
  std::unordered_map<std::string_view, size_t> asked_elsewhere;
  for (size_t i = 0; i < names.size(); ++i) {
    if (size_t at = all_indices_.position(names[i]); at != ListingNames::npos)
      asked[at] = i;
    else
      asked_elsewhere.emplace(names[i], i);
  }
  std::vector<NamedPolicy> found(names.size());
  // An index is looked up in the listing first and then among the other names. Indices that were
  // not asked about are ignored.
  const auto keep = [&](std::string_view index, const std::optional<Value>& policy) {
    size_t i = kNotAsked;
    if (size_t at = all_indices_.position(index); at != ListingNames::npos)
      i = asked[at];
    else if (auto elsewhere = asked_elsewhere.find(index); elsewhere != asked_elsewhere.end())
      i = elsewhere->second;
    if (i == kNotAsked) return;
    found[i].named = true;
    // `named` marks an index the answer mentioned, even one without a policy, which keeps `policy`
    // as nullopt.
    found[i].policy = policy ? std::optional<std::string>(to_text(*policy)) : std::nullopt;
  };
  const ClusterClient::BodyReader read = [&](std::string_view body) {
    // Records are streamed from the body as it is read, each record's single field is kept, and
    // the callback returns true for every record.
    return read_records(body, shape, [&](const RecordRead& record) {
      keep(record.key, record.fields[0]);
      return true;
    });
  };
  std::optional<Value> whole;
  try {
    // The request covers the listing's own pattern and wildcard expansion. ignore_unavailable and
    // allow_no_indices keep it from failing over indices that are not there.
    whole = client_->perform_read("indices.get_settings",
                                  {{"index", pattern_},
                                   {"name", kLifecycleName},
                                   {"expand_wildcards", expand_wildcards_},
                                   {"ignore_unavailable", true},
                                   {"allow_no_indices", true}},
                                  read);
  } catch (const ClusterTransportError& err) {
    log()->debug("The request over the pattern failed ({}); asking chunk by chunk", err.what());
    return std::nullopt;
  } catch (const ClusterNotFoundError& err) {
    // A search pattern naming a concrete index that is gone fails the whole request.
    log()->debug("The request over the pattern failed ({}); asking chunk by chunk", err.what());
    return std::nullopt;
  }
  // When a whole document comes back, everything the reader kept is cleared and the document is
  // read again with the same shape.
  if (whole) {
    // Not the usual shape: what the reader kept goes, and the document speaks.
    std::fill(found.begin(), found.end(), NamedPolicy{});
    // A non-object document raises MissingKeyError instead of yielding an empty result.
    if (!whole->is_object()) throw MissingKeyError("Key not found: settings");
    for (const auto& kv : whole->get_object()) keep(kv.key(), pick_fields(kv.value(), shape)[0]);
  }
  return found;
}

void IndexList::filter_none() {
  // Only logs. The list is left unchanged and no FilterRun is opened.
  log()->debug("\"None\" filter selected.  No filtering will be done.");
}

}  // namespace sorvak
