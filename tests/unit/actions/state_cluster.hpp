// The fixture cluster of the index-state actions: FixtureCluster plus the changing requests
// those actions send (flush, close, open, alias removal, settings, force merge) and a cluster
// health whose answers a test scripts, each answered as the cluster answers it.
#pragma once

#include "indexlist/fixture_cluster.hpp"

#include <deque>
#include <set>
#include <string>
#include <vector>

namespace sorvak::testing {

class StateCluster : public FixtureCluster {
 public:
  StateCluster() { install_changes(); }

  // A request of this operation naming any of these indices fails with a 400.
  std::map<std::string, std::set<std::string>> refuse;
  // Indices the close answer reports as not closed.
  std::set<std::string> stay_open;
  // Health answers, one per poll; the last one repeats.
  std::deque<Object> health{Object{{"status", "green"}, {"relocating_shards", 0}}};
  // Shard copies whose merge the forcemerge answer reports as failed.
  int failed_merges = 0;

  // The operations sent, in order, without the reads of the list.
  std::vector<std::string> changes() const {
    std::vector<std::string> out;
    for (const auto& c : client->calls)
      if (c.operation != "cat.indices" && c.operation != "indices.get_settings" &&
          c.operation != "indices.segments" && c.operation != "indices.stats")
        out.push_back(c.operation);
    return out;
  }
  // The `index` argument of every call of `operation`, in order.
  std::vector<std::string> targets(const std::string& operation) const {
    std::vector<std::string> out;
    for (const auto& c : client->calls)
      if (c.operation == operation) out.emplace_back(c.args.at("index").as_string());
    return out;
  }

  static std::vector<std::string> names_of(const Object& args) { return index_names(args); }

 private:
  void check(const std::string& operation, const std::vector<std::string>& names) {
    if (auto it = max_names.find(operation); it != max_names.end() && names.size() > it->second)
      throw ClusterTransportError("413 Request Entity Too Large", {"413"});
    for (const auto& n : names)
      if (refuse[operation].count(n))
        throw ClusterRequestError("refused", 400, "illegal_argument_exception",
                                  Object{{"error", Object{{"reason", "refused " + n}}}});
  }

  void install_changes() {
    client->on("indices.flush", [this](const Object& args) -> Value {
      check("indices.flush", names_of(args));
      return Object{{"_shards", Object{{"total", 1}, {"successful", 1}, {"failed", 0}}}};
    });
    client->on("indices.close", [this](const Object& args) -> Value {
      const auto names = names_of(args);
      check("indices.close", names);
      Object result;
      for (const auto& n : names) {
        if (!indices.count(n)) continue;
        const bool closed = !stay_open.count(n);
        if (closed) indices[n].state = "close";
        result[n] = Object{{"closed", closed}};
      }
      return Object{{"acknowledged", true}, {"shards_acknowledged", true}, {"indices", result}};
    });
    client->on("indices.open", [this](const Object& args) -> Value {
      const auto names = names_of(args);
      check("indices.open", names);
      for (const auto& n : names)
        if (indices.count(n)) indices[n].state = "open";
      return Object{{"acknowledged", true}, {"shards_acknowledged", true}};
    });
    client->on("indices.delete_alias", [this](const Object& args) -> Value {
      const auto names = names_of(args);
      check("indices.delete_alias", names);
      bool removed = false;
      for (const auto& n : names) {
        if (!indices.count(n)) throw not_found(n);
        removed = removed || !indices[n].aliases.empty();
        indices[n].aliases.clear();
      }
      if (!removed)
        throw ClusterNotFoundError("aliases [*] missing", 404, "aliases_not_found_exception",
                                   Object{{"error", Object{{"reason", "aliases [*] missing"}}}});
      return Object{{"acknowledged", true}};
    });
    client->on("indices.put_settings", [this](const Object& args) -> Value {
      check("indices.put_settings", names_of(args));
      return Object{{"acknowledged", true}};
    });
    client->on("indices.forcemerge", [this](const Object& args) -> Value {
      const auto names = names_of(args);
      check("indices.forcemerge", names);
      const int64_t wanted = args.at("max_num_segments").as_int64();
      for (const auto& n : names) {
        auto& ix = indices.at(n);
        ix.segments = static_cast<int>(std::min<int64_t>(ix.segments, wanted));
      }
      return Object{{"_shards", Object{{"total", 1}, {"successful", 1 - failed_merges},
                                       {"failed", failed_merges}}}};
    });
    client->on("cluster.health", [this](const Object&) -> Value {
      Object answer = health.front();
      if (health.size() > 1) health.pop_front();
      return answer;
    });
    client->on("cluster.put_settings", Value(Object{{"acknowledged", true}}));
  }
};

}  // namespace sorvak::testing
