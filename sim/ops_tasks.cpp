// Tasks and reindex: a reindex without waiting becomes a task that completes after a few polls
// of tasks.get; a remote source is read from another cluster over HTTP.
#include "api.hpp"
#include "text.hpp"

#include <httplib.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace sim {

namespace {

// The completion effect runs at most once. Clearing it afterwards means a later call on the same
// task finds nothing to run.
void complete(Task& task) {
  if (task.completed) return;
  task.completed = true;
  if (task.on_complete) task.on_complete();
  task.on_complete = nullptr;
}

// What a task listing shows of one task: the description only when asked for in detail.
Object task_summary(const Cluster& cluster, const Task& task, bool detailed) {
  // The running time is at least 1 ms, expressed in nanoseconds, so a task started this
  // millisecond shows 1000000. Status, like the description, appears only in detailed mode.
  Object info;
  info["node"] = task.node;
  info["id"] = task.id;
  info["type"] = "transport";
  info["action"] = task.action;
  if (detailed) {
    info["status"] = task.status;
    info["description"] = task.description;
  }
  info["start_time_in_millis"] = task.start_ms;
  info["running_time_in_nanos"] = std::max<int64_t>(cluster.now_ms() - task.start_ms, 1) * 1000000;
  info["cancellable"] = true;
  info["cancelled"] = false;
  info["headers"] = task.headers;
  return info;
}

// GET /_tasks: the tasks still running, grouped by node (the default), by parent, or not at
// all. A listing is not a poll: it never moves a task towards its end.
Value tasks_list(Call& call) {
  Cluster& cluster = call.cluster;
  std::vector<std::string> actions;
  // actions is a comma list of glob patterns; a task is kept when any pattern matches its action.
  if (call.has("actions")) actions = split(call.get("actions"), ',');
  const bool detailed = call.flag("detailed", false);
  const std::string group_by = call.get("group_by", "nodes");
  // group_by is validated before any task is read, so a bad value fails even when there are no
  // tasks.
  if (group_by != "nodes" && group_by != "parents" && group_by != "none")
    throw illegal_argument(fmt::format("unknown group_by [{}], expected nodes, parents or none", group_by));
  Object by_node;
  Object by_id;
  Array flat;
  for (const auto& entry : cluster.tasks) {
    const auto& task = entry.second;
    // Completed tasks stay in the map for tasks.get but are never listed.
    if (task.completed) continue;
    if (!actions.empty() && std::none_of(actions.begin(), actions.end(), [&](const std::string& pattern) {
          return glob_match(pattern, task.action);
        }))
      continue;
    const std::string id = fmt::format("{}:{}", task.node, task.id);
    Object info = task_summary(cluster, task, detailed);
    if (group_by == "none") {
      flat.push_back(std::move(info));
      continue;
    }
    // Grouped by parents, tasks sit flat under their node:id keys.
    if (group_by == "parents") {
      by_id[id] = std::move(info);
      continue;
    }
    // A node's entry is built the first time one of its tasks is seen, filling name, addresses and
    // roles from the matching cluster node. A task node that matches no cluster node, such as
    // "sim", gets an entry holding only tasks.
    if (!by_node.contains(task.node)) {
      Object entry;
      for (const Node& node : cluster.nodes) {
        if (node.id != task.node) continue;
        entry["name"] = node.name;
        entry["transport_address"] = node.host + ":9300";
        entry["host"] = node.host;
        entry["ip"] = node.host + ":9300";
        Array roles;
        for (const auto& role : node.roles) roles.emplace_back(role);
        entry["roles"] = std::move(roles);
      }
      entry["tasks"] = Object{};
      by_node[task.node] = std::move(entry);
    }
    by_node[task.node].as_object()["tasks"].as_object()[id] = std::move(info);
  }
  Object answer;
  if (group_by == "none") answer["tasks"] = std::move(flat);
  else if (group_by == "parents") answer["tasks"] = std::move(by_id);
  else answer["nodes"] = std::move(by_node);
  return answer;
}

Value tasks_get(Call& call) {
  // The id must be node:number, with a non-empty node part and a number that uses up the whole
  // rest. "n1:12" gives 12, while "n1:12x", ":12" and "n1:-3" are malformed.
  Cluster& cluster = call.cluster;
  std::string id = call.param("task_id");
  auto colon = id.find(':');
  int64_t number = -1;
  if (colon != std::string::npos && colon > 0) {
    try {
      size_t used = 0;
      number = std::stoll(id.substr(colon + 1), &used);
      if (used != id.size() - colon - 1) number = -1;
    } catch (const std::exception&) {
      number = -1;
    }
  }
  if (number < 0) throw illegal_argument(fmt::format("malformed task id {}", id));
  // The number finds the task, and the node part must also match the stored node; otherwise the
  // answer is a 404.
  auto it = cluster.tasks.find(number);
  if (it == cluster.tasks.end() || it->second.node != id.substr(0, colon))
    throw api_error(404, "resource_not_found_exception",
                    fmt::format("task [{}] isn't running and hasn't stored its results", id));
  Task& task = it->second;
  // Each get is a poll. With polls_left N, the next N gets answer not completed and the one after
  // completes, while wait_for_completion skips the countdown. With polls_left 2, gets one and two
  // answer false and the third runs the effect and answers true.
  if (!task.completed) {
    if (call.flag("wait_for_completion", false) || task.polls_left <= 0) complete(task);
    else --task.polls_left;
  }
  Object answer;
  answer["completed"] = task.completed;
  answer["task"] = task_summary(cluster, task, true);
  // A completed task stays in the map and answers its error, if one is set, or else its stored
  // response on every later get.
  if (task.completed) {
    if (!task.error.is_null()) answer["error"] = task.error;
    else answer["response"] = task.response;
  }
  return answer;
}

Object error_object(const std::string& type, const std::string& reason) {
  Object error;
  error["type"] = type;
  error["reason"] = reason;
  return error;
}

// Holds what a reindex source yields: the document count, the index names read, merged date ranges
// per field, and an error that, when set, wins over the scenario's error.
struct SourceCount {
  int64_t docs = 0;
  std::vector<std::string> names;
  std::map<std::string, DateRange> date_fields;
  Value error;  // set when the source could not be read
};

// Counts the documents of the source indices on a remote cluster (a cat listing).
SourceCount read_remote(const std::string& host, const std::string& expression, const Object& remote) {
  // Queries the remote cat indices endpoint for open indices only, with 5 s connect and 30 s read
  // timeouts. Basic auth is sent only when both username and password are strings.
  SourceCount out;
  httplib::Client client(host);
  client.set_connection_timeout(5);
  client.set_read_timeout(30);
  httplib::Headers headers = {{"Accept", "application/json"}};
  const Value* user = remote.if_contains("username");
  const Value* password = remote.if_contains("password");
  if (user && user->is_string() && password && password->is_string())
    client.set_basic_auth(std::string(user->as_string()), std::string(password->as_string()));
  std::string path = "/_cat/indices/" + percent_encode(expression) +
                     "?format=json&h=index,docs.count&expand_wildcards=open";
  auto result = client.Get(path.c_str(), headers);
  // A missing HTTP result is returned as a refused-connection error rather than thrown, so the
  // caller decides how the error surfaces.
  if (!result) {
    out.error = error_object("connect_exception", fmt::format("Connection refused: {}", host));
    return out;
  }
  boost::system::error_code ec;
  Value body = boost::json::parse(result->body, ec);
  // A non-200 status, an unparsable body or a non-array body fails the read. A remote error object
  // is passed on without its root_cause; anything else becomes a status_exception naming the
  // status.
  if (result->status != 200 || ec || !body.is_array()) {
    if (!ec && body.is_object() && body.as_object().contains("error") && body.as_object().at("error").is_object()) {
      Object error = body.as_object().at("error").as_object();
      error.erase("root_cause");
      out.error = error;
    } else {
      out.error = error_object("status_exception", fmt::format("remote answered status [{}]", result->status));
    }
    return out;
  }
  // Rows that are not objects are skipped. docs.count is read only when it is a string and is
  // parsed with atoll, so a non-numeric count adds 0. Remote reads never fill date_fields.
  for (const auto& row : body.as_array()) {
    if (!row.is_object()) continue;
    const Value* name = row.as_object().if_contains("index");
    const Value* docs = row.as_object().if_contains("docs.count");
    if (name && name->is_string()) out.names.push_back(std::string(name->as_string()));
    if (docs && docs->is_string()) out.docs += std::atoll(std::string(docs->as_string()).c_str());
  }
  return out;
}

// Widens a date range by another one; a field without data keeps what it has.
void merge_range(DateRange& merged, const DateRange& range) {
  // When merged is already set, the bounds widen to cover both ranges, so [10,20] merged with
  // [5,15] gives [5,20].
  if (!range) return;
  if (!merged) merged = range;
  else merged = std::make_pair(std::min(merged->first, range->first), std::max(merged->second, range->second));
}

// A 400 for a throttle or a slice count the cluster refuses; the slices asked for otherwise.
std::string checked_slices(const Call& call) {
  // requests_per_second is checked only when it is not -1. The whole string must parse as a number
  // above 0, so "0", "abc" and "NaN" fail, while strtod also accepts "Infinity".
  std::string rps = call.get("requests_per_second", "-1");
  if (rps != "-1") {
    char* end = nullptr;
    double value = std::strtod(rps.c_str(), &end);
    if (end != rps.c_str() + rps.size() || !(value > 0))
      throw illegal_argument(fmt::format("[requests_per_second] must be either [Infinity] or a positive number, but was [{}]", rps));
  }
  std::string slices = call.get("slices", "1");
  // slices must be "auto" or a whole integer of at least 1. The string is returned unchanged for
  // the remote check.
  if (slices != "auto") {
    char* end = nullptr;
    long value = std::strtol(slices.c_str(), &end, 10);
    if (end != slices.c_str() + slices.size() || value < 1)
      throw illegal_argument(fmt::format("[slices] must be at least 1, was [{}]", slices));
  }
  return slices;
}

// What a reindex reads: its documents and the task's description.
struct ReindexSource {
  SourceCount counted;
  std::string description;
};

// Reads a remote source, after the allowlist and slice checks; a remote naming this cluster
// is counted locally.
ReindexSource read_remote_source(Cluster& cluster, const Object& remote, const std::string& expression,
                                 const std::string& dest_name, const std::string& slices) {
  ReindexSource read;
  const Value* host_value = remote.if_contains("host");
  if (!host_value || !host_value->is_string()) throw validation_failed("[host] must be specified to reindex from a remote cluster");
  std::string host(host_value->as_string());
  std::string address = host.substr(host.find("://") == std::string::npos ? 0 : host.find("://") + 3);
  while (!address.empty() && address.back() == '/') address.pop_back();
  bool allowed = std::any_of(cluster.behaviour.reindex_whitelist.begin(), cluster.behaviour.reindex_whitelist.end(),
                             [&](const std::string& pattern) { return glob_match(pattern, address); });
  if (!allowed) throw illegal_argument(fmt::format("[{}] not allowlisted in reindex.remote.whitelist", address));
  // Any slices value other than "1", "auto" included, is refused for a remote source.
  if (slices != "1") throw illegal_argument(fmt::format("reindex from remote sources doesn't support slices > 1 but was [{}]", slices));
  // The description splits host and port at the last colon. An address without a colon keeps the
  // whole address as host and shows port 9200.
  auto colon = address.rfind(':');
  read.description = fmt::format("reindex from [host={} port={} query={{\"match_all\":{{}}}}][{}] to [{}]",
                                 address.substr(0, colon), colon == std::string::npos ? "9200" : address.substr(colon + 1),
                                 expression, dest_name);
  if (address == cluster.self_address) {
    // Reading from itself: the lock is already held, so count locally.
    ResolveOptions options;
    // This path counts docs only, so no source names or date ranges are collected, and set_outcome
    // sees just the requested names.
    for (Index* index : cluster.resolve(expression, options).indices) read.counted.docs += index->docs;
  } else {
    read.counted = read_remote(host, expression, remote);
  }
  return read;
}

ReindexSource read_local_source(Cluster& cluster, const std::string& expression, const std::string& dest_name) {
  // Sums docs, records each resolved name and widens the per-field date ranges across all source
  // indices; these ranges later land on the destination.
  ReindexSource read;
  ResolveOptions options;
  options.expand = Expand{true, false, false};
  for (Index* index : cluster.resolve(expression, options).indices) {
    read.counted.docs += index->docs;
    read.counted.names.push_back(index->name);
    for (const auto& [field, range] : index->date_fields) merge_range(read.counted.date_fields[field], range);
  }
  read.description = fmt::format("reindex from [{}] to [{}]", expression, dest_name);
  return read;
}

// The outcome a scenario set for the sources this request reads; it replaces the cluster-wide
// defaults.
struct SetOutcome {
  int failures = 0;
  Value error;
  bool no_destination = false;
  // -1 means no scenario set a poll count, and the task then uses the cluster's default.
  int polls = -1;
};

SetOutcome set_outcome(const Cluster& cluster, const std::vector<std::string>& sources, const SourceCount& counted) {
  SetOutcome outcome;
  // Starts from the cluster-wide failure count and adds each matched outcome. The set joins
  // requested and resolved names, so an index named both ways counts once: a cluster value of 1
  // plus outcomes of 2 and 3 gives 6. The first error in sorted name order is kept, any match sets
  // no_destination, and the largest polls value wins.
  outcome.failures = cluster.reindex_failures;
  std::set<std::string> read(sources.begin(), sources.end());
  read.insert(counted.names.begin(), counted.names.end());
  for (const auto& name : read) {
    auto it = cluster.reindex_outcomes.find(name);
    if (it == cluster.reindex_outcomes.end()) continue;
    outcome.failures += it->second.failures;
    if (outcome.error.is_null()) outcome.error = it->second.error;
    outcome.no_destination = outcome.no_destination || it->second.no_destination;
    outcome.polls = std::max(outcome.polls, it->second.polls);
  }
  return outcome;
}

// The bulk summary a finished reindex answers, with one failure a document that failed.
Object reindex_response(int64_t total, int64_t created, int failures_wanted, const std::string& dest_name) {
  Object response;
  response["took"] = 100;
  response["timed_out"] = false;
  response["total"] = total;
  response["updated"] = 0;
  response["created"] = created;
  response["deleted"] = 0;
  // batches is the total in thousands, rounded up, with a minimum of 1: 0 docs give 1 and 2500
  // give 3.
  response["batches"] = std::max<int64_t>(1, (total + 999) / 1000);
  response["version_conflicts"] = 0;
  response["noops"] = 0;
  Object retries;
  retries["bulk"] = 0;
  retries["search"] = 0;
  response["retries"] = retries;
  response["throttled"] = "0s";
  response["throttled_millis"] = 0;
  response["requests_per_second"] = -1.0;
  response["throttled_until"] = "0s";
  response["throttled_until_millis"] = 0;
  Array failures;
  // Adds one failure per wanted failure, with ids doc-1 to doc-N, independent of how many docs
  // were read.
  for (int i = 0; i < failures_wanted; ++i) {
    Object failure;
    failure["index"] = dest_name;
    failure["id"] = fmt::format("doc-{}", i + 1);
    failure["cause"] = error_object("mapper_parsing_exception", "failed to parse field [@timestamp] of type [date]");
    failure["status"] = 400;
    failures.push_back(std::move(failure));
  }
  response["failures"] = std::move(failures);
  return response;
}

// A reindex that does not wait runs as a task; its effect lands when the task completes.
Value start_reindex_task(Cluster& cluster, const std::string& description, int polls, const Object& response,
                         const Value& error, std::function<void()> effect) {
  Task task;
  // The task is placed like the forcemerge task: on the master node, on the first node when
  // master_node() is negative, or on "sim" when there are no nodes.
  int master = std::max(cluster.master_node(), 0);
  task.node = cluster.nodes.empty() ? "sim" : cluster.nodes[static_cast<size_t>(master)].id;
  task.id = cluster.next_task_id++;
  task.action = "indices:data/write/reindex";
  task.description = description;
  task.start_ms = cluster.now_ms();
  // A scenario poll count of 0 or more overrides the cluster default.
  task.polls_left = polls >= 0 ? polls : cluster.behaviour.task_polls;
  Object status = response;
  // The running status is the response without its timing, failures and throttle fields.
  for (const char* key : {"took", "timed_out", "failures", "throttled", "throttled_until"}) status.erase(key);
  task.status = status;
  if (error.is_null()) task.response = response;
  else task.error = error;
  // The effect runs only when complete() is reached through tasks.get, so the destination does not
  // change until the task is polled to its end.
  task.on_complete = std::move(effect);
  std::string id = fmt::format("{}:{}", task.node, task.id);
  cluster.tasks[task.id] = std::move(task);
  Object answer;
  answer["task"] = id;
  return answer;
}

Value reindex(Call& call) {
  Cluster& cluster = call.cluster;
  // Checks run in this order: body, source, a non-empty source index list, destination name, date
  // math, name validity, then the throttle and slice checks. The first failure is the answer.
  if (!call.body.is_object()) throw validation_failed("source is missing");
  const Object& body = call.body.as_object();
  const Value* source = body.if_contains("source");
  const Value* dest = body.if_contains("dest");
  if (!source || !source->is_object()) throw validation_failed("use _all if you really want to copy from all existing indexes");
  std::vector<std::string> sources = list_of(source->as_object().if_contains("index"));
  if (sources.empty()) throw validation_failed("use _all if you really want to copy from all existing indexes");
  std::string dest_name;
  if (dest && dest->is_object())
    if (const Value* v = dest->as_object().if_contains("index"); v && v->is_string()) dest_name = std::string(v->as_string());
  if (dest_name.empty()) throw validation_failed("index must be specified");
  dest_name = render_date_math(dest_name, cluster.now_ms());
  if (auto reason = invalid_index_name(dest_name)) throw invalid_index_name_error(dest_name, *reason);
  const std::string slices = checked_slices(call);
  int64_t max_docs = call.get_int("max_docs", -1);
  // A max_docs integer in the body overrides the query parameter; a negative value means no limit.
  if (const Value* v = body.if_contains("max_docs"); v && v->is_int64()) max_docs = v->as_int64();

  const Value* remote = source->as_object().if_contains("remote");
  std::string expression = join(sources, ",");
  const ReindexSource read = remote && remote->is_object()
                                 ? read_remote_source(cluster, remote->as_object(), expression, dest_name, slices)
                                 : read_local_source(cluster, expression, dest_name);
  const SourceCount& counted = read.counted;

  // For example, 100 source docs, max_docs 30 and 5 failures give total 30 and created 25. created
  // never goes below 0.
  int64_t total = max_docs >= 0 ? std::min(max_docs, counted.docs) : counted.docs;
  const SetOutcome outcome = set_outcome(cluster, sources, counted);
  int64_t created = std::max<int64_t>(total - outcome.failures, 0);
  Object response = reindex_response(total, created, outcome.failures, dest_name);

  // A failed source read wins over the scenario's error.
  Value error = counted.error.is_null() ? outcome.error : counted.error;
  // The effect may run later from tasks.get, so it captures a pointer to the cluster and copies of
  // each value rather than references to this call's locals.
  Cluster* owner = &cluster;
  auto date_fields = counted.date_fields;
  auto effect = [owner, dest_name, created, error, date_fields, no_destination = outcome.no_destination]() {
    // An error or no_destination leaves the cluster untouched. Otherwise a missing destination is
    // first created with the cluster's version and allocated.
    if (!error.is_null() || no_destination) return;
    Index* target = owner->find(dest_name);
    if (!target) {
      auto index = owner->make_index(dest_name);
      index->version_created = owner->version;
      Index& added = owner->add_index(std::move(index));
      owner->allocate(added, true);
      target = &added;
    }
    target->docs += created;
    // Each created doc adds 512 primary bytes, so 25 docs add 12800.
    target->pri_bytes += created * 512;
    for (const auto& [field, range] : date_fields) merge_range(target->date_fields[field], range);
  };

  // When waiting, the effect runs now, or the error is thrown wrapped with status 500. When not
  // waiting, both are deferred to the task.
  if (call.flag("wait_for_completion", true)) {
    if (!error.is_null()) {
      Object wrapped;
      wrapped["error"] = error;
      wrapped["status"] = 500;
      throw SimError(500, wrapped);
    }
    effect();
    return response;
  }
  return start_reindex_task(cluster, read.description, outcome.polls, response, error, effect);
}

}  // namespace

// Registers the task listing, task lookup and reindex routes, each with its parameter names listed
// inline.
void add_task_routes(std::vector<Route>& routes) {
  routes.push_back({"GET", "/_tasks", "tasks.list", tasks_list,
                    {"actions", "detailed", "group_by", "nodes", "parent_task_id", "wait_for_completion",
                     "timeout"}});
  routes.push_back({"GET", "/_tasks/{task_id}", "tasks.get", tasks_get, {"wait_for_completion", "timeout"}});
  routes.push_back({"POST", "/_reindex", "reindex", reindex,
                    {"refresh", "requests_per_second", "slices", "timeout", "wait_for_active_shards",
                     "wait_for_completion", "scroll", "max_docs", "require_alias"}});
}

}  // namespace sim
