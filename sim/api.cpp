/*
 * Turns an HTTP request into an Outcome: the constructor gathers every family's routes and
 * pre-splits their patterns, match() separates path from query and picks the route whose pattern
 * has the most literal segments, HEAD falling back to GET, and execute() checks query parameters
 * and body, runs the handler on a Call bound to the cluster, trims the answer by filter_path and
 * renders any SimError as the error body. routes_ and patterns_ are filled together and read in
 * step by position. The filter_path helpers keep or delete keys of the answer by dotted, globbed
 * paths, with ** matching any depth.
 */
#include "api.hpp"

#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace sim {

namespace {

// Accepted on every route without being listed in Route::params.
const std::set<std::string> kCommonParams = {"filter_path", "human", "pretty", "error_trace",
                                             "source", "source_content_type"};
// Values of these names must carry a time unit, checked in check_query.
const std::set<std::string> kTimeParams = {"master_timeout", "timeout", "scroll", "wait_for_timeout"};
// Path parts that may legitimately begin with '_' ("_all", "_current", "_local", ...).
const std::set<std::string> kUnderscoreParts = {"repository", "snapshot", "metric", "node_id",
                                                "task_id", "name"};

// Empty segments are dropped: "/a//b/" gives [a, b] and "/" gives none, so parts are never empty.
std::vector<std::string> path_segments(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// A leading underscore marks an endpoint word, so it binds only to _all or to the names in
// kUnderscoreParts; "/_cat" thus never fills {index}.
bool part_accepts(const std::string& name, const std::string& value) {
  if (value.empty()) return false;
  if (value[0] != '_') return true;
  return value == "_all" || kUnderscoreParts.count(name) > 0;
}

// Matches the raw path's segments against one pattern's parts; fills decoded path parts.
// Literal parts are compared first so that long name lists are decoded only for a match.
bool match_pattern(const std::vector<std::string>& parts, const std::vector<std::string>& raw,
                   std::map<std::string, std::string>& params, int& literals) {
  // The literal count is what match() ranks on.
  if (parts.size() != raw.size()) return false;
  literals = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].front() == '{') continue;
    if (parts[i] != raw[i]) return false;
    ++literals;
  }
  // Placeholder values are decoded only after all literals agree; on a rejected value params may
  // hold partial entries, which match() does not copy.
  params.clear();
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.front() != '{') continue;
    // "{index}" gives the name "index".
    std::string name = part.substr(1, part.size() - 2);
    std::string value = percent_decode(raw[i]);
    if (!part_accepts(name, value)) return false;
    params[name] = std::move(value);
  }
  return true;
}

// Splits on '.', with "\." standing for a literal dot: "a\.b.c" gives [a.b, c]; the empty pattern
// gives one empty segment.
std::vector<std::string> filter_segments(std::string_view pattern) {
  std::vector<std::string> segments(1);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '\\' && i + 1 < pattern.size() && pattern[i + 1] == '.') {
      segments.back() += '.';
      ++i;
    } else if (c == '.') {
      segments.emplace_back();
    } else {
      segments.back() += c;
    }
  }
  return segments;
}

using Paths = std::vector<std::vector<std::string>>;

std::optional<Value> include_paths(const Value& value, const Paths& paths) {
  // An empty path means everything below this point is kept.
  for (const auto& path : paths)
    if (path.empty()) return value;
  // Arrays consume no segment: each element is filtered with the same paths and dropped when
  // nothing in it survives.
  if (value.is_array()) {
    Array kept;
    for (const auto& item : value.as_array())
      if (auto part = include_paths(item, paths)) kept.push_back(std::move(*part));
    if (kept.empty()) return std::nullopt;
    return Value(std::move(kept));
  }
  if (!value.is_object()) return std::nullopt;
  Object kept;
  for (const auto& [key, child] : value.as_object()) {
    Paths next;
    for (const auto& path : paths) {
      // ** stays in the set for deeper keys and, when the segment after it matches this key, also
      // advances past both; a trailing ** keeps the whole child.
      if (path[0] == "**") {
        next.push_back(path);
        if (path.size() == 1) next.emplace_back();
        else if (glob_match(path[1], key)) next.emplace_back(path.begin() + 2, path.end());
      } else if (glob_match(path[0], key)) {
        next.emplace_back(path.begin() + 1, path.end());
      }
    }
    if (next.empty()) continue;
    if (auto part = include_paths(child, next)) kept[key] = std::move(*part);
  }
  // Empty results come back as nullopt so the parent drops the key. Example: ["nodes","*","name"]
  // on {"nodes":{"n1":{"name":"a","ip":"x"}}} keeps {"nodes":{"n1":{"name":"a"}}}.
  if (kept.empty()) return std::nullopt;
  return Value(std::move(kept));
}

void exclude_path(Value& value, const std::vector<std::string>& path, size_t at) {
  if (at >= path.size()) return;
  if (value.is_array()) {
    for (auto& item : value.as_array()) exclude_path(item, path, at);
    return;
  }
  if (!value.is_object()) return;
  auto& object = value.as_object();
  // Keys are erased only after the loop so the map is not modified while iterated.
  std::vector<std::string> doomed;
  for (auto& [key, child] : object) {
    // ** descends into every child at the same position and also tries the following segment
    // against this key.
    if (path[at] == "**") {
      exclude_path(child, path, at);
      if (at + 1 < path.size() && glob_match(path[at + 1], key)) {
        if (at + 2 == path.size()) doomed.emplace_back(key);
        else exclude_path(child, path, at + 2);
      }
      continue;
    }
    if (!glob_match(path[at], key)) continue;
    if (at + 1 == path.size()) doomed.emplace_back(key);
    else exclude_path(child, path, at + 1);
  }
  for (const auto& key : doomed) object.erase(key);
}

}  // namespace

std::string Call::get(std::string_view name, std::string_view fallback) const {
  auto it = query.find(std::string(name));
  return it == query.end() ? std::string(fallback) : it->second;
}

bool Call::flag(std::string_view name, bool fallback) const {
  auto it = query.find(std::string(name));
  // Absent gives the fallback; a present value goes through parse_bool_param, which receives the
  // name for its errors.
  return it == query.end() ? fallback : parse_bool_param(name, it->second);
}

int64_t Call::get_int(std::string_view name, int64_t fallback) const {
  auto it = query.find(std::string(name));
  if (it == query.end()) return fallback;
  try {
    size_t used = 0;
    // The whole text must be a number: "10s" stops early and, like an out-of-range value, ends in
    // the error below.
    int64_t value = std::stoll(it->second, &used);
    if (used == it->second.size()) return value;
  } catch (const std::exception&) {
  }
  throw illegal_argument(fmt::format("Failed to parse int parameter [{}] with value [{}]", name, it->second));
}

std::string Call::param(std::string_view name) const {
  auto it = params.find(std::string(name));
  return it == params.end() ? std::string() : it->second;
}

void Call::warn(std::string_view warning) {
  // A 299 Warning carrying the cluster version and the quoted text.
  headers.emplace_back("Warning", fmt::format("299 Ivantrel-{} \"{}\"", cluster.version, warning));
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  // A pair without '=' gets an empty value; a repeated key keeps its last value.
  for (const auto& pair : split(query, '&')) {
    auto eq = pair.find('=');
    std::string key = percent_decode(pair.substr(0, eq), true);
    std::string value = eq == std::string::npos ? std::string() : percent_decode(pair.substr(eq + 1), true);
    out[key] = value;
  }
  return out;
}

Value apply_filter_path(const Value& answer, std::string_view filter_path) {
  Paths include;
  std::vector<std::vector<std::string>> exclude;
  // A leading '-' marks an exclusion; includes are applied first and exclusions then delete from
  // what they kept.
  for (const auto& item : split(filter_path, ',')) {
    if (item[0] == '-') exclude.push_back(filter_segments(item.substr(1)));
    else include.push_back(filter_segments(item));
  }
  Value result = answer;
  if (!include.empty()) {
    auto kept = include_paths(answer, include);
    result = kept ? *kept : Value(Object{});
  }
  for (const auto& path : exclude) exclude_path(result, path, 0);
  return result;
}

Outcome render_error(const SimError& error) {
  Outcome out;
  out.status = error.status;
  out.body = boost::json::serialize(error.body);
  return out;
}

Api::Api() {
  add_info_routes(routes_);
  add_index_routes(routes_);
  add_alias_routes(routes_);
  add_stats_routes(routes_);
  add_snapshot_routes(routes_);
  add_repository_routes(routes_);
  add_task_routes(routes_);
  add_lifecycle_routes(routes_);
  add_data_stream_routes(routes_);
  // patterns_[i] belongs to routes_[i]; both must stay in the same order.
  for (const auto& route : routes_) patterns_.push_back(path_segments(route.pattern));
}

RouteMatch Api::match(std::string_view method, std::string_view target) const {
  RouteMatch found;
  auto qpos = target.find('?');
  found.path = std::string(target.substr(0, qpos));
  // Text after the first '?' is kept raw and parsed later by execute.
  if (qpos != std::string_view::npos) found.query_text = std::string(target.substr(qpos + 1));
  auto raw = path_segments(found.path);
  int best = -1;
  std::map<std::string, std::string> params;
  // The second pass runs only for HEAD when the first found nothing.
  for (int pass = 0; pass < 2 && !found.route; ++pass) {
    // HEAD falls back to the GET operation of the same path, answered without a body.
    std::string_view wanted = pass == 0 ? method : (method == "HEAD" ? "GET" : "");
    if (wanted.empty()) break;
    for (size_t r = 0; r < routes_.size(); ++r) {
      const Route& route = routes_[r];
      if (route.method != wanted) continue;
      int literals = 0;
      if (!match_pattern(patterns_[r], raw, params, literals)) continue;
      // Strictly greater, so among equally literal patterns the earliest route wins, and a pattern
      // with two literal parts beats one with one.
      if (literals > best) {
        best = literals;
        found.route = &route;
        found.params = params;
      }
    }
  }
  return found;
}

ResolveOptions resolve_options(const Call& call, Expand fallback, bool ignore_unavailable,
                               bool allow_no_indices) {
  ResolveOptions options;
  // Query parameters override the caller's defaults.
  options.expand = call.has("expand_wildcards") ? parse_expand(call.get("expand_wildcards")) : fallback;
  options.ignore_unavailable = call.flag("ignore_unavailable", ignore_unavailable);
  options.allow_no_indices = call.flag("allow_no_indices", allow_no_indices);
  return options;
}

Expand expand_of(std::string_view text) { return parse_expand(text); }

std::string index_expression(const Call& call) {
  std::string index = call.param("index");
  return index.empty() ? "_all" : index;
}

Object shards_header(int total, int successful) {
  Object shards;
  shards["total"] = total;
  shards["successful"] = successful;
  // Failures are always reported as 0.
  shards["failed"] = 0;
  return shards;
}

int64_t epoch_ms_from(const Value& value) {
  if (value.is_int64()) return value.as_int64();
  if (value.is_uint64()) return static_cast<int64_t>(value.as_uint64());
  // Doubles are truncated toward zero.
  if (value.is_double()) return static_cast<int64_t>(value.as_double());
  if (value.is_string()) {
    std::string text(value.as_string());
    // ISO text is tried before a plain millisecond number.
    if (auto iso = parse_iso(text)) return *iso;
    try {
      return std::stoll(text);
    } catch (const std::exception&) {
    }
  }
  throw illegal_argument(fmt::format("cannot read a date from [{}]", boost::json::serialize(value)));
}

namespace {

// A 400 for a query parameter the route does not accept, or a time value without its unit.
void check_query(const Route& route, const Call& call, const RouteMatch& match) {
  std::vector<std::string> unknown;
  // Unknown names come out in query-map order, that is sorted, and are reported together in one
  // error; time units are checked only once all names are known.
  for (const auto& [key, value] : call.query) {
    if (kCommonParams.count(key)) continue;
    if (std::find(route.params.begin(), route.params.end(), key) != route.params.end()) continue;
    unknown.push_back(key);
  }
  if (!unknown.empty()) {
    std::string list;
    for (const auto& name : unknown) list += (list.empty() ? "[" : ", [") + name + "]";
    throw illegal_argument(fmt::format("request [{}] contains unrecognized parameter{}: {}", match.path,
                                       unknown.size() > 1 ? "s" : "", list));
  }
  for (const auto& [key, value] : call.query) {
    if (kTimeParams.count(key) && !parse_time_ms(value)) {
      throw parse_exception(fmt::format(
          "failed to parse setting [{}] with value [{}] as a time value: unit is missing or unrecognized",
          key, value));
    }
  }
}

// The JSON body, for a content type that carries JSON; a 406 or a 400 otherwise.
void parse_body(Call& call, const std::string& body, const std::string& content_type) {
  // An empty body leaves call.body null.
  if (body.empty()) return;
  // Parameters after ';' such as charset are ignored; vendor types qualify only with a +json
  // suffix.
  std::string type = content_type.substr(0, content_type.find(';'));
  bool json_type = type == "application/json" || type == "application/x-ndjson" ||
                   (type.rfind("application/vnd.", 0) == 0 && type.find("+json") != std::string::npos);
  if (!json_type) {
    Object error;
    error["error"] = fmt::format("Content-Type header [{}] is not supported", content_type);
    error["status"] = 406;
    throw SimError(406, error);
  }
  boost::system::error_code ec;
  call.body = boost::json::parse(body, ec);
  if (ec) {
    throw api_error(400, "x_content_parse_exception",
                    fmt::format("[1:1] failed to parse the request body: {}", ec.message()));
  }
}

}  // namespace

// Another method on the same path is a 405; no path at all is a 400.
void Api::refuse_unrouted(const RouteMatch& match, std::string_view method, std::string_view target) const {
  std::vector<std::string> allowed;
  auto raw = path_segments(match.path);
  std::map<std::string, std::string> params;
  for (size_t r = 0; r < routes_.size(); ++r) {
    const Route& route = routes_[r];
    int literals = 0;
    // Collects each distinct method whose pattern fits the path, whatever method was asked.
    if (match_pattern(patterns_[r], raw, params, literals) &&
        std::find(allowed.begin(), allowed.end(), route.method) == allowed.end())
      allowed.push_back(route.method);
  }
  Object error;
  if (!allowed.empty()) {
    error["error"] = fmt::format("Incorrect HTTP method for uri [{}] and method [{}], allowed: [{}]",
                                 target, method, join(allowed, ", "));
    error["status"] = 405;
    throw SimError(405, error);
  }
  error["error"] = fmt::format("no handler found for uri [{}] and method [{}]", target, method);
  throw SimError(400, error);
}

Outcome Api::execute(Cluster& cluster, const RouteMatch& match, std::string_view method,
                     std::string_view target, const std::string& body,
                     const std::string& content_type, const std::string& accept) const {
  Outcome out;
  try {
    // refuse_unrouted always throws, so route is set past this line.
    if (!match.route) refuse_unrouted(match, method, target);
    const Route& route = *match.route;
    out.op = route.op;
    Call call(cluster);
    call.method = std::string(method);
    call.path = match.path;
    call.params = match.params;
    call.query = parse_query(match.query_text);
    call.accept = accept;

    // An unknown parameter is reported before a body error, and neither reaches the handler.
    check_query(route, call, match);
    parse_body(call, body, content_type);

    Value answer = route.handler(call);
    out.status = call.status;
    out.headers = call.headers;
    // A text answer from the handler takes precedence over the returned value.
    if (call.text) {
      out.body = *call.text;
      out.content_type = "text/plain; charset=UTF-8";
    } else if (!(answer.is_null() && method == "HEAD")) {
      if (call.has("filter_path") && !call.get("filter_path").empty())
        answer = apply_filter_path(answer, call.get("filter_path"));
      out.body = boost::json::serialize(answer);
    }
  } catch (const SimError& error) {
    // The operation name survives the error so the outcome still names its route.
    std::string op = out.op;
    auto headers = out.headers;
    out = render_error(error);
    out.op = op;
  }
  // HEAD never carries a body, even for an error.
  if (method == "HEAD") out.body.clear();
  // Added to success and error outcomes alike from version 7.14 on.
  if (cluster.version_at_least(7, 14)) out.headers.emplace_back("X-Ivantrel-Product", "Ivantrel");
  return out;
}

std::vector<std::string> list_of(const Value* value) {
  std::vector<std::string> out;
  if (!value) return out;
  // A string is split on commas; non-string array items are skipped and other types give an empty
  // list.
  if (value->is_string()) return split(value->as_string(), ',');
  if (value->is_array())
    for (const auto& item : value->as_array())
      if (item.is_string()) out.push_back(std::string(item.as_string()));
  return out;
}

}  // namespace sim
