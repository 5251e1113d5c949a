// The simulator's own endpoints under /_sim/: the state and its diff since loading, the
// request log, reset and scenario, faults and configuration. Cluster requests go through
// server.cpp.
#include "server.hpp"

#include "scenario.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

namespace sim {

namespace {

// Serialises a JSON value as the whole response body with the given status.
HttpResponse json_response(int status, const Value& body) {
  HttpResponse response;
  response.status = status;
  response.body = boost::json::serialize(body);
  return response;
}

// Simulator errors use a flat {"error": reason, "status": code} body rather than the cluster's
// error format.
HttpResponse sim_error(int status, const std::string& reason) {
  Object body;
  body["error"] = reason;
  body["status"] = status;
  return json_response(status, body);
}

// Builds a Fault from one JSON object, key by key. An unknown key throws, and a value of the wrong
// JSON kind makes the boost::json accessor throw; handle_sim answers either with 400.
Fault parse_fault(const Value& spec) {
  if (!spec.is_object()) throw std::runtime_error("a fault is an object");
  Fault fault;
  const Object& object = spec.as_object();
  for (const auto& [key, value] : object) {
    std::string name(key);
    if (name == "op") fault.op = std::string(value.as_string());
    else if (name == "count") fault.count = static_cast<int>(value.to_number<int64_t>());
    else if (name == "status") fault.status = static_cast<int>(value.to_number<int64_t>());
    else if (name == "drop") fault.drop = value.as_bool();
    else if (name == "latency_ms") fault.latency_ms = static_cast<int>(value.to_number<int64_t>());
    else if (name == "body") fault.body = value;
    else if (name == "text") fault.text = std::string(value.as_string());
    else if (name == "type") fault.type = std::string(value.as_string());
    else if (name == "reason") fault.reason = std::string(value.as_string());
    else if (name == "retry_after") fault.retry_after = static_cast<int>(value.to_number<int64_t>());
    else if (name == "applied") fault.applied = value.as_bool();
    else if (name == "path") fault.path = std::string(value.as_string());
    else if (name == "index") fault.index = std::string(value.as_string());
    else if (name == "skip") fault.skip = static_cast<int>(value.to_number<int64_t>());
    else if (name == "vanish") {
      // Each vanish entry must be a string. Order is kept, and answer_fault_locked removes the
      // names in this order.
      for (const auto& index : value.as_array()) fault.vanish.emplace_back(index.as_string());
    }
    else if (name == "alias_to") fault.alias_to = std::string(value.as_string());
    else throw std::runtime_error("unknown fault key " + name);
  }
  // A fault must change something. {"op":"search","count":2} alone is refused, while
  // {"vanish":["a"]} alone is accepted and lets the cluster answer after removing a. applied by
  // itself does not count.
  if (fault.status == 0 && !fault.drop && fault.latency_ms == 0 && fault.vanish.empty())
    throw std::runtime_error("a fault needs status, drop, latency_ms or vanish");
  // alias_to acts only on vanished names, so it is refused without them.
  if (!fault.alias_to.empty() && fault.vanish.empty())
    throw std::runtime_error("alias_to needs vanish: the names that come back as aliases");
  // count is not range-checked here; answer_fault_locked treats a count of 0 or less as never
  // running out.
  if (fault.skip < 0) throw std::runtime_error("a fault's skip is 0 or more");
  return fault;
}

// Inverse of parse_fault: op and count are always written, other fields only when they differ from
// their defaults, and every key written is one parse_fault accepts.
Value fault_value(const Fault& fault) {
  Object out;
  out["op"] = fault.op;
  out["count"] = fault.count;
  if (fault.status) out["status"] = fault.status;
  if (fault.drop) out["drop"] = true;
  if (fault.latency_ms) out["latency_ms"] = fault.latency_ms;
  if (!fault.body.is_null()) out["body"] = fault.body;
  if (!fault.text.empty()) out["text"] = fault.text;
  if (!fault.type.empty()) out["type"] = fault.type;
  if (!fault.reason.empty()) out["reason"] = fault.reason;
  if (fault.retry_after >= 0) out["retry_after"] = fault.retry_after;
  if (fault.applied) out["applied"] = true;
  if (!fault.path.empty()) out["path"] = fault.path;
  if (!fault.index.empty()) out["index"] = fault.index;
  if (fault.skip) out["skip"] = fault.skip;
  if (!fault.vanish.empty()) {
    Array vanish;
    for (const auto& index : fault.vanish) vanish.emplace_back(index);
    out["vanish"] = std::move(vanish);
  }
  if (!fault.alias_to.empty()) out["alias_to"] = fault.alias_to;
  return out;
}

// Whether a call falls within a fault's narrowing (its operation already matched).
// The cluster's name, identity, version and clock.
Object dump_cluster(const Cluster& cluster) {
  // The clock is shown as ISO milliseconds taken from now_ms.
  Object info;
  info["name"] = cluster.cluster_name;
  info["uuid"] = cluster.cluster_uuid;
  info["version"] = cluster.version;
  info["now"] = iso_millis(cluster.now_ms());
  return info;
}

// One entry per node in cluster order, with raw byte counts.
Array dump_nodes(const Cluster& cluster) {
  Array nodes;
  for (const auto& node : cluster.nodes) {
    Object entry;
    entry["id"] = node.id;
    entry["name"] = node.name;
    put_roles_and_attributes(node, entry);
    entry["total_bytes"] = node.total_bytes;
    entry["free_bytes"] = node.free_bytes;
    nodes.push_back(std::move(entry));
  }
  return nodes;
}

// Every copy of every shard, by node name.
Array dump_routing(const Cluster& cluster, const Index& index) {
  Array shards;
  for (const auto& shard : index.routing) {
    Array copies;
    for (const auto& copy : shard) {
      Object c;
      c["primary"] = copy.primary;
      c["state"] = copy_state_name(copy.state);
      // node and target hold positions in cluster.nodes; a negative position shows as null instead
      // of being used as an index.
      c["node"] = copy.node >= 0 ? Value(cluster.nodes[static_cast<size_t>(copy.node)].name) : Value(nullptr);
      c["target"] = copy.target >= 0 ? Value(cluster.nodes[static_cast<size_t>(copy.target)].name) : Value(nullptr);
      c["segments"] = copy.segments;
      copies.push_back(std::move(c));
    }
    shards.push_back(std::move(copies));
  }
  return shards;
}

// with_routing adds the full per-copy routing, which /_sim/state includes only when asked.
Object dump_index(const Cluster& cluster, const Index& index, bool with_routing) {
  Object entry;
  entry["uuid"] = index.uuid;
  entry["state"] = index.open ? "open" : "close";
  entry["hidden"] = index.hidden();
  entry["created"] = iso_millis(index.created_ms);
  entry["shards"] = index.shards;
  entry["replicas"] = index.replicas;
  entry["docs"] = index.docs;
  entry["size"] = index.pri_bytes;
  entry["health"] = index.health();
  entry["settings"] = render_settings(index.settings, true);
  Object aliases;
  for (const auto& [alias, props] : index.aliases) aliases[alias] = props;
  entry["aliases"] = std::move(aliases);
  Object fields;
  // Each date field maps to its [first, second] range as ISO texts, or to null when it has no
  // range.
  for (const auto& [field, range] : index.date_fields) {
    if (range) fields[field] = Array{Value(iso_millis(range->first)), Value(iso_millis(range->second))};
    else fields[field] = nullptr;
  }
  entry["timestamps"] = std::move(fields);
  // Largest segment count over all copies: copies with 3, 1 and 5 segments give 5, and an index
  // with no copies gives 0.
  int segments = 0;
  for (const auto& shard : index.routing)
    for (const auto& copy : shard) segments = std::max(segments, copy.segments);
  entry["max_segments_per_copy"] = segments;
  if (with_routing) entry["routing"] = dump_routing(cluster, index);
  if (index.recovery) {
    Object recovery;
    recovery["type"] = index.recovery->type;
    // Recovery is done once polls_done reaches polls_needed: 2 of 3 is not done, 3 of 3 is.
    recovery["done"] = index.recovery->polls_done >= index.recovery->polls_needed;
    entry["recovery"] = std::move(recovery);
  }
  return entry;
}

// Alias name to the list of member names the cluster reports for it.
Object dump_aliases(const Cluster& cluster) {
  Object aliases;
  for (const auto& [alias, members] : cluster.aliases()) {
    Array list;
    for (const auto& member : members) list.push_back(Value(member));
    aliases[alias] = std::move(list);
  }
  return aliases;
}

// Each data stream with its backing index names and its generation.
Object dump_streams(const Cluster& cluster) {
  Object streams;
  for (const auto& [name, stream] : cluster.data_streams()) {
    Object entry;
    Array backing;
    for (const auto& index : stream.indices) backing.push_back(Value(index));
    entry["indices"] = std::move(backing);
    entry["generation"] = stream.generation;
    streams[name] = std::move(entry);
  }
  return streams;
}

// Repositories with their settings and, for every snapshot, its name, uuid, state, indices and
// start time.
Object dump_repositories(const Cluster& cluster) {
  Object repositories;
  for (const auto& [name, repository] : cluster.repositories) {
    Object entry;
    entry["type"] = repository.type;
    Object settings;
    for (const auto& [k, v] : repository.settings) settings[k] = v;
    entry["settings"] = std::move(settings);
    Array snapshots;
    for (const auto& snapshot : repository.snapshots) {
      Object s;
      s["name"] = snapshot.name;
      s["uuid"] = snapshot.uuid;
      s["state"] = snapshot.state;
      Array names;
      for (const auto& index : snapshot.indices) names.push_back(Value(index));
      s["indices"] = std::move(names);
      s["start"] = iso_millis(snapshot.start_ms);
      snapshots.push_back(std::move(s));
    }
    entry["snapshots"] = std::move(snapshots);
    repositories[name] = std::move(entry);
  }
  return repositories;
}

// Tasks as a list, each id written as node and id joined by a colon: node n1 and id 42 give
// "n1:42".
Array dump_tasks(const Cluster& cluster) {
  Array tasks;
  for (const auto& [id, task] : cluster.tasks) {
    Object t;
    t["id"] = fmt::format("{}:{}", task.node, task.id);
    t["action"] = task.action;
    t["description"] = task.description;
    t["completed"] = task.completed;
    tasks.push_back(std::move(t));
  }
  return tasks;
}

}  // namespace

// Every key written here is a key configure_locked reads, and now is null or an ISO text, both of
// which it accepts. PUT and POST /_sim/config answer with this after applying changes.
Value SimServer::config_locked() const {
  const Cluster& cluster = *cluster_;
  const Behaviour& b = cluster.behaviour;
  Object out;
  out["version"] = cluster.version;
  // null when the cluster has no fixed clock.
  out["now"] = cluster.fixed_now ? Value(iso_millis(*cluster.fixed_now)) : Value(nullptr);
  out["snapshot_polls"] = b.snapshot_polls;
  out["snapshot_final_state"] = b.snapshot_final_state;
  Object final_states;
  for (const auto& [target, state] : b.snapshot_final_states) final_states[target] = state;
  out["snapshot_final_states"] = std::move(final_states);
  out["recovery_empty_polls"] = b.recovery_empty_polls;
  out["task_polls"] = b.task_polls;
  out["recovery_polls"] = b.recovery_polls;
  out["relocation_polls"] = b.relocation_polls;
  out["line_limit"] = b.line_limit;
  out["line_limit_mode"] = b.line_limit_mode;
  out["latency_ms"] = b.latency_ms;
  out["reindex_failures"] = cluster.reindex_failures;
  out["reindex_outcomes"] = reindex_outcomes_value(cluster.reindex_outcomes);
  Array whitelist;
  for (const auto& entry : b.reindex_whitelist) whitelist.push_back(Value(entry));
  out["reindex_whitelist"] = std::move(whitelist);
  return out;
}

// Keys are applied one at a time in the body's order, so a throw on a later key leaves the earlier
// ones applied; an unknown key throws.
void SimServer::configure_locked(const Value& body) {
  if (!body.is_object()) throw std::runtime_error("the configuration is an object");
  Cluster& cluster = *cluster_;
  Behaviour& b = cluster.behaviour;
  for (const auto& [key, value] : body.as_object()) {
    std::string name(key);
    if (name == "version") cluster.version = std::string(value.as_string());
    else if (name == "now") {
      if (value.is_null()) cluster.fixed_now.reset();
      else if (value.is_string()) {
        auto ms = parse_iso(value.as_string());
        if (!ms) throw std::runtime_error("now: not a date");
        cluster.fixed_now = *ms;
      } else cluster.fixed_now = value.to_number<int64_t>();
    }
    else if (name == "snapshot_polls") b.snapshot_polls = static_cast<int>(value.to_number<int64_t>());
    else if (name == "snapshot_final_state") {
      if (!valid_final_state(value.as_string())) throw std::runtime_error("snapshot_final_state is SUCCESS, PARTIAL or FAILED");
      b.snapshot_final_state = std::string(value.as_string());
    }
    else if (name == "snapshot_final_states") {
      // Built into a local map first, so an invalid entry throws before the old map is touched;
      // the new map replaces the old one rather than merging with it.
      std::map<std::string, std::string> states;
      for (const auto& [target, state] : value.as_object()) {
        if (!state.is_string() || !valid_final_state(state.as_string()))
          throw std::runtime_error("snapshot_final_states: " + std::string(target) + " is SUCCESS, PARTIAL or FAILED");
        states[std::string(target)] = std::string(state.as_string());
      }
      b.snapshot_final_states = std::move(states);
    }
    else if (name == "recovery_empty_polls") b.recovery_empty_polls = static_cast<int>(value.to_number<int64_t>());
    else if (name == "task_polls") b.task_polls = static_cast<int>(value.to_number<int64_t>());
    else if (name == "recovery_polls") b.recovery_polls = static_cast<int>(value.to_number<int64_t>());
    else if (name == "relocation_polls") b.relocation_polls = static_cast<int>(value.to_number<int64_t>());
    else if (name == "line_limit") b.line_limit = static_cast<size_t>(value.to_number<int64_t>());
    else if (name == "line_limit_mode") {
      std::string mode(value.as_string());
      // The same four modes that answer_line_limit distinguishes; checked here so a misspelt mode
      // is refused rather than falling through to the line-exception answer.
      if (mode != "cluster" && mode != "cluster_frame" && mode != "proxy" && mode != "proxy414")
        throw std::runtime_error("line_limit_mode is cluster, cluster_frame, proxy or proxy414");
      b.line_limit_mode = mode;
    }
    else if (name == "latency_ms") b.latency_ms = static_cast<int>(value.to_number<int64_t>());
    else if (name == "reindex_failures") cluster.reindex_failures = static_cast<int>(value.to_number<int64_t>());
    else if (name == "reindex_outcomes") cluster.reindex_outcomes = parse_reindex_outcomes(value);
    else if (name == "reindex_whitelist") {
      // The list is replaced, not extended.
      b.reindex_whitelist.clear();
      for (const auto& item : value.as_array()) b.reindex_whitelist.push_back(std::string(item.as_string()));
    }
    else throw std::runtime_error("unknown configuration key " + name);
  }
}

// ?index takes a glob, default "*", that filters only the indices section. Aliases, streams and
// the rest are always whole, and index_count counts every index, not just the matched ones.
Value SimServer::dump_state_locked(const std::map<std::string, std::string>& query) {
  Cluster& cluster = *cluster_;
  Object out;
  out["cluster"] = dump_cluster(cluster);
  out["nodes"] = dump_nodes(cluster);
  auto wanted = query.find("index");
  std::string pattern = wanted == query.end() ? "*" : wanted->second;
  // Any routing value except "false" turns routing on, so ?routing=true and ?routing=1 both
  // include it.
  bool with_routing = query.count("routing") && query.at("routing") != "false";
  Object indices;
  cluster.for_each_index([&](Index& index) {
    if (glob_match(pattern, index.name)) indices[index.name] = dump_index(cluster, index, with_routing);
  });
  out["index_count"] = static_cast<int64_t>(cluster.index_count());
  out["indices"] = std::move(indices);
  out["aliases"] = dump_aliases(cluster);
  // Only clusters with streams show the key, so states of other scenarios stay as they were.
  if (!cluster.data_streams().empty()) out["data_streams"] = dump_streams(cluster);
  out["repositories"] = dump_repositories(cluster);
  out["tasks"] = dump_tasks(cluster);
  Object settings;
  settings["persistent"] = render_settings(cluster.persistent, true);
  settings["transient"] = render_settings(cluster.transient, true);
  out["settings"] = std::move(settings);
  return out;
}

Value SimServer::requests_since_locked(std::map<std::string, std::string>& query) const {
  // since is exclusive: since=5 returns records 6 and up. A missing since returns every kept
  // record, and a non-numeric one makes std::stoull throw, which handle_sim answers with 400.
  uint64_t since = query.count("since") ? std::stoull(query["since"]) : 0;
  Array records;
  for (const auto& record : log_)
    if (record.seq > since) records.push_back(record_value(record));
  Object out;
  out["requests"] = std::move(records);
  return out;
}

// Listing fault kinds are written back with the _after_listing suffix, the names add_faults_locked
// accepts. The cluster-side patterns are listed too, since DELETE /_sim/faults clears them with
// the rest.
Value SimServer::faults_locked() const {
  Array faults;
  for (const auto& fault : faults_) faults.push_back(fault_value(fault));
  Array listing;
  for (const auto& fault : listing_faults_) {
    Object entry;
    entry["kind"] = fault.kind + "_after_listing";
    entry["index"] = fault.index;
    if (!fault.target.empty()) entry["target"] = fault.target;
    listing.push_back(std::move(entry));
  }
  Object out;
  out["faults"] = std::move(faults);
  out["listing_faults"] = std::move(listing);
  Array never_settle;
  for (const auto& pattern : cluster_->never_settle) never_settle.emplace_back(pattern);
  out["relocation_never_settles"] = std::move(never_settle);
  Array close_fails, merge_fails;
  for (const auto& pattern : cluster_->close_fails) close_fails.emplace_back(pattern);
  for (const auto& pattern : cluster_->merge_fails) merge_fails.emplace_back(pattern);
  out["close_fails"] = std::move(close_fails);
  out["merge_fails"] = std::move(merge_fails);
  return out;
}

void SimServer::add_faults_locked(const Value& body) {
  // Three body shapes: an array of specs, an object with a "faults" array, or a single spec
  // object. With a "faults" array other keys are ignored, so posting a GET /_sim/faults answer
  // re-adds only its faults entries.
  Array specs;
  if (body.is_array()) specs = body.as_array();
  else if (body.is_object() && body.as_object().contains("faults")) specs = body.as_object().at("faults").as_array();
  else specs.push_back(body);
  // Answer faults and listing faults are collected here and appended only after every spec has
  // parsed, so one bad spec adds none of them. The kinds applied at once below are not undone by a
  // later failure.
  std::vector<Fault> added;
  std::vector<ListingFault> listing;
  for (const auto& spec : specs) {
    const Value* kind = spec.is_object() ? spec.as_object().if_contains("kind") : nullptr;
    // snapshot_running needs repository and snapshot; polls defaults to 1.
    if (kind && kind->is_string() && kind->as_string() == "snapshot_running") {
      // A state change rather than an answer: applied at once.
      const Object& held = spec.as_object();
      const Value* polls = held.if_contains("polls");
      hold_snapshot_running(*cluster_, std::string(held.at("repository").as_string()),
                            std::string(held.at("snapshot").as_string()),
                            polls ? static_cast<int>(polls->to_number<int64_t>()) : 1);
      continue;
    }
    if (kind && kind->is_string() && kind->as_string() == "relocation_never_settles") {
      // Moving copies of the matching indices stay INITIALIZING or RELOCATING.
      const Value* index = spec.as_object().if_contains("index");
      // Without index the pattern is "*", matching every index.
      cluster_->never_settle.emplace_back(index ? std::string(index->as_string()) : "*");
      continue;
    }
    if (kind && kind->is_string() && (kind->as_string() == "close_fails" || kind->as_string() == "merge_fails")) {
      // Closes leave the matching indices open; merges of their copies fail.
      const Value* index = spec.as_object().if_contains("index");
      auto& patterns = kind->as_string() == "close_fails" ? cluster_->close_fails : cluster_->merge_fails;
      patterns.emplace_back(index ? std::string(index->as_string()) : "*");
      continue;
    }
    // Any other kind must be a listing fault; a non-string kind throws from as_string.
    if (kind) {
      std::string name(kind->as_string());
      ListingFault fault;
      fault.kind = name == "vanish_after_listing" ? "vanish" : name == "alias_after_listing" ? "alias" : "";
      if (fault.kind.empty()) throw std::runtime_error("kind is vanish_after_listing or alias_after_listing");
      fault.index = std::string(spec.as_object().at("index").as_string());
      // alias_after_listing also needs target; a missing key throws from at.
      if (fault.kind == "alias") fault.target = std::string(spec.as_object().at("target").as_string());
      listing.push_back(fault);
      continue;
    }
    // No kind: an answer fault, validated by parse_fault.
    added.push_back(parse_fault(spec));
  }
  faults_.insert(faults_.end(), added.begin(), added.end());
  listing_faults_.insert(listing_faults_.end(), listing.begin(), listing.end());
}

// Runs with mutex_ held by handle. The body is parsed as JSON before routing, so invalid JSON gets
// 400 on any path; an empty body leaves body null.
HttpResponse SimServer::handle_sim(const HttpRequest& request, const std::string& path, const std::string& query_text) {
  auto query = parse_query(query_text);
  const std::string& method = request.method;
  Value body;
  if (!request.body.empty()) {
    boost::system::error_code ec;
    body = boost::json::parse(request.body, ec);
    if (ec) return sim_error(400, "the body is not JSON: " + ec.message());
  }
  Object ok;
  ok["acknowledged"] = true;
  // Any exception from the handlers, including bad parameters and scenario load errors, becomes a
  // 400 carrying its message.
  try {
    if (path == "/_sim/state" && method == "GET") return json_response(200, dump_state_locked(query));
    if (path == "/_sim/diff" && method == "GET") return json_response(200, diff_since(baseline_, *cluster_));
    if (path == "/_sim/requests" && method == "GET") return json_response(200, requests_since_locked(query));
    // Clearing the log does not reset next_seq_, so a client's since value stays valid.
    if (path == "/_sim/requests" && method == "DELETE") {
      log_.clear();
      return json_response(200, ok);
    }
    if (path == "/_sim/reset" && method == "POST") {
      // With {"scenario": ...} the stored scenario is replaced before reloading; otherwise the
      // current scenario is reloaded. Either way cluster changes, faults and the log are dropped.
      if (body.is_object() && body.as_object().contains("scenario")) scenario_ = body.as_object().at("scenario");
      reset_locked();
      return json_response(200, ok);
    }
    if (path == "/_sim/scenario" && method == "POST") {
      // The whole body is the new scenario.
      scenario_ = body;
      reset_locked();
      return json_response(200, ok);
    }
    if (path == "/_sim/faults" && method == "GET") return json_response(200, faults_locked());
    if (path == "/_sim/faults" && method == "DELETE") {
      faults_.clear();
      listing_faults_.clear();
      // The cluster-side patterns are cleared too, so this empties everything faults_locked lists.
      cluster_->never_settle.clear();
      cluster_->close_fails.clear();
      cluster_->merge_fails.clear();
      return json_response(200, ok);
    }
    if (path == "/_sim/faults" && (method == "POST" || method == "PUT")) {
      add_faults_locked(body);
      return json_response(200, ok);
    }
    if (path == "/_sim/config" && method == "GET") return json_response(200, config_locked());
    if (path == "/_sim/config" && (method == "PUT" || method == "POST")) {
      configure_locked(body);
      return json_response(200, config_locked());
    }
  } catch (const std::exception& e) {
    return sim_error(400, e.what());
  }
  // An unknown path and a wrong method on a known path both answer 404.
  return sim_error(404, fmt::format("no simulator endpoint [{} {}]", method, path));
}

}  // namespace sim
