// The REST surface of the simulated cluster: the route table (method, path pattern, operation
// name, accepted query parameters) and the dispatcher that validates a request, runs the
// operation against the cluster state and renders the answer as the cluster would.
#pragma once

#include "cluster.hpp"
#include "errors.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {

// One request as an operation sees it.
struct Call {
  explicit Call(Cluster& cluster_) : cluster(cluster_) {}

  Cluster& cluster;
  std::string method;
  std::string path;                            // raw path, without the query
  std::map<std::string, std::string> params;  // decoded path parts, by pattern name
  std::map<std::string, std::string> query;   // decoded query parameters
  Value body;                                  // parsed JSON body, null when none
  std::string accept;                          // the Accept header

  // What the operation answers besides its returned value.
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> text;  // a non-JSON answer (cat tables)

  bool has(std::string_view name) const { return query.count(std::string(name)) > 0; }
  std::string get(std::string_view name, std::string_view fallback = "") const;
  bool flag(std::string_view name, bool fallback) const;
  int64_t get_int(std::string_view name, int64_t fallback) const;
  std::string param(std::string_view name) const;  // path part, "" when absent
  void warn(std::string_view text);                // a deprecation Warning header
};

using Handler = Value (*)(Call&);

struct Route {
  std::string method;   // GET, HEAD, PUT, POST, DELETE
  std::string pattern;  // "/{index}/_settings/{name}"
  std::string op;       // "indices.get_settings"
  Handler handler;
  std::vector<std::string> params;  // accepted query parameters besides the common ones
};

// Each operation family adds its routes.
void add_info_routes(std::vector<Route>& routes);
void add_index_routes(std::vector<Route>& routes);
void add_alias_routes(std::vector<Route>& routes);
void add_stats_routes(std::vector<Route>& routes);
void add_snapshot_routes(std::vector<Route>& routes);
void add_repository_routes(std::vector<Route>& routes);
void add_task_routes(std::vector<Route>& routes);
void add_lifecycle_routes(std::vector<Route>& routes);
void add_data_stream_routes(std::vector<Route>& routes);

// The outcome of one request, ready for the wire.
struct Outcome {
  int status = 200;
  std::string body;
  std::string content_type = "application/json; charset=UTF-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string op;  // operation name; empty when no route matched
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;
  std::string path;
  std::string query_text;
};

class Api {
 public:
  Api();
  // Finds the route; nullopt when none matches (execute answers 400/405 then).
  RouteMatch match(std::string_view method, std::string_view target) const;
  Outcome execute(Cluster& cluster, const RouteMatch& match, std::string_view method,
                  std::string_view target, const std::string& body,
                  const std::string& content_type, const std::string& accept = "") const;

 private:
  // Answers a request no route matches: a 405 when another method has the path, else a 400.
  [[noreturn]] void refuse_unrouted(const RouteMatch& match, std::string_view method, std::string_view target) const;

  std::vector<Route> routes_;
  std::vector<std::vector<std::string>> patterns_;  // routes_[i].pattern split into parts
};

Outcome render_error(const SimError& error);
std::map<std::string, std::string> parse_query(std::string_view query);
// Trims an answer to the paths a filter_path names; {} when nothing matches.
Value apply_filter_path(const Value& answer, std::string_view filter_path);

// Shared by the operation files.
ResolveOptions resolve_options(const Call& call, Expand fallback, bool ignore_unavailable = false,
                               bool allow_no_indices = true);
Expand expand_of(std::string_view text);
std::string index_expression(const Call& call);  // path part "index", "_all" when absent
Object shards_header(int total, int successful);
Value index_settings_value(const Cluster& cluster, const Index& index, bool flat,
                           const std::vector<std::string>& name_filter);
// Applies an "index.*" settings body (nested or dotted) to a new index record.
void apply_create_settings(Cluster& cluster, Index& index, const Value& settings);
Object alias_properties(const Object& source);
int64_t epoch_ms_from(const Value& value);
// The repository of that name; a 404 repository_missing_exception when there is none.
Repository& repository_of(Cluster& cluster, const std::string& name);
// Repositories named by a list with wildcards and _all; a missing concrete name is a 404.
std::vector<Repository*> repositories_of(Cluster& cluster, const std::string& expression);
// A body field naming several things: "a,b" or ["a", "b"]; empty when absent.
std::vector<std::string> list_of(const Value* value);

// Data streams, shared by rollover, delete, close and aliases.
// Adds the stream's next generation, created now, as its new write index.
Index& add_stream_generation(Cluster& cluster, DataStream& stream);
// A 400 when a delete or close (`verb`: "deleted", "closed") would take a stream's write index.
void refuse_write_indices(const Cluster& cluster, const std::vector<Index*>& indices, std::string_view verb);
// A 400 when an alias would point at a backing index.
void refuse_backing_indices(const Cluster& cluster, const std::vector<Index*>& indices);

// The snapshot model, shared with the scenario and the /_sim/ endpoints.
// A final state a new snapshot may reach: SUCCESS, PARTIAL or FAILED.
bool valid_final_state(std::string_view state);
// Makes the snapshot run for `polls` more polls (creating it, without indices, when the
// repository has no snapshot of that name); it then ends in the state it would have reached.
void hold_snapshot_running(Cluster& cluster, const std::string& repository, const std::string& snapshot,
                           int polls);

}  // namespace sim
