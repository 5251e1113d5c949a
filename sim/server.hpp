// The simulated cluster as a server: the REST contract on one port, plus the reserved /_sim/
// endpoints that tests use to inspect the state, read the request log, reset, and inject faults.
#pragma once

#include "api.hpp"
#include "cluster.hpp"
#include "diff.hpp"
#include "http_server.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct SimOptions {
  std::string host = "127.0.0.1";
  int port = 0;
  std::optional<int64_t> now;     // fixes "now" (date math, ages, creation dates)
  std::string request_log_path;   // JSON lines of every request, when set
};

// An injected fault: the next `count` calls of `op` ("*" = any) answer `status` with an error
// body, drop the connection, or are delayed by `latency_ms`.
struct Fault {
  std::string op = "*";
  int count = 1;  // -1: every call
  int status = 0;
  bool drop = false;
  int latency_ms = 0;
  Value body;            // the exact answer body, when given
  std::string text;      // a non-JSON answer body (proxies)
  std::string type, reason;
  int retry_after = -1;  // seconds, sent as Retry-After with a status answer
  bool applied = false;  // carry the request out first, then drop or answer `status`
  std::vector<std::string> vanish;  // indices another client deletes just before this call
  std::string alias_to;  // when set, each vanished name comes back as an alias of this index
  // Narrowing: only calls whose decoded path contains `path`, and whose index names (path
  // parts "index" and "target", comma lists) include one matching `index` (wildcards allowed).
  std::string path;
  std::string index;
  int skip = 0;  // matching calls let through before the fault starts answering
};

// Changes made right after the next index listing (cat.indices).
struct ListingFault {
  std::string kind;    // "vanish" or "alias"
  std::string index;   // the index that disappears
  std::string target;  // alias: the index the new alias points to
};

struct RequestRecord {
  uint64_t seq = 0;
  std::string method, path, query, op;
  int status = 0;
  size_t bytes_in = 0, bytes_out = 0, line_bytes = 0;
  bool dropped = false;
  std::string fault;
};

// One request record as /_sim/requests and the request log show it.
Value record_value(const RequestRecord& record);

class SimServer {
 public:
  SimServer(Value scenario, SimOptions options);
  ~SimServer();

  // Binds and serves on a background thread; returns the port.
  int start();
  void stop();
  int port() const { return port_; }

  // One request, as the HTTP layer hands it over (also used directly by tests).
  HttpResponse handle(const HttpRequest& request);

 private:
  HttpResponse handle_sim(const HttpRequest& request, const std::string& path, const std::string& query);
  void reset_locked();
  Value dump_state_locked(const std::map<std::string, std::string>& query);
  void record_locked(RequestRecord record);
  void apply_listing_faults_locked();
  Value config_locked() const;
  void configure_locked(const Value& body);
  // The log's records after `since` (a query parameter), for /_sim/requests.
  Value requests_since_locked(std::map<std::string, std::string>& query) const;
  Value faults_locked() const;
  void add_faults_locked(const Value& body);
  bool answer_fault_locked(const HttpRequest& request, const RouteMatch& match, const std::string& path,
                           HttpResponse& response, RequestRecord& record, int& delay_ms);

  Value scenario_;
  SimOptions options_;
  Api api_;
  std::unique_ptr<Cluster> cluster_;
  Baseline baseline_;  // the cluster as loaded, for /_sim/diff
  std::mutex mutex_;
  std::vector<Fault> faults_;
  std::vector<ListingFault> listing_faults_;
  std::vector<RequestRecord> log_;
  uint64_t next_seq_ = 1;
  std::FILE* log_file_ = nullptr;
  std::unique_ptr<HttpServer> http_;
  int port_ = 0;
};

}  // namespace sim
