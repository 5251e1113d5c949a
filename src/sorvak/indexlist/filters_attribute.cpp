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
#include <unordered_set>

namespace sorvak {
namespace {

const Logger& log() { return indexlist_log(); }

// The settings of some indices, for the filters that read them fresh.
SliceAsk settings_of(ClusterClient& client) {
  return [&client](const std::vector<std::string>& names) -> Object {
    Value answer = client.indices().get_settings({{"index", *to_csv(names)}});
    if (auto* obj = answer.if_object()) return std::move(*obj);
    return {};
  };
}

}  // namespace

Object IndexList::fresh_settings(const std::vector<std::string>& names) {
  Object answer = ask_whole_or_sliced(names, settings_of(*client_), indexlist_log());
  // A name the answer leaves out has become an alias: the answer speaks for the indices behind
  // it, which no filter chose, so the name leaves the list rather than stay unjudged.
  Object kept;
  for (const auto& n : settle(Fetch::settings, names, answer))
    if (auto* v = answer.if_contains(n)) kept[n] = std::move(*v);
  return kept;
}

void IndexList::filter_by_regex(std::string_view kind, const Value& value, bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering indices by regex");
  const Regex regex = pattern_filter_regex(
      kind, value, "Invalid None value for \"value\". Cannot be \"None\" type, empty, or False");
  empty_list_check();
  for (const auto& index : working_list()) {
    log()->debug("Filter by regex: Index: {}", index);
    excludify(regex.found_in(index), exclude, index, {}, [&](bool held) {
      return Verdict{fmt::format("name {} {} {}", held ? "matches" : "does not match", kind,
                                 to_text(value)),
                     Object{{"kind", kind}, {"value", to_text(value)}}};
    });
  }
}

void IndexList::filter_lumaro(bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering lumaro indices");
  empty_list_check();
  for (const auto& index : working_list())
    excludify(index.rfind(".lumaro", 0) == 0, exclude, index, {}, [](bool held) {
      return Verdict{fmt::format("name {} with .lumaro", held ? "begins" : "does not begin"),
                     Object{{"prefix", ".lumaro"}}};
    });
}

void IndexList::filter_forceMerged(std::optional<int64_t> max_num_segments, bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering forceMerged indices");
  if (!max_num_segments || *max_num_segments == 0)
    throw MissingArgument("Missing value for \"max_num_segments\"");
  log()->debug("Cannot get segment count of closed indices. Omitting any closed indices.");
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
  FilterScope scope(*this);
  log()->debug("Filtering closed indices");
  get_index_state();
  empty_list_check();
  for (const auto& index : working_list()) {
    const std::string& state = record(index).state;
    log()->debug("Index {} state: {}", index, state);
    excludify(state == "close", exclude, index, {}, [&](bool) {
      return Verdict{fmt::format("state is {}", state), Object{{"state", state}}};
    });
  }
}

void IndexList::filter_opened(bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering open indices");
  get_index_state();
  empty_list_check();
  for (const auto& index : working_list()) {
    const std::string& state = record(index).state;
    log()->debug("Index {} state: {}", index, state);
    excludify(state == "open", exclude, index, {}, [&](bool) {
      return Verdict{fmt::format("state is {}", state), Object{{"state", state}}};
    });
  }
}

void IndexList::filter_empty(bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering empty indices");
  get_index_state();
  get_index_stats();
  // Closed indices report no documents; they are never judged empty.
  filter_closed();
  empty_list_check();
  for (const auto& index : working_list()) {
    const int64_t docs = record(index).docs;
    log()->debug("Index {} doc count: {}", index, docs);
    excludify(docs == 0, exclude, index, {}, [&](bool) {
      return Verdict{fmt::format("holds {} documents", docs), Object{{"docs", docs}}};
    });
  }
}

void IndexList::filter_allocated(const std::optional<std::string>& key,
                                 const std::optional<std::string>& value,
                                 std::string_view allocation_type, bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering indices with shard routing allocation rules");
  if (!key || key->empty()) throw MissingArgument("No value for \"key\" provided");
  if (!value || value->empty()) throw MissingArgument("No value for \"value\" provided");
  if (allocation_type != "include" && allocation_type != "exclude" && allocation_type != "require")
    throw InvalidValueError(fmt::format("Invalid \"allocation_type\": {}", allocation_type));
  get_index_settings();
  get_index_state();
  empty_list_check();
  const std::string atype(allocation_type);
  for (const auto& chunk : chunk_index_list(indices())) {
    for (const auto& kv : fresh_settings(chunk)) {
      const std::string index(kv.key());
      if (!indices_.contains(index)) continue;
      const Value* found = find_path(kv.value(), {"settings", "index", "routing", "allocation",
                                                  atype, *key});
      const bool matched = found && to_text(*found) == *value;
      std::string msg;
      if (debug_on())
        msg = fmt::format("{}: Routing (mis)match: index.routing.allocation.{}.{}={}.", index,
                          atype, *key, *value);
      excludify(matched, exclude, index, msg, [&](bool held) {
        const std::string setting = fmt::format("index.routing.allocation.{}.{}", atype, *key);
        const std::string now = found ? to_text(*found) : std::string();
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
  FilterScope scope(*this);
  log()->debug("Filtering indices matching aliases: \"{}\"",
               aliases.size() == 1 ? aliases.front() : literal(aliases));
  if (aliases.empty() || (aliases.size() == 1 && aliases.front().empty()))
    throw MissingArgument("No value for \"aliases\" provided");
  empty_list_check();
  const std::string names = *to_csv(aliases);
  const std::string shown = literal(aliases);
  for (const auto& chunk : chunk_index_list(indices())) {
    std::unordered_set<std::string> has_alias;
    auto aliased = [&](const std::vector<std::string>& some) -> Object {
      try {
        Value answer = client_->indices().get_alias({{"index", *to_csv(some)}, {"name", names}});
        if (auto* obj = answer.if_object()) return std::move(*obj);
      } catch (const ClusterNotFoundError&) {
        // None of the aliases is on any of these indices.
      }
      return {};
    };
    for (const auto& kv : ask_whole_or_sliced(chunk, aliased, indexlist_log())) has_alias.emplace(kv.key());
    if (debug_on()) {
      std::vector<std::string> shown_names(has_alias.begin(), has_alias.end());
      std::sort(shown_names.begin(), shown_names.end());
      log()->debug("has_alias: {}", literal(shown_names));
    }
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
                                 std::string_view shard_filter_behavior, bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering indices by number of shards");
  if (!number_of_shards || *number_of_shards == 0)
    throw MissingArgument("No value for \"number_of_shards\" provided");
  static const std::vector<std::string_view> behaviors = {
      "greater_than", "less_than", "greater_than_or_equal", "less_than_or_equal", "equal"};
  if (std::find(behaviors.begin(), behaviors.end(), shard_filter_behavior) == behaviors.end())
    throw InvalidValueError(
        fmt::format("Invalid value for \"shard_filter_behavior\": {}", shard_filter_behavior));
  const int64_t wanted = *number_of_shards;
  if (wanted < 1 || (shard_filter_behavior == "less_than" && wanted == 1))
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
    if (shard_filter_behavior == "greater_than") matched = shards > wanted;
    else if (shard_filter_behavior == "less_than") matched = shards < wanted;
    else if (shard_filter_behavior == "greater_than_or_equal") matched = shards >= wanted;
    else if (shard_filter_behavior == "less_than_or_equal") matched = shards <= wanted;
    else matched = shards == wanted;
    excludify(matched, exclude, index, {}, [&](bool held) {
      return Verdict{fmt::format("has {} shard(s), which is {}{} {}", shards, held ? "" : "not ",
                                 shard_filter_behavior, wanted),
                     Object{{"number_of_shards", shards},
                            {"shard_filter_behavior", shard_filter_behavior},
                            {"wanted", wanted}}};
    });
  }
}

void IndexList::filter_by_size(std::optional<double> size_threshold,
                               std::string_view threshold_behavior, bool exclude,
                               std::string_view size_behavior) {
  FilterScope scope(*this);
  log()->debug("Filtering indices by index size");
  if (!size_threshold || *size_threshold == 0)
    throw MissingArgument("No value for \"size_threshold\" provided");
  if (size_behavior != "primary" && size_behavior != "total")
    throw InvalidValueError(fmt::format("Invalid value for \"size_behavior\": {}", size_behavior));
  if (threshold_behavior != "greater_than" && threshold_behavior != "less_than")
    throw InvalidValueError(
        fmt::format("Invalid value for \"threshold_behavior\": {}", threshold_behavior));
  const double limit = *size_threshold * GIGABYTE;
  log()->debug("Cannot get disk usage info from closed indices. Omitting any closed indices.");
  get_index_state();
  get_index_stats();
  filter_closed();
  for (const auto& index : working_list()) {
    const IndexInfo& r = record(index);
    const double size =
        static_cast<double>(size_behavior == "primary" ? r.primary_size_in_bytes : r.size_in_bytes);
    const bool matched = threshold_behavior == "greater_than" ? size > limit : size < limit;
    std::string msg;
    if (debug_on())
      msg = fmt::format("{}, index size is {} and size limit is {}.", index, byte_size(size),
                        byte_size(limit));
    excludify(matched, exclude, index, msg, [&](bool held) {
      return Verdict{fmt::format("{} size {} is {}{} {}", size_behavior, byte_size(size),
                                 held ? "" : "not ", threshold_behavior, byte_size(limit)),
                     Object{{"size_in_bytes", size},
                            {"limit_bytes", limit},
                            {"size_behavior", size_behavior},
                            {"threshold_behavior", threshold_behavior}}};
    });
  }
}

void IndexList::filter_ilm(bool exclude) {
  FilterScope scope(*this);
  log()->debug("Filtering indices with index.lifecycle.name");
  if (indices_.empty()) {
    log()->debug("Empty working list. No ILM indices to filter.");
    return;
  }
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
  // Indices whose settings this run already holds are judged from them; only the others
  // cost a settings request: one over the listing's pattern when most of the listing is
  // unknown (the answer is kept for the filters after this one), else one per chunk.
  std::vector<std::string> unknown;
  for (const auto& index : working_list()) {
    const IndexInfo* record = info(index);
    if (record && record->has_settings)
      judge(index, record->lifecycle_name);
    else
      unknown.push_back(index);
  }
  if (unknown.empty()) return;
  if (pattern_fits(unknown)) {
    std::vector<std::string> answered;
    const bool fetched = fetch_by_pattern(
        Fetch::settings, unknown, [&](const std::string& index) { answered.push_back(index); });
    if (fetched) {
      for (const auto& index : answered)
        if (indices_.contains(index)) judge(index, record(index).lifecycle_name);
      return;
    }
  }
  for (const auto& chunk : chunk_index_list(unknown)) {
    for (const auto& kv : fresh_settings(chunk)) {
      const std::string index(kv.key());
      if (!indices_.contains(index)) continue;
      const Value* policy = find_path(kv.value(), {"settings", "index", "lifecycle", "name"});
      judge(index, policy ? std::optional<std::string>(to_text(*policy)) : std::nullopt);
    }
  }
}

void IndexList::filter_none() {
  log()->debug("\"None\" filter selected.  No filtering will be done.");
}

}  // namespace sorvak
