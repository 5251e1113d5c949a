// A small in-process cluster for index-list and index-action tests: a table of indices whose
// listing, settings, statistics, segments, aliases, searches and deletes are answered the way
// the cluster answers them, on top of FakeClient (which records every request).
#pragma once

#include "support/fake_client.hpp"
#include "support/names.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace sorvak::testing {

// One index of the table; fields left at their defaults describe an open, visible index with one
// primary shard, no replicas, no data and no lifecycle policy.
struct FixtureIndex {
  std::string name;
  std::string state = "open";
  int64_t creation_ms = 0;
  int shards = 1;
  int replicas = 0;
  int64_t docs = 0;
  int64_t size = 0;          // total store size
  int64_t primary_size = 0;  // primaries' store size
  int segments = 0;          // search segments, all on one copy of shard 0
  std::optional<std::string> policy;
  Object routing;
  std::vector<std::string> aliases;
  bool hidden = false;
  std::optional<std::pair<double, double>> min_max_ms;  // field statistics of "@timestamp"
};

class FixtureCluster {
 public:
  // install registers handlers that capture this, so the cluster must stay where it was built for
  // as long as its client is used.
  FixtureCluster() : client(std::make_shared<FakeClient>()) { install(); }

  FixtureCluster& add(FixtureIndex index) {
    // Only the first add of a name fixes its place in the table order; adding it again replaces
    // the record but keeps that place.
    if (!position.count(index.name)) {
      position[index.name] = order.size();
      order.push_back(index.name);
    }
    // alias_members only grows, even on a re-add, so it can hold names whose current record no
    // longer carries the alias; resolve checks the record before using a member.
    for (const auto& a : index.aliases) alias_members[a].push_back(index.name);
    indices[index.name] = std::move(index);
    return *this;
  }
  // Shorthand: an open index with a creation date.
  FixtureCluster& add(const std::string& name, int64_t creation_ms = 1700000000000) {
    FixtureIndex index;
    index.name = name;
    index.creation_ms = creation_ms;
    return add(std::move(index));
  }
  // Removes the record only; order, position and alias_members keep the name, and every lookup
  // skips names missing from indices.
  void drop(const std::string& name) { indices.erase(name); }
  bool exists(const std::string& name) const { return indices.count(name) > 0; }

  // Requests naming more than this many indices fail as too large (413).
  std::map<std::string, size_t> max_names;
  // Indices a delete leaves in place, each for this many more deletes.
  std::map<std::string, int> stubborn;
  // A delete naming any of these fails with a 400.
  std::set<std::string> refuse_delete;
  // A delete naming any of these is applied, then its answer is lost (a time-out), once.
  std::set<std::string> lose_delete_answer;
  // The first this many index listings carry names without their open/closed state.
  int listings_without_state = 0;
  // A settings request naming settings leaves out the indices that have none of them.
  bool settings_answer_skips_unset = false;

  std::shared_ptr<FakeClient> client;
  std::unordered_map<std::string, FixtureIndex> indices;
  // Time spent answering, so that a test can tell the cluster's work from the caller's.
  double answering_seconds = 0;

  // Number of names in the `index` argument of call `c`.
  static size_t names_in(const FakeClient::Call& c) {
    // Only a string index argument counts; an absent or non-string argument gives 0.
    const Value* v = c.args.if_contains("index");
    if (!v || !v->is_string()) return 0;
    return split(std::string(v->get_string())).size();
  }

 private:
  std::vector<std::string> order;
  std::unordered_map<std::string, size_t> position;
  std::unordered_map<std::string, std::vector<std::string>> alias_members;

  static std::vector<std::string> split(const std::string& csv) { return split_csv(csv); }

  // Only '*' is special, matching any run of characters including none; every other character must
  // match itself. For "logs-*" against "logs-1", the star tries each suffix of "1" until the empty
  // pattern meets the empty text.
  static bool glob(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern[0] == '*') {
      for (size_t i = 0; i <= text.size(); ++i)
        if (glob(pattern.substr(1), text.substr(i))) return true;
      return false;
    }
    return !text.empty() && pattern[0] == text[0] && glob(pattern.substr(1), text.substr(1));
  }

  // True only for a boolean true; a string such as "true" reads as false.
  static bool flag(const Object& args, const char* key) {
    const Value* v = args.if_contains(key);
    return v && v->is_bool() && v->get_bool();
  }

  // An absent or non-string argument reads as the empty string.
  static std::string arg(const Object& args, const char* key) {
    const Value* v = args.if_contains(key);
    return v && v->is_string() ? std::string(v->get_string()) : std::string();
  }

  // Only operations listed in max_names are limited, and a count equal to the limit still passes.
  void check_size(const std::string& op, size_t n) const {
    auto it = max_names.find(op);
    if (it != max_names.end() && n > it->second)
      throw ClusterTransportError("413 Request Entity Too Large", {"413"});
  }

  // The concrete indices a comma list names, in table order for patterns. A missing concrete
  // name fails with 404 unless `ignore_unavailable`.
  // `include_closed` false: a wildcard skips closed indices (expand_wildcards without closed).
  std::vector<std::string> resolve(const std::string& csv, bool ignore_unavailable,
                                   bool include_hidden = true, bool include_closed = true) const {
    std::vector<std::string> out;
    std::set<std::string> seen;
    // Items apply left to right, so an exclusion removes only names gathered by earlier items.
    for (const auto& item : split(csv)) {
      if (item.empty()) continue;
      if (item[0] == '-') {
        std::string pattern = item.substr(1);
        // Excluded names stay in seen, so a later item naming them again does not bring them back.
        out.erase(std::remove_if(out.begin(), out.end(),
                                 [&](const std::string& n) { return glob(pattern, n); }),
                  out.end());
        continue;
      }
      // A wildcard never fails when nothing matches, and unlike a concrete name it honours
      // include_hidden and include_closed; names dropped from the table but still in order are
      // skipped by the indices check.
      if (item.find('*') != std::string::npos) {
        for (const auto& n : order)
          if (indices.count(n) && glob(item, n) && (include_hidden || !indices.at(n).hidden) &&
              (include_closed || indices.at(n).state != "close") && seen.insert(n).second)
            out.push_back(n);
        continue;
      }
      // A concrete name is taken even when it is hidden or closed.
      if (indices.count(item)) {
        if (seen.insert(item).second) out.push_back(item);
        continue;
      }
      bool alias = false;
      if (auto members = alias_members.find(item); members != alias_members.end())
        for (const auto& n : members->second) {
          auto it = indices.find(n);
          if (it == indices.end()) continue;
          const auto& a = it->second.aliases;
          // Skips members recorded under this alias whose current record no longer lists it.
          if (std::find(a.begin(), a.end(), item) == a.end()) continue;
          alias = true;
          if (seen.insert(n).second) out.push_back(n);
        }
      // A name that is neither an index nor a live alias fails here, before any later item is
      // looked at.
      if (!alias && !ignore_unavailable) throw not_found(item);
    }
    return out;
  }

  Object settings_of(const FixtureIndex& ix) const {
    // Numbers are written as strings, and routing and lifecycle appear only when they are set.
    Object index{{"creation_date", std::to_string(ix.creation_ms)},
                 {"number_of_shards", std::to_string(ix.shards)},
                 {"number_of_replicas", std::to_string(ix.replicas)},
                 {"provided_name", ix.name}};
    if (!ix.routing.empty()) index["routing"] = ix.routing;
    if (ix.policy) index["lifecycle"] = Object{{"name", *ix.policy}};
    return Object{{"settings", Object{{"index", index}}}};
  }

  void on(const std::string& operation, FakeClient::Handler handler) {
    client->on(operation, [this, handler = std::move(handler)](const Object& args) -> Value {
      // The Clock's destructor adds the elapsed time whether the handler returns or throws, so
      // failed answers are counted too.
      const auto start = std::chrono::steady_clock::now();
      struct Clock {
        double& total;
        std::chrono::steady_clock::time_point start;
        ~Clock() {
          total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
      } clock{answering_seconds, start};
      return handler(args);
    });
  }

  void install() {
    on("cat.indices", [this](const Object& args) -> Value {
      const std::string expand = arg(args, "expand_wildcards");
      // Hidden indices are listed when expand_wildcards is absent or mentions hidden; closed ones
      // are always listed, and a missing concrete name fails because ignore_unavailable is not
      // read here.
      const bool hidden = expand.empty() || expand.find("hidden") != std::string::npos;
      Array rows;
      const bool stated = listings_without_state <= 0;
      // Each listing uses up one of listings_without_state, so the countdown stops at 0 and every
      // later listing carries state.
      if (!stated) --listings_without_state;
      for (const auto& n : resolve(arg(args, "index"), false, hidden))
        rows.push_back(stated ? Object{{"index", n}, {"status", indices.at(n).state}}
                              : Object{{"index", n}});
      return rows;
    });
    on("indices.get_settings", [this](const Object& args) -> Value {
      auto names = resolve(arg(args, "index"), flag(args, "ignore_unavailable"));
      // The limit counts resolved indices, so a single wildcard that expands to many names can
      // fail as too large.
      check_size("indices.get_settings", names.size());
      Object out;
      const std::string named = arg(args, "name");
      for (const auto& n : names) {
        Value settings = settings_of(indices.at(n));
        // Each wanted setting is a dotted path under settings. For index.lifecycle.name the walk
        // visits index, then lifecycle, then name, and finds it only when a policy is set. An
        // index matching none of the wanted paths is left out of the answer.
        if (settings_answer_skips_unset && !named.empty()) {
          bool any = false;
          for (const auto& wanted : split(named)) {
            const Value* at = settings.as_object().if_contains("settings");
            // from moves past each dot; on the last part dot equals the size, so from becomes size
            // + 1 and the loop ends.
            for (size_t from = 0; at && from <= wanted.size();) {
              const size_t dot = std::min(wanted.find('.', from), wanted.size());
              const auto* object = at->if_object();
              at = object ? object->if_contains(wanted.substr(from, dot - from)) : nullptr;
              from = dot + 1;
            }
            any = any || at != nullptr;
          }
          if (!any) continue;
        }
        out[n] = std::move(settings);
      }
      return out;
    });
    on("indices.stats", [this](const Object& args) -> Value {
      const std::string expand = arg(args, "expand_wildcards");
      auto names = resolve(arg(args, "index"), false, true,
                           !expand.empty() && expand.find("closed") != std::string::npos);
      check_size("indices.stats", names.size());
      Object out;
      for (const auto& n : names) {
        const auto& ix = indices.at(n);
        if (ix.state == "close")
          throw ClusterRequestError("closed", 400, "index_closed_exception",
                                    Object{{"error", Object{{"index", n}}}});
        out[n] = Object{
            {"primaries", Object{{"store", Object{{"size_in_bytes", ix.primary_size}}}}},
            {"total", Object{{"store", Object{{"size_in_bytes", ix.size}}},
                             {"docs", Object{{"count", ix.docs}}}}}};
      }
      return Object{{"indices", out}};
    });
    on("indices.segments", [this](const Object& args) -> Value {
      auto names = resolve(arg(args, "index"), flag(args, "ignore_unavailable"));
      check_size("indices.segments", names.size());
      Object out;
      for (const auto& n : names) {
        const auto& ix = indices.at(n);
        Object shards;
        for (int s = 0; s < ix.shards; ++s) {
          Array copies;
          for (int c = 0; c <= ix.replicas; ++c)
            copies.push_back(Object{{"num_search_segments", s == 0 && c == 0 ? ix.segments : 0}});
          shards[std::to_string(s)] = copies;
        }
        out[n] = Object{{"shards", shards}};
      }
      return Object{{"indices", out}};
    });
    on("indices.get_alias", [this](const Object& args) -> Value {
      const auto wanted = split(arg(args, "name"));
      std::vector<std::string> within;
      // Without an index argument every index in the table is searched; with one, an unknown name
      // in it fails with 404.
      if (args.contains("index")) within = resolve(arg(args, "index"), false);
      Object out;
      std::set<std::string> found;
      for (const auto& n : order) {
        auto it = indices.find(n);
        if (it == indices.end()) continue;
        if (args.contains("index") && std::find(within.begin(), within.end(), n) == within.end())
          continue;
        Object aliases;
        for (const auto& a : it->second.aliases)
          if (std::find(wanted.begin(), wanted.end(), a) != wanted.end()) {
            aliases[a] = Object{};
            found.insert(a);
          }
        if (!aliases.empty()) out[n] = Object{{"aliases", aliases}};
      }
      std::vector<std::string> missing;
      for (const auto& w : wanted)
        if (!found.count(w)) missing.push_back(w);
      // Aliases that were found are still returned in the body of the 404, alongside the error
      // naming the missing ones.
      if (!missing.empty()) {
        Object body = out;
        body["error"] = fmt::format("alias [{}] missing", fmt::join(missing, ","));
        body["status"] = 404;
        throw ClusterNotFoundError("alias missing", 404, "", body);
      }
      return out;
    });
    on("indices.delete", [this](const Object& args) -> Value {
      auto names = resolve(arg(args, "index"), false);
      check_size("indices.delete", names.size());
      // Refusal is checked for every name before anything is deleted, so a refused request removes
      // nothing.
      for (const auto& n : names)
        if (refuse_delete.count(n))
          throw ClusterRequestError("refused", 400, "illegal_argument_exception", Object{});
      for (const auto& n : names) {
        auto it = stubborn.find(n);
        // A stubborn index survives while its count is above 0, using up one per delete that names
        // it.
        if (it != stubborn.end() && it->second > 0) {
          --it->second;
          continue;
        }
        indices.erase(n);
      }
      // The delete has already been applied here; erase returns 1 only the first time, so each
      // name loses at most one answer.
      for (const auto& n : names)
        if (lose_delete_answer.erase(n))
          throw ClusterTransportError("Unable to complete indices.delete: timed out", {"timeout"});
      return Object{{"acknowledged", true}};
    });
    on("search", [this](const Object& args) -> Value {
      // Expects the index argument to be a single existing name; at throws std::out_of_range
      // otherwise.
      const auto& ix = indices.at(arg(args, "index"));
      // Without min_max_ms, both aggregations come back with null values.
      if (!ix.min_max_ms)
        return Object{{"aggregations",
                       Object{{"min", Object{{"value", nullptr}}}, {"max", Object{{"value", nullptr}}}}}};
      return Object{{"aggregations", Object{{"min", Object{{"value", ix.min_max_ms->first}}},
                                            {"max", Object{{"value", ix.min_max_ms->second}}}}}};
    });
  }
};

}  // namespace sorvak::testing
