// The unit tests' cluster: the simulator's own request handling, reached without a socket.
// Requests are built by the real operation table and answers read by the real answer reader,
// so a unit test sees exactly what Sorvak sees over HTTP, faults included, and every new
// action is taught to one cluster model: the simulator's.
#pragma once

#include "scenario.hpp"
#include "server.hpp"

#include "support/names.hpp"

#include "sorvak/connection/client.hpp"
#include "sorvak/connection/http_answer.hpp"
#include "sorvak/connection/operations.hpp"
#include "sorvak/core/errors.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sorvak::testing {

class SimClient : public ClusterClient {
 public:
  struct Call {
    std::string operation;
    Object args;
  };

  // `scenario` is YAML or JSON in the simulator's scenario format.
  explicit SimClient(const std::string& scenario)
      : server_(sim::parse_yaml(scenario), sim::SimOptions{}) {}

  Value perform(std::string_view operation, const Object& args) override {
    calls.push_back({std::string(operation), args});
    if (before_each) before_each(calls.back());
    return send(operation, args);
  }

  // Called with each request as it is sent, for tests that look at what the caller had done
  // by then (log lines written before a request, say).
  std::function<void(const Call&)> before_each;

  // A request from another client of the same cluster: carried out, but not recorded as one
  // of the calls under test.
  Value other_client(std::string_view operation, const Object& args) { return send(operation, args); }

  // The simulator's own endpoints (/_sim/state, /_sim/faults, ...), for setting up and
  // checking a test: `body` is JSON text. A refusal fails the test's set-up loudly.
  Value sim(const std::string& method, const std::string& path, const std::string& body = "") {
    load_pending();
    return sim_request(method, path, body);
  }

  // Replaces the cluster by the scenario `make` builds, before the next request (faults and
  // log cleared); the scenario is built then, once, however often it is replaced before.
  void load(std::function<Value()> make) { pending_ = std::move(make); }

  // How many requests of `operation` were sent.
  size_t count(std::string_view operation) const {
    size_t n = 0;
    for (const auto& c : calls) n += c.operation == operation;
    return n;
  }

  // The operations sent, in order.
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.operation);
    return out;
  }

  std::vector<Call> calls;  // every request sent, in order, with its arguments

 private:
  Value send(std::string_view operation, const Object& args) {
    load_pending();
    const HttpRequest request = build_request(operation, args);
    sim::HttpRequest wire;
    wire.method = request.method;
    wire.target = request.target();
    wire.version = "HTTP/1.1";
    if (request.body) {
      wire.body = *request.body;
      wire.headers.emplace_back("Content-Type", "application/json");
    }
    wire.line_bytes = wire.method.size() + 1 + wire.target.size() + 9;
    const sim::HttpResponse answer = server_.handle(wire);
    if (answer.drop)
      throw ClusterTransportError("Connection dropped by the simulated cluster", {"dropped"});
    return read_answer(request, answer.status, answer.body);
  }

  Value sim_request(const std::string& method, const std::string& path, const std::string& body) {
    sim::HttpRequest wire;
    wire.method = method;
    wire.target = path;
    wire.version = "HTTP/1.1";
    wire.body = body;
    if (!body.empty()) wire.headers.emplace_back("Content-Type", "application/json");
    const sim::HttpResponse answer = server_.handle(wire);
    if (answer.status >= 400)
      throw std::runtime_error("simulator refused " + method + " " + path + ": " + answer.body);
    return answer.body.empty() ? Value() : json::parse(answer.body);
  }

  void load_pending() {
    if (!pending_) return;
    const auto make = std::move(pending_);
    pending_ = nullptr;
    sim_request("POST", "/_sim/scenario", json::serialize(make()));
  }

  sim::SimServer server_;
  std::function<Value()> pending_;
};

inline std::shared_ptr<SimClient> sim_client(const std::string& scenario) {
  return std::make_shared<SimClient>(scenario);
}

// One index of a test cluster, turned into a scenario entry. Sizes and documents are the
// primaries'; the cluster's totals count every assigned copy, as its statistics do.
struct SimIndex {
  std::string name;
  std::string state = "open";
  int64_t creation_ms = 0;
  int shards = 1;
  int replicas = 0;
  int64_t docs = 0;
  int64_t size = 0;   // primaries' store size
  int segments = 0;   // search segments of each shard copy
  std::optional<std::string> policy;
  Object routing;     // index.routing settings, nested
  std::vector<std::string> aliases;
  bool hidden = false;
  std::optional<std::pair<double, double>> min_max_ms;  // field statistics of "@timestamp"
  Object settings;    // further index settings, dotted
  Object extra;       // further scenario fields of the entry (allocation, ...)
};

// A small cluster built index by index, every answer coming from the simulator. The scenario
// is loaded before the next request; adding an index after requests have been sent reloads it
// (clearing faults and whatever those requests changed), so add first, then set faults.
class SimCluster {
 public:
  SimCluster() : client(std::make_shared<SimClient>("{}")) { reload(); }

  SimCluster& add(SimIndex index) {
    auto& f = *fixture_;
    if (auto at = f.position.find(index.name); at != f.position.end()) {
      f.indices[at->second] = std::move(index);
    } else {
      f.position[index.name] = f.indices.size();
      f.indices.push_back(std::move(index));
    }
    reload();
    return *this;
  }
  // Shorthand: an open index with a creation date.
  SimCluster& add(const std::string& name, int64_t creation_ms = 1700000000000) {
    SimIndex index;
    index.name = name;
    index.creation_ms = creation_ms;
    return add(std::move(index));
  }

  // Further top-level scenario entries (nodes, repositories, behaviour, cluster, ...).
  SimCluster& with(const std::string& key, Value value) {
    fixture_->extra[key] = std::move(value);
    reload();
    return *this;
  }

  // Another client deletes the index.
  void drop(const std::string& name) {
    auto& f = *fixture_;
    std::erase_if(f.indices, [&](const SimIndex& ix) { return ix.name == name; });
    f.position.clear();
    for (size_t i = 0; i < f.indices.size(); ++i) f.position[f.indices[i].name] = i;
    try {
      client->other_client("indices.delete", Object{{"index", name}});
    } catch (const ClusterNotFoundError&) {
      // Never loaded, or gone already: the cluster is as asked.
    }
  }

  // One injected fault (or a list of them), as /_sim/faults takes it.
  void fault(const std::string& json_text) { client->sim("POST", "/_sim/faults", json_text); }

  // The next index listing's rows carry names without their open/closed state: the listing of
  // every visible index as a proxy that drops a column would answer it.
  void listing_without_state() {
    Array rows;
    for (const auto& row : state_rows()) rows.push_back(Object{{"index", row}});
    client->sim("POST", "/_sim/faults",
                json::serialize(Object{{"op", "cat.indices"}, {"status", 200}, {"body", rows}}));
  }

  // The cluster's view of an index (/_sim/state), or null when it is gone.
  Value index(const std::string& name) {
    const Value state = client->sim("GET", "/_sim/state?index=" + name);
    const Value* found = state.as_object().at("indices").as_object().if_contains(name);
    return found ? *found : Value();
  }
  bool exists(const std::string& name) { return !index(name).is_null(); }
  std::string state(const std::string& name) { return std::string(index(name).at("state").as_string()); }
  int64_t max_segments(const std::string& name) {
    return index(name).at("max_segments_per_copy").to_number<int64_t>();
  }
  // The alias names an index carries, sorted.
  std::vector<std::string> aliases(const std::string& name) {
    std::vector<std::string> out;
    const Value ix = index(name);
    for (const auto& [alias, _] : ix.at("aliases").as_object()) out.emplace_back(alias);
    std::sort(out.begin(), out.end());
    return out;
  }
  // The open/close state of every index the cluster holds.
  std::map<std::string, std::string> states() {
    std::map<std::string, std::string> out;
    const Value state = client->sim("GET", "/_sim/state");
    for (const auto& [name, ix] : state.at("indices").as_object())
      out.emplace(std::string(name), std::string(ix.at("state").as_string()));
    return out;
  }
  // Every index the cluster holds, sorted.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    const Value state = client->sim("GET", "/_sim/state");
    for (const auto& [name, _] : state.at("indices").as_object()) out.emplace_back(name);
    std::sort(out.begin(), out.end());
    return out;
  }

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

  std::shared_ptr<SimClient> client;

 private:
  std::vector<std::string> state_rows() const {
    std::vector<std::string> out;
    for (const auto& ix : fixture_->indices)
      if (!ix.hidden) out.push_back(ix.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  static Value entry(const SimIndex& ix) {
    Object settings = ix.settings;
    if (ix.policy) settings["index.lifecycle.name"] = *ix.policy;
    if (!ix.routing.empty()) settings["index.routing"] = ix.routing;
    Object aliases;
    for (const auto& a : ix.aliases) aliases[a] = Object{};
    Object out{{"name", ix.name},       {"state", ix.state},   {"created", ix.creation_ms},
               {"shards", ix.shards},   {"replicas", ix.replicas}, {"docs", ix.docs},
               {"size", ix.size},       {"segments", ix.segments}, {"hidden", ix.hidden},
               {"settings", settings},  {"aliases", aliases}};
    for (const auto& [key, value] : ix.extra) out[key] = value;
    if (ix.min_max_ms)
      out["timestamps"] = Object{
          {"@timestamp", Array{static_cast<int64_t>(ix.min_max_ms->first),
                               static_cast<int64_t>(ix.min_max_ms->second)}}};
    return out;
  }

  void reload() {
    client->load([fixture = fixture_] {
      Object scenario = fixture->extra;
      Array list;
      for (const auto& ix : fixture->indices) list.push_back(entry(ix));
      scenario["indices"] = std::move(list);
      return Value(std::move(scenario));
    });
  }

  // What the scenario is built from; shared by copies of the cluster, as its client is.
  struct Fixture {
    std::vector<SimIndex> indices;
    std::unordered_map<std::string, size_t> position;
    Object extra;
  };
  std::shared_ptr<Fixture> fixture_ = std::make_shared<Fixture>();
};

// Number of names in the `index` argument of a call.
inline size_t names_in(const SimClient::Call& c) {
  const Value* v = c.args.if_contains("index");
  if (!v || !v->is_string()) return 0;
  return split_csv(v->get_string()).size();
}

}  // namespace sorvak::testing
