// Index expressions as the cluster resolves them: lists, wildcards, exclusions, aliases,
// concrete data stream names and date math. The cluster model itself lives in cluster.cpp.
#include "cluster.hpp"

#include "errors.hpp"
#include "text.hpp"

#include <fmt/format.h>

namespace sim {

Expand parse_expand(std::string_view text) {
  Expand expand{false, false, false};
  for (const auto& item : split(text, ',')) {
    if (item == "open") expand.open = true;
    else if (item == "closed") expand.closed = true;
    else if (item == "hidden") expand.hidden = true;
    else if (item == "all") expand = {true, true, true};
    else if (item == "none") {}
    else throw illegal_argument(fmt::format("No enum constant IndicesOptions.WildcardStates.{}", item));
  }
  return expand;
}

namespace {

bool visible(const Index& index, const Expand& expand, std::string_view pattern) {
  if (index.open ? !expand.open : !expand.closed) return false;
  if (index.hidden() && !expand.hidden) {
    bool dot_pattern = !pattern.empty() && pattern[0] == '.' && !index.name.empty() && index.name[0] == '.';
    if (!dot_pattern) return false;
  }
  return true;
}

// The indices an expression has named so far, each once at its first place. A mark of this
// resolution on the index says it is still in; an exclusion clears the mark.
class Candidates {
 public:
  explicit Candidates(uint64_t gen) : gen_(gen) {}

  void add(Index* index) {
    if (index->mark == gen_) return;
    index->mark = gen_;
    list_.push_back(index);
  }

  void unmark(Index* index) {
    if (index && index->mark == gen_) index->mark = 0;
  }

  // The indices still in, in the order first named; clears the marks.
  std::vector<Index*> take() {
    std::vector<Index*> kept;
    for (Index* index : list_) {
      if (index->mark != gen_) continue;
      index->mark = 0;  // each index once, at its first place
      kept.push_back(index);
    }
    return kept;
  }

 private:
  uint64_t gen_;
  std::vector<Index*> list_;
};

// Takes back what an exclusion ("-pattern", after a wildcard) names: indices, the members of
// aliases, the backing indices of a stream.
void exclude(Cluster& cluster, const std::string& pattern, Candidates& candidates) {
  if (has_wildcard(pattern)) {
    cluster.for_each_index([&](Index& index) {
      if (glob_match(pattern, index.name)) candidates.unmark(&index);
    });
    for (const auto& [alias, members] : cluster.aliases())
      if (glob_match(pattern, alias))
        for (const auto& name : members) candidates.unmark(cluster.find(name));
    return;
  }
  candidates.unmark(cluster.find(pattern));
  if (const auto* members = cluster.alias_members(pattern))
    for (const auto& name : *members) candidates.unmark(cluster.find(name));
  if (const DataStream* stream = cluster.data_stream(pattern))
    for (const auto& name : stream->indices) candidates.unmark(cluster.find(name));
}

// Adds the visible indices a wildcard matches, and the members of aliases it matches.
void add_wildcard(Cluster& cluster, const std::string& item, const ResolveOptions& options, Candidates& candidates) {
  cluster.for_each_index([&](Index& index) {
    if (glob_match(item, index.name) && visible(index, options.expand, item)) candidates.add(&index);
  });
  if (!options.allow_aliases) return;
  for (const auto& [alias, members] : cluster.aliases()) {
    if (!glob_match(item, alias)) continue;
    for (const auto& name : members) {
      Index* index = cluster.find(name);
      if (index && (index->open ? options.expand.open : options.expand.closed)) candidates.add(index);
    }
  }
}

// Adds what a concrete name stands for: the index, a stream's backing indices or an alias's
// members. False when nothing bears that name.
bool add_named(Cluster& cluster, const std::string& item, const ResolveOptions& options, Candidates& candidates) {
  auto add_members = [&](const auto& names) {
    for (const auto& name : names) {
      Index* index = cluster.find(name);
      if (!index) continue;
      if (options.forbid_closed && !index->open) continue;
      candidates.add(index);
    }
  };
  if (Index* index = cluster.find(item)) {
    if (options.forbid_closed && !index->open) {
      if (options.ignore_unavailable) return true;
      throw index_closed(index->name, index->uuid);
    }
    candidates.add(index);
    return true;
  }
  if (const DataStream* stream = cluster.data_stream(item)) {
    // Wildcards never match a stream's name, only its hidden backing indices; a concrete
    // name stands for all of them.
    add_members(stream->indices);
    return true;
  }
  if (const auto* members = cluster.alias_members(item)) {
    if (!options.allow_aliases) {
      throw illegal_argument(fmt::format(
          "The provided expression [{}] matches an alias, specify the corresponding concrete "
          "indices instead.",
          item));
    }
    add_members(*members);
    return true;
  }
  return false;
}

}  // namespace

Resolved Cluster::resolve(std::string_view expression, const ResolveOptions& options) {
  Resolved result;
  std::vector<std::string> items = split(expression, ',');
  if (items.empty()) items.push_back("_all");
  Candidates candidates(next_mark());
  const int64_t now = now_ms();

  for (const auto& raw : items) {
    if (raw.size() > 1 && raw[0] == '-' && result.wildcard) {
      exclude(*this, render_date_math(raw.substr(1), now), candidates);
      continue;
    }
    std::string item = render_date_math(raw, now);
    if (item == "_all" || item == "*") {
      result.wildcard = true;
      for_each_index([&](Index& index) {
        if (visible(index, options.expand, item)) candidates.add(&index);
      });
      continue;
    }
    if (has_wildcard(item)) {
      result.wildcard = true;
      add_wildcard(*this, item, options, candidates);
      continue;
    }
    if (add_named(*this, item, options, candidates)) continue;
    if (options.ignore_unavailable) continue;
    throw index_not_found(item);
  }

  result.indices = candidates.take();
  if (result.indices.empty() && !options.allow_no_indices) {
    throw index_not_found(items.size() == 1 ? render_date_math(items[0], now) : std::string(expression));
  }
  return result;
}

}  // namespace sim
