#include "sorvak/connection/operations.hpp"

#include "sorvak/connection/request_options.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace sorvak {
namespace {

using Names = std::vector<std::string_view>;
using NamePairs = std::vector<std::pair<std::string_view, std::string_view>>;

// One operation of the cluster's REST API.
struct OperationDef {
  std::string_view name;
  std::string_view method;
  // Path templates, {part} naming an argument. The one whose parts are exactly the
  // arguments given is taken, so list the longer forms first.
  Names paths;
  // Arguments that become members of the JSON body (beside the argument `body` itself).
  Names body_fields = {};
  // An argument that, like `body`, is the whole body.
  std::string_view whole_body = {};
  // Argument names callers use for a path part of another name (caller name, part name).
  NamePairs renames = {};
  // Query parameters always sent, whatever the caller passed under the same name.
  NamePairs fixed_query = {};
  // Path parts that must name concrete things: a wildcard or _all there would reach far
  // more than any caller means to remove.
  Names concrete = {};
  bool preview = false;
  // Whether the request may be sent again when its answer was lost. Reads always may. A change
  // may when a second sending leaves the cluster as one would (deleting named things, setting
  // settings, closing, opening, flushing, merging); a change that makes something new
  // (an index, a rollover, a snapshot, a restore, a task, a mount, an alias update) may not.
  bool resend = false;
};

const std::vector<OperationDef>& operation_table() {
  static const std::vector<OperationDef> table = {
      {.name = "info", .method = "GET", .paths = {"/"}},
      {.name = "cat.indices",
       .method = "GET",
       .paths = {"/_cat/indices/{index}", "/_cat/indices"},
       // The cat family answers with a text table unless asked for JSON.
       .fixed_query = {{"format", "json"}}},
      {.name = "cluster.health",
       .method = "GET",
       .paths = {"/_cluster/health/{index}", "/_cluster/health"}},
      // No path names an index without a metric; for an index alone the routing table is
      // what every caller reads.
      {.name = "cluster.state",
       .method = "GET",
       .paths = {"/_cluster/state/{metric}/{index}", "/_cluster/state/routing_table/{index}",
                 "/_cluster/state/{metric}", "/_cluster/state"}},
      {.name = "cluster.get_settings", .method = "GET", .paths = {"/_cluster/settings"}},
      {.name = "cluster.put_settings",
       .method = "PUT",
       .paths = {"/_cluster/settings"},
       .body_fields = {"persistent", "transient"},
       .resend = true},
      {.name = "indices.close", .method = "POST", .paths = {"/{index}/_close"}, .resend = true},
      {.name = "indices.create",
       .method = "PUT",
       .paths = {"/{index}"},
       .body_fields = {"aliases", "mappings", "settings"}},
      {.name = "indices.delete",
       .method = "DELETE",
       .paths = {"/{index}"},
       .concrete = {"index"},
       .resend = true},
      {.name = "indices.delete_alias",
       .method = "DELETE",
       .paths = {"/{index}/_alias/{name}"},
       .resend = true},
      {.name = "indices.exists", .method = "HEAD", .paths = {"/{index}"}},
      {.name = "indices.exists_alias",
       .method = "HEAD",
       .paths = {"/{index}/_alias/{name}", "/_alias/{name}"}},
      {.name = "indices.flush", .method = "POST", .paths = {"/{index}/_flush"}, .resend = true},
      {.name = "indices.forcemerge",
       .method = "POST",
       .paths = {"/{index}/_forcemerge"},
       .resend = true},
      {.name = "indices.get", .method = "GET", .paths = {"/{index}"}},
      {.name = "indices.get_alias",
       .method = "GET",
       .paths = {"/{index}/_alias/{name}", "/{index}/_alias", "/_alias/{name}", "/_alias"}},
      {.name = "indices.get_data_stream",
       .method = "GET",
       .paths = {"/_data_stream/{name}", "/_data_stream"}},
      {.name = "indices.get_settings",
       .method = "GET",
       .paths = {"/{index}/_settings/{name}", "/{index}/_settings", "/_settings/{name}",
                 "/_settings"}},
      {.name = "indices.open", .method = "POST", .paths = {"/{index}/_open"}, .resend = true},
      {.name = "indices.put_settings",
       .method = "PUT",
       .paths = {"/{index}/_settings"},
       .whole_body = "settings",
       .resend = true},
      {.name = "indices.recovery", .method = "GET", .paths = {"/{index}/_recovery", "/_recovery"}},
      {.name = "indices.rollover",
       .method = "POST",
       .paths = {"/{alias}/_rollover/{new_index}", "/{alias}/_rollover"},
       .body_fields = {"conditions", "settings", "mappings", "aliases"}},
      {.name = "indices.segments", .method = "GET", .paths = {"/{index}/_segments", "/_segments"}},
      {.name = "indices.shrink",
       .method = "POST",
       .paths = {"/{index}/_shrink/{target}"},
       .body_fields = {"settings", "aliases"}},
      {.name = "indices.stats",
       .method = "GET",
       .paths = {"/{index}/_stats/{metric}", "/{index}/_stats", "/_stats/{metric}", "/_stats"}},
      {.name = "indices.update_aliases",
       .method = "POST",
       .paths = {"/_aliases"},
       .body_fields = {"actions"}},
      // A lone path value after /_nodes would be read as metrics or as node ids depending
      // on the words in it; spelling out _all keeps a metric a metric.
      {.name = "nodes.info",
       .method = "GET",
       .paths = {"/_nodes/{node_id}/{metric}", "/_nodes/{node_id}", "/_nodes/_all/{metric}",
                 "/_nodes"}},
      {.name = "nodes.stats",
       .method = "GET",
       .paths = {"/_nodes/{node_id}/stats/{metric}", "/_nodes/{node_id}/stats",
                 "/_nodes/stats/{metric}", "/_nodes/stats"}},
      {.name = "snapshot.create",
       .method = "PUT",
       .paths = {"/_snapshot/{repository}/{snapshot}"},
       .body_fields = {"indices", "ignore_unavailable", "include_global_state", "partial",
                       "metadata", "feature_states"}},
      {.name = "snapshot.create_repository",
       .method = "PUT",
       .paths = {"/_snapshot/{repository}"},
       .body_fields = {"type", "settings"},
       .renames = {{"name", "repository"}},
       .resend = true},
      {.name = "snapshot.delete",
       .method = "DELETE",
       .paths = {"/_snapshot/{repository}/{snapshot}"},
       .concrete = {"snapshot"},
       .resend = true},
      {.name = "snapshot.delete_repository",
       .method = "DELETE",
       .paths = {"/_snapshot/{repository}"},
       .renames = {{"name", "repository"}},
       .resend = true},
      {.name = "snapshot.get", .method = "GET", .paths = {"/_snapshot/{repository}/{snapshot}"}},
      {.name = "snapshot.get_repository",
       .method = "GET",
       .paths = {"/_snapshot/{repository}", "/_snapshot"},
       .renames = {{"name", "repository"}}},
      {.name = "snapshot.restore",
       .method = "POST",
       .paths = {"/_snapshot/{repository}/{snapshot}/_restore"},
       .body_fields = {"indices", "ignore_unavailable", "include_aliases", "include_global_state",
                       "index_settings", "ignore_index_settings", "partial", "rename_pattern",
                       "rename_replacement", "feature_states"}},
      {.name = "snapshot.status",
       .method = "GET",
       .paths = {"/_snapshot/{repository}/{snapshot}/_status", "/_snapshot/{repository}/_status",
                 "/_snapshot/_status"}},
      // Changes nothing: every node only checks that it can write to the repository.
      {.name = "snapshot.verify_repository",
       .method = "POST",
       .paths = {"/_snapshot/{repository}/_verify"},
       .renames = {{"name", "repository"}},
       .resend = true},
      {.name = "tasks.get", .method = "GET", .paths = {"/_tasks/{task_id}"}, .preview = true},
      {.name = "tasks.list", .method = "GET", .paths = {"/_tasks"}},
      {.name = "searchable_snapshots.mount",
       .method = "POST",
       .paths = {"/_snapshot/{repository}/{snapshot}/_mount"},
       .body_fields = {"index", "renamed_index", "index_settings", "ignore_index_settings"}},
      {.name = "reindex",
       .method = "POST",
       .paths = {"/_reindex"},
       .body_fields = {"source", "dest", "conflicts", "max_docs", "size", "_source", "script"}},
      {.name = "search",
       .method = "POST",
       .paths = {"/{index}/_search", "/_search"},
       .body_fields = {"query", "aggs", "aggregations", "size", "from", "sort", "_source",
                       "track_total_hits", "post_filter", "search_after", "fields"},
       .resend = true},
  };
  return table;
}

const OperationDef& find_operation(std::string_view name) {
  for (const auto& op : operation_table())
    if (op.name == name) return op;
  throw InvalidValueError(fmt::format("Unknown cluster operation: {}", name));
}

bool may_resend(const OperationDef& op) {
  return op.method == "GET" || op.method == "HEAD" || op.resend;
}

bool contains(const Names& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The {part} names of one path template, in order.
Names template_parts(std::string_view path) {
  Names parts;
  for (size_t open = path.find('{'); open != std::string_view::npos;
       open = path.find('{', open + 1)) {
    const size_t close = path.find('}', open);
    parts.push_back(path.substr(open + 1, close - open - 1));
  }
  return parts;
}

std::string scalar_text(const Value& value, std::string_view argument) {
  switch (value.kind()) {
    case json::kind::string: return std::string(value.get_string());
    case json::kind::bool_: return value.get_bool() ? "true" : "false";
    case json::kind::int64: return std::to_string(value.get_int64());
    case json::kind::uint64: return std::to_string(value.get_uint64());
    case json::kind::double_: return fmt::format("{}", value.get_double());
    case json::kind::null: return {};
    default:
      throw InvalidValueError(
          fmt::format("The argument \"{}\" cannot be sent as text: {}", argument, literal(value)));
  }
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '*';
}

void percent_encode(std::string& out, unsigned char c) {
  static constexpr char hex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(hex[c >> 4]);
  out.push_back(hex[c & 0x0F]);
}

void encode_item(std::string& out, std::string_view item) {
  // "." and ".." as path segments would be folded away by URL normalisation and move the
  // request to another endpoint ("/../_close" closes everything); encoded they stay names.
  const bool only_dots = !item.empty() && item.find_first_not_of('.') == std::string_view::npos;
  for (char ch : item) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) && !only_dots)
      out.push_back(ch);
    else
      percent_encode(out, c);
  }
}

// True when a path argument names nothing: an empty text or an empty sequence.
bool names_nothing(const Value& value) {
  return (value.is_string() && value.get_string().empty()) ||
         (value.is_array() && value.get_array().empty());
}

bool name_concrete(std::string_view name) {
  return name.find('*') == std::string_view::npos && name != "_all";
}

bool names_concrete(const Value& names) {
  if (names.is_array()) {
    for (const auto& item : names.get_array())
      if (item.is_string() && !names_concrete(item)) return false;
    return true;
  }
  if (!names.is_string()) return true;
  const std::string_view all(names.get_string());
  size_t start = 0;
  while (true) {
    const size_t comma = all.find(',', start);
    if (!name_concrete(all.substr(start, comma == all.npos ? all.npos : comma - start)))
      return false;
    if (comma == all.npos) return true;
    start = comma + 1;
  }
}

std::string query_value(const Value& value, std::string_view argument) {
  if (value.is_object())
    throw InvalidValueError(
        fmt::format("The argument \"{}\" cannot be sent as a query parameter: {}", argument,
                    literal(value)));
  if (!value.is_array()) return scalar_text(value, argument);
  std::string joined;
  for (const auto& item : value.get_array()) {
    if (!joined.empty()) joined.push_back(',');
    joined += scalar_text(item, argument);
  }
  return joined;
}

void append_query(std::string& query, std::string_view key, std::string_view value) {
  if (!query.empty()) query.push_back('&');
  query += encode_query_component(key);
  query.push_back('=');
  query += encode_query_component(value);
}

}  // namespace

bool may_resend(std::string_view operation) { return may_resend(find_operation(operation)); }

std::string encode_path_part(const Value& value) {
  std::string out;
  if (value.is_array()) {
    bool first = true;
    for (const auto& item : value.get_array()) {
      if (!first) out.push_back(',');
      first = false;
      if (item.is_string()) {
        // A comma inside an item separates names anyway; keep it a separator.
        out += encode_path_part(item);
      } else {
        encode_item(out, scalar_text(item, "path"));
      }
    }
    return out;
  }
  const std::string text = scalar_text(value, "path");
  const std::string_view all(text);
  size_t start = 0;
  while (true) {
    const size_t comma = all.find(',', start);
    encode_item(out, all.substr(start, comma == std::string_view::npos ? all.npos : comma - start));
    if (comma == std::string_view::npos) break;
    out.push_back(',');
    start = comma + 1;
  }
  return out;
}

std::string encode_query_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == ',')
      out.push_back(ch);
    else
      percent_encode(out, c);
  }
  return out;
}

namespace {

// A call's arguments as the operation's paths see them: renamed where the operation renames,
// and which of them fill a {part} of a path.
class PathArguments {
 public:
  PathArguments(const OperationDef& op, const Object& args) : op_(op), args_(args) {
    for (auto path : op.paths)
      for (auto part : template_parts(path))
        if (!contains(path_names_, part)) path_names_.push_back(part);
    for (const auto& kv : args) {
      const std::string_view key = renamed(kv.key());
      if (!contains(path_names_, key)) continue;
      if (kv.value().is_null() || names_nothing(kv.value())) continue;
      given_parts_.emplace_back(key, &kv.value());
    }
  }

  // The argument's name as the paths use it.
  std::string_view renamed(std::string_view key) const {
    for (const auto& [from, to] : op_.renames)
      if (key == from && !args_.contains(to)) return to;
    return key;
  }

  bool fills_a_path(std::string_view key) const { return contains(path_names_, renamed(key)); }

  const Value* given(std::string_view part) const {
    for (const auto& [name, value] : given_parts_)
      if (name == part) return value;
    return nullptr;
  }

  // The one path whose parts are exactly the ones given; fails naming what the fullest path
  // would still need, which is what the caller left out.
  std::string_view chosen_path() const {
    for (auto path : op_.paths) {
      const Names parts = template_parts(path);
      const bool all_present =
          std::all_of(parts.begin(), parts.end(), [&](auto p) { return given(p) != nullptr; });
      if (all_present && parts.size() == given_parts_.size()) return path;
    }
    std::string missing;
    for (auto part : template_parts(op_.paths.front())) {
      if (given(part)) continue;
      if (!missing.empty()) missing += ", ";
      missing += fmt::format("\"{}\"", part);
    }
    throw InvalidValueError(fmt::format("Empty value passed for a required argument {} of {}",
                                        missing.empty() ? "(path)" : missing, op_.name));
  }

  // A changing operation never goes to a wildcard or _all.
  void refuse_wildcards() const {
    for (auto part : op_.concrete)
      if (const Value* names = given(part); names && !names_concrete(*names))
        throw InvalidValueError(fmt::format("Refusing {} of a wildcard or _all: {}", op_.name,
                                            literal(*names)));
  }

  std::string filled(std::string_view path) const {
    std::string out;
    for (size_t i = 0; i < path.size();) {
      if (path[i] != '{') {
        out.push_back(path[i++]);
        continue;
      }
      const size_t close = path.find('}', i);
      out += encode_path_part(*given(path.substr(i + 1, close - i - 1)));
      i = close + 1;
    }
    return out;
  }

 private:
  const OperationDef& op_;
  const Object& args_;
  Names path_names_;
  std::vector<std::pair<std::string_view, const Value*>> given_parts_;
};

// The body: the `body` argument (or the operation's whole-body argument), with its body fields.
std::optional<Value> request_body(const OperationDef& op, const Object& args) {
  std::optional<Value> body;
  if (auto it = args.find("body"); it != args.end() && !it->value().is_null()) {
    body = it->value();
  } else if (!op.whole_body.empty()) {
    if (auto w = args.find(op.whole_body); w != args.end() && !w->value().is_null())
      body = w->value();
  }
  for (auto field : op.body_fields) {
    auto it = args.find(field);
    if (it == args.end() || it->value().is_null()) continue;
    if (!body) body = Object{};
    if (!body->is_object())
      throw InvalidValueError(fmt::format(
          "The body of {} is not a mapping, so \"{}\" cannot be added to it", op.name, field));
    body->get_object()[field] = it->value();
  }
  return body;
}

// Every other argument is a query parameter; the operation's fixed ones come last.
std::string request_query(const OperationDef& op, const Object& args,
                          const PathArguments& paths) {
  auto fixed = [&](std::string_view key) {
    return std::any_of(op.fixed_query.begin(), op.fixed_query.end(),
                       [&](const auto& kv) { return kv.first == key; });
  };
  std::string query;
  for (const auto& kv : args) {
    const std::string_view key = kv.key();
    if (kv.value().is_null() || key == "body" || key == op.whole_body || key == kCallerRetries ||
        contains(op.body_fields, key) || paths.fills_a_path(key) || fixed(key))
      continue;
    append_query(query, key, query_value(kv.value(), key));
  }
  for (const auto& [key, value] : op.fixed_query) append_query(query, key, value);
  return query;
}

}  // namespace

HttpRequest build_request(std::string_view operation, const Object& args) {
  const OperationDef& op = find_operation(operation);
  const PathArguments paths(op, args);
  const std::string_view chosen = paths.chosen_path();
  paths.refuse_wildcards();

  HttpRequest request;
  request.operation = std::string(op.name);
  request.method = std::string(op.method);
  request.preview = op.preview;
  request.resendable = may_resend(op);
  request.path = paths.filled(chosen);
  if (auto body = request_body(op, args)) request.body = json::serialize(*body);
  request.query = request_query(op, args, paths);
  return request;
}

}  // namespace sorvak
