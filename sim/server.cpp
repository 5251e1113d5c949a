// The simulator's HTTP front: each request goes through the request-line limit and the
// injected faults before the cluster answers it, and lands in the request log. The /_sim/
// endpoints live in sim_endpoints.cpp.
#include "server.hpp"

#include "scenario.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace sim {

namespace {

// Cap on in-memory request records. Once the log grows past it, record_locked trims it to the
// newest half, so after the first trim it holds between 100,001 and 200,000 records.
constexpr size_t kMaxLogRecords = 200000;

// Error type for a status fault that gives no `type`. For example 429 yields
// circuit_breaking_exception, and any status not listed, such as 500, yields
// illegal_state_exception.
std::string default_error_type(int status) {
  switch (status) {
    case 400: return "illegal_argument_exception";
    case 401: return "security_exception";
    case 403: return "security_exception";
    case 404: return "resource_not_found_exception";
    case 408: return "process_cluster_event_timeout_exception";
    case 429: return "circuit_breaking_exception";
    case 503: return "master_not_discovered_exception";
    default: return "illegal_state_exception";
  }
}

// Narrowing check for a fault whose op already matched. `path` must occur somewhere in the
// percent-decoded request path, and `index` must glob-match at least one comma-separated name in
// the route's "index" or "target" parameter. For example, index "logs-*" matches
// /logs-1,metrics/_search when the route captured "logs-1,metrics" as index, because "logs-1"
// matches.
bool fault_targets(const Fault& fault, const RouteMatch& match, const std::string& path) {
  if (!fault.path.empty() && percent_decode(path).find(fault.path) == std::string::npos)
    return false;
  // No index narrowing: the path check alone decides.
  if (fault.index.empty()) return true;
  for (const char* part : {"index", "target"}) {
    auto it = match.params.find(part);
    if (it == match.params.end()) continue;
    for (const auto& name : split(it->second, ','))
      if (glob_match(fault.index, name)) return true;
  }
  // When the route captured neither parameter, a fault narrowed by index never fires.
  return false;
}

// The cluster measures the request line before anything else: a longer one is answered by the
// proxy or the cluster in front, as the behaviour says, and the connection closes.
bool answer_line_limit(const Cluster& cluster, const HttpRequest& request, HttpResponse& response,
                       RequestRecord& record) {
  // A line exactly at the limit passes; only a longer one is refused.
  if (request.line_bytes <= cluster.behaviour.line_limit) return false;
  const std::string& mode = cluster.behaviour.line_limit_mode;
  if (mode == "proxy" || mode == "proxy414") {
    int status = mode == "proxy" ? 413 : 414;
    response.status = status;
    response.content_type = "text/html";
    response.body = status == 413
        ? "<html>\r\n<head><title>413 Request Entity Too Large</title></head>\r\n<body>\r\n<center><h1>413 Request Entity Too Large</h1></center>\r\n</body>\r\n</html>\r\n"
        : "<html>\r\n<head><title>414 Request-URI Too Large</title></head>\r\n<body>\r\n<center><h1>414 Request-URI Too Large</h1></center>\r\n</body>\r\n</html>\r\n";
  } else {
    // Any mode other than the two proxy modes and cluster_frame, including "cluster", gets the
    // line exception. Both cluster forms answer 400 with the limit in the reason.
    const char* type = mode == "cluster_frame" ? "too_long_frame_exception" : "too_long_http_line_exception";
    Outcome outcome = render_error(api_error(
        400, type, fmt::format("An HTTP line is larger than {} bytes.", cluster.behaviour.line_limit)));
    response.status = outcome.status;
    response.body = outcome.body;
  }
  // Every refused line closes the connection, whatever the mode.
  response.close = true;
  record.fault = "line_limit";
  return true;
}

}  // namespace

// decoded_path is derived here rather than stored, and dropped and fault appear only when set, so
// ordinary records stay short.
Value record_value(const RequestRecord& record) {
  Object out;
  out["seq"] = record.seq;
  out["method"] = record.method;
  out["path"] = record.path;
  out["decoded_path"] = percent_decode(record.path);
  out["query"] = record.query;
  out["op"] = record.op;
  out["status"] = record.status;
  out["bytes_in"] = record.bytes_in;
  out["bytes_out"] = record.bytes_out;
  out["line_bytes"] = record.line_bytes;
  if (record.dropped) out["dropped"] = true;
  if (!record.fault.empty()) out["fault"] = record.fault;
  return out;
}

SimServer::SimServer(Value scenario, SimOptions options)
    : scenario_(std::move(scenario)), options_(std::move(options)) {
  // The request log is opened in append mode, so runs on the same path add to one file; failing to
  // open it aborts construction.
  if (!options_.request_log_path.empty()) {
    log_file_ = std::fopen(options_.request_log_path.c_str(), "a");
    if (!log_file_) throw std::runtime_error("cannot open request log " + options_.request_log_path);
  }
  // Loaded last: a bad scenario makes load_scenario throw out of the constructor.
  reset_locked();
}

// Stops serving before closing the log file that record_locked writes to.
SimServer::~SimServer() {
  stop();
  if (log_file_) std::fclose(log_file_);
}

int SimServer::start() {
  // Every request the HTTP layer receives goes through handle. bind comes before start, so the
  // real port is known before any request is served.
  http_ = std::make_unique<HttpServer>([this](const HttpRequest& request) { return handle(request); });
  port_ = http_->bind(options_.host, options_.port);
  {
    std::lock_guard lock(mutex_);
    // Set under the lock because handle and handle_sim read the cluster under the same mutex; a
    // later reset copies the address again from port_.
    cluster_->self_address = fmt::format("{}:{}", options_.host, port_);
  }
  http_->start();
  return port_;
}

void SimServer::stop() {
  if (http_) http_->stop();
}

// The new cluster is fully loaded before it replaces cluster_, so a throwing load leaves the old
// cluster, baseline, faults and log in place. next_seq_ is not reset, so sequence numbers keep
// rising across resets.
void SimServer::reset_locked() {
  auto cluster = std::make_unique<Cluster>();
  load_scenario(*cluster, scenario_, options_.now);
  if (port_) cluster->self_address = fmt::format("{}:{}", options_.host, port_);
  cluster_ = std::move(cluster);
  // The baseline comes from the freshly loaded state, so /_sim/diff reports changes since this
  // reset.
  baseline_ = take_baseline(*cluster_);
  faults_.clear();
  listing_faults_.clear();
  log_.clear();
}

// Callers hold mutex_, which keeps seq strictly increasing in the order records are logged.
void SimServer::record_locked(RequestRecord record) {
  record.seq = next_seq_++;
  if (log_file_) {
    std::string line = boost::json::serialize(record_value(record)) + "\n";
    std::fwrite(line.data(), 1, line.size(), log_file_);
    // Flushed per line, so each record reaches the file before handle returns the response.
    std::fflush(log_file_);
  }
  log_.push_back(std::move(record));
  // A long benchmark must not grow the simulator without bound: keep the newest half.
  if (log_.size() > kMaxLogRecords) log_.erase(log_.begin(), log_.begin() + static_cast<long>(kMaxLogRecords / 2));
}

// Runs after a successful index listing. Each listed index is removed, and for alias faults its
// name is re-added as an alias of the target. Faults whose index is already gone are skipped, and
// the list is cleared either way, so each listing fault fires at most once.
void SimServer::apply_listing_faults_locked() {
  Cluster& cluster = *cluster_;
  for (const auto& fault : listing_faults_) {
    Index* index = cluster.find(fault.index);
    if (!index) continue;
    cluster.remove_index(index);
    if (fault.kind == "alias") {
      Index* target = cluster.find(fault.target);
      if (target) cluster.put_alias(*target, fault.index, Object{});
    }
  }
  listing_faults_.clear();
}


// Injected faults for this operation: the first that targets the request adds its latency and
// its side effects, and answers in the cluster's place when it drops or replaces the answer.
bool SimServer::answer_fault_locked(const HttpRequest& request, const RouteMatch& match, const std::string& path,
                                    HttpResponse& response, RequestRecord& record, int& delay_ms) {
  Cluster& cluster = *cluster_;
  // Faults are tried in the order they were added. The loop returns at the first fault that fires,
  // so the iterator erased below is never advanced.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->op != "*" && it->op != record.op) continue;
    if (!fault_targets(*it, match, path)) continue;
    // skip counts down on matching calls only: skip 2 lets two matching calls through and fires on
    // the third.
    if (it->skip > 0) {
      --it->skip;
      continue;
    }
    // Copied because erasing the entry invalidates `it`. A count of 1 becomes 0 and removes the
    // fault; a count of -1 or 0 is never decremented, so such faults stay until cleared.
    Fault fault = *it;
    if (it->count > 0 && --it->count == 0) faults_.erase(it);
    // Added to the behaviour's latency already in delay_ms; handle sleeps outside the lock.
    delay_ms += fault.latency_ms;
    // Another client got there first: it deleted these indices, and may have given their
    // names, as aliases, to another index.
    for (const auto& name : fault.vanish) {
      if (Index* index = cluster.find(name)) cluster.remove_index(index);
      if (fault.alias_to.empty()) continue;
      // A vanished name that was not an index still comes back as an alias when alias_to names an
      // existing index.
      if (Index* target = cluster.find(fault.alias_to)) cluster.put_alias(*target, name, Object{});
    }
    // The cluster did the work; only the answer is lost or replaced on its way back.
    if (fault.applied && (fault.drop || fault.status))
      api_.execute(cluster, match, request.method, request.target, request.body,
                   request.header("Content-Type"), request.header("Accept"));
    // A drop fault sends no response; handle logs it with status 0.
    if (fault.drop) {
      response.drop = true;
      record.dropped = true;
      record.fault = "drop";
      return true;
    }
    if (fault.status) {
      response.status = fault.status;
      record.fault = "status";
      // Body choice: a raw text wins over an exact JSON body, which wins over a generated error
      // built from the fault's type and reason.
      if (!fault.text.empty()) {
        response.content_type = "text/html";
        response.body = fault.text;
      } else if (!fault.body.is_null()) {
        response.body = boost::json::serialize(fault.body);
      } else {
        std::string type = fault.type.empty() ? default_error_type(fault.status) : fault.type;
        std::string reason = fault.reason.empty() ? "simulated fault" : fault.reason;
        response.body = render_error(api_error(fault.status, type, reason)).body;
      }
      // retry_after 0 is still sent; only the default -1 leaves the header out.
      if (fault.retry_after >= 0)
        response.headers.emplace_back("Retry-After", std::to_string(fault.retry_after));
      return true;
    }
    // A fault with only latency or vanish lets the cluster answer, after its side effects.
    return false;
  }
  return false;
}

// Order of steps: the request-line limit, then injected faults, then the cluster. Each request is
// logged once, whichever step answered it.
HttpResponse SimServer::handle(const HttpRequest& request) {
  auto qpos = request.target.find('?');
  std::string path = request.target.substr(0, qpos);
  std::string query = qpos == std::string::npos ? "" : request.target.substr(qpos + 1);
  // Matches /_sim and /_sim/... but not paths such as /_simulate. Simulator calls are not logged
  // and bypass faults and latency.
  if (path == "/_sim" || path.rfind("/_sim/", 0) == 0) {
    std::lock_guard lock(mutex_);
    return handle_sim(request, path, query);
  }

  HttpResponse response;
  int delay_ms = 0;
  {
    std::lock_guard lock(mutex_);
    Cluster& cluster = *cluster_;
    // Route matching uses the full target. An unrouted request has an empty op, which only "*"
    // faults match.
    RouteMatch match = api_.match(request.method, request.target);
    RequestRecord record;
    record.method = request.method;
    record.path = path;
    record.query = query;
    record.op = match.route ? match.route->op : "";
    record.bytes_in = request.body.size();
    record.line_bytes = request.line_bytes;
    // Base latency comes from the behaviour; a fault may add to it.
    delay_ms = cluster.behaviour.latency_ms;

    bool answered = answer_line_limit(cluster, request, response, record);
    if (!answered) answered = answer_fault_locked(request, match, path, response, record, delay_ms);
    if (!answered) {
      Outcome outcome = api_.execute(cluster, match, request.method, request.target, request.body,
                                     request.header("Content-Type"), request.header("Accept"));
      response.status = outcome.status;
      response.body = std::move(outcome.body);
      response.content_type = outcome.content_type;
      response.headers = std::move(outcome.headers);
      // Listing faults fire only after a cat.indices that the cluster itself answered with 200, so
      // the caller sees the index listed and then finds it gone.
      if (record.op == "cat.indices" && outcome.status == 200) apply_listing_faults_locked();
    }
    // HEAD bodies are cleared before bytes_out is recorded, so HEAD records show 0 bytes out.
    if (request.method == "HEAD") response.body.clear();
    if (std::string opaque = request.header("X-Opaque-Id"); !opaque.empty())
      response.headers.emplace_back("X-Opaque-Id", opaque);
    record.status = response.drop ? 0 : response.status;
    record.bytes_out = response.body.size();
    record_locked(std::move(record));
  }
  // The sleep comes after the lock is released, so a delayed request does not hold up other
  // requests.
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  return response;
}

}  // namespace sim
