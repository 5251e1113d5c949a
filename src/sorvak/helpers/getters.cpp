/*
 * Reads cluster state for the actions and filters: index and snapshot listings, repositories,
 * aliases, data tiers, node names and ids, index sizes and metadata. Listings go through
 * perform_read with a body reader that parses the answer row by row. When perform_read hands back
 * a whole document instead, the partial streamed results are discarded and the same rows are read
 * from the document. Cluster errors are rewrapped as the tool's own exceptions with the cause
 * kept, and lookups into answers go through member, so a missing key surfaces as MissingKeyError.
 */
#include "sorvak/helpers/getters.hpp"

#include "sorvak/connection/record_reader.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace sorvak {
namespace {

const Logger& log() {
  // A function-local static, so the logger is fetched once, on first use.
  static const Logger logger = get_logger("sorvak.helpers.getters");
  return logger;
}

// The member `key` of a mapping; MissingKeyError when it is not there.
const Value& member(const Value& value, std::string_view key) {
  if (const auto* object = value.if_object()) {
    if (const auto* found = object->if_contains(key)) return *found;
  }
  // A value that is not a mapping fails the same way as a mapping without the key.
  throw MissingKeyError(literal(key));
}

// Called inside the handler of `err`, which becomes the cause.
[[noreturn]] void repository_failure(std::string_view repository, const std::exception& err) {
  throw SorvakException(fmt::format("Unable to get repository {}.  Error: {} Check Ivantrel "
                                    "logs for more information.",
                                    repository, err.what()),
                        std::current_exception());
}

[[noreturn]] void snapshot_listing_failure(std::string_view repository, const std::exception& err) {
  throw FailedExecution(fmt::format("Unable to get snapshot information from repository: {}. "
                                    "Error: {}",
                                    repository, err.what()),
                        std::current_exception());
}

}  // namespace

// Each pattern starts with '-', so once appended after the search pattern it removes matching
// indices from the listing.
std::string_view system_index_exclusions() {
  // The cluster's own index families; none of them is ever ours to tend.
  return "-.security*,-.tasks*,-.async-search*,-.internal*,-.transform*,-.ml-*,-.watches*,"
         "-.geoip_databases*";
}

std::string byte_size(double num, std::string_view suffix) {
  // Divides by 1024 until the magnitude drops below 1024: 1536 gives "1.5K" plus the suffix and
  // 1023 gives "1023.0". Anything past Z is printed as Y.
  for (const char* unit : {"", "K", "M", "G", "T", "P", "E", "Z"}) {
    if (std::fabs(num) < 1024.0) return fmt::format("{:.1f}{}{}", num, unit, suffix);
    num /= 1024.0;
  }
  return fmt::format("{:.1f}Y{}", num, suffix);
}

std::string escape_dots(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // Each dot gets a backslash before it, so "a.b" becomes "a\.b", which keeps a dotted name as
    // one step of a filter path.
    if (c == '.') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

Array get_alias_actions(std::string_view old_index, std::string_view new_index,
                        const Object& aliases) {
  Array actions;
  for (const auto& entry : aliases) {
    // Two actions per alias, the remove from the old index before the add to the new one; an empty
    // mapping gives no actions.
    actions.push_back(
        Object{{"remove", Object{{"index", old_index}, {"alias", entry.key()}}}});
    actions.push_back(Object{{"add", Object{{"index", new_index}, {"alias", entry.key()}}}});
  }
  return actions;
}

std::map<std::string, bool> get_data_tiers(ClusterClient& client) {
  // All four tiers start false, and a tier turns true as soon as any node lists it. Other roles,
  // such as data_content, are ignored, and an answer without nodes leaves all four false.
  std::map<std::string, bool> tiers{
      {"data_hot", false}, {"data_warm", false}, {"data_cold", false}, {"data_frozen", false}};
  Value answer = client.nodes().info();
  const Value* nodes = find_path(answer, {"nodes"});
  if (!nodes || !nodes->is_object()) return tiers;
  for (const auto& node : nodes->get_object()) {
    const Value* roles = find_path(node.value(), {"roles"});
    if (!roles || !roles->is_array()) continue;
    for (const auto& role : roles->get_array()) {
      if (!role.is_string()) continue;
      auto tier = tiers.find(std::string(role.get_string()));
      if (tier != tiers.end()) tier->second = true;
    }
  }
  return tiers;
}

std::vector<std::string> get_indices(ClusterClient& client, std::string_view search_pattern,
                                     bool include_hidden) {
  return list_indices(client, search_pattern, include_hidden).names;
}

IndexListing list_indices(ClusterClient& client, std::string_view search_pattern,
                          bool include_hidden) {
  // Hidden indices are matched only when asked for.
  std::string expand = include_hidden ? "open,closed,hidden" : "open,closed";
  log()->debug("expand = {}", expand);
  IndexListing listing;
  try {
    // The listing of a large cluster is read row by row into the names and their states; a
    // listing of another shape is read as a document, and fails as one.
    static const RecordShape kRows{
        {}, true, {RecordField{{"index"}, false}, RecordField{{"status"}, false}}};
    const auto keep = [&](std::string name, const Value* status) {
      listing.names.push_back(std::move(name));
      const std::string state = status ? to_text(*status) : std::string();
      // Status "close" marks the index closed. Any status other than "open" or "close", including
      // a missing one read as empty text, clears all_states.
      if (state == "close")
        listing.closed.push_back(listing.names.back());
      else if (state != "open")
        listing.all_states = false;
    };
    const auto read = [&](std::string_view body) {
      // Reset first so nothing from an earlier attempt stays in the listing.
      listing = IndexListing{};
      return read_records(body, kRows, [&](const RecordRead& row) {
        if (!row.fields[0]) return false;
        keep(to_text(*row.fields[0]), row.fields[1] ? &*row.fields[1] : nullptr);
        return true;
      });
    };
    // The exclusions follow the search pattern in one index expression, and h limits the columns
    // to name and status, the two fields kRows picks.
    std::optional<Value> answer = client.perform_read(
        "cat.indices",
        {
            {"index", fmt::format("{},{}", search_pattern, system_index_exclusions())},
            {"expand_wildcards", expand},
            {"h", "index,status"},
            {"format", "json"},
        },
        read);
    // A present answer means the body was read as a document, so the listing restarts from it; a
    // row without index throws MissingKeyError through member.
    if (answer) {
      listing = IndexListing{};
      if (!answer->is_array()) throw MissingKeyError("the index listing is not a sequence of rows");
      const auto& rows = answer->get_array();
      listing.names.reserve(rows.size());
      for (const auto& row : rows) {
        const Value* status = row.is_object() ? row.get_object().if_contains("status") : nullptr;
        keep(to_text(member(row, "index")), status);
      }
    }
  } catch (const std::exception& err) {
    // Every failure, including a malformed listing, leaves as FailedExecution with the original as
    // its cause.
    throw FailedExecution(std::string("Failed to get indices. Error: ") + err.what(),
                          std::current_exception());
  }
  if (log()->should_log(spdlog::level::debug))
    log()->debug("All indices: {}", literal(listing.names));
  return listing;
}

Object get_repository(ClusterClient& client, std::string_view repository) {
  Object args;
  // Without a name the cluster answers with every repository.
  if (!repository.empty()) args["name"] = repository;
  try {
    Value answer = client.snapshot().get_repository(args);
    // An answer that is not a mapping counts as no repositories.
    return answer.is_object() ? answer.get_object() : Object{};
  } catch (const ClusterTransportError& err) {
    // Only transport and not-found errors are rewrapped; any other exception passes through
    // unchanged.
    repository_failure(repository, err);
  } catch (const ClusterNotFoundError& err) {
    repository_failure(repository, err);
  }
}

namespace {

// What is kept of a snapshot record: what the snapshot list and its actions read. The rest
// (shards, failures, metadata, timings) would be most of a listing of many snapshots.
RecordField snapshot_field(const char* key) { return RecordField{{key}, false}; }
// Records are read under snapshots, and the two cursor keys, next and remaining, come back in that
// order for paging.
const RecordShape kSnapshotShape{{"snapshots"},
                                 true,
                                 {snapshot_field("snapshot"), snapshot_field("state"),
                                  snapshot_field("start_time_in_millis"),
                                  snapshot_field("indices")},
                                 {"next", "remaining"}};

// The record the list keeps of one snapshot: its kept fields, or null for a record that is not
// a mapping (it still counts as listed).
Value kept_record(bool is_mapping, std::vector<std::optional<Value>>& fields) {
  // Returning null instead of skipping keeps the record count equal to the number of records the
  // cluster sent.
  if (!is_mapping) return Value(nullptr);
  Object record;
  for (size_t i = 0; i < fields.size(); ++i)
    if (fields[i]) record.emplace(kSnapshotShape.fields[i].keys[0], std::move(*fields[i]));
  return Value(std::move(record));
}

void keep_records(const Value& records, Array& snapshots) {
  for (const auto& record : records.get_array()) {
    std::vector<std::optional<Value>> fields = pick_fields(record, kSnapshotShape);
    snapshots.push_back(kept_record(record.is_object(), fields));
  }
}

// Appends the snapshot records of one answer read as a whole document, in either of the
// cluster's shapes.
void collect_snapshots(const Value& answer, Array& snapshots) {
  // The multi-response shape: any response carrying error fails the whole listing, and a response
  // whose snapshots is not a sequence adds nothing.
  if (const Value* responses = find_path(answer, {"responses"}); responses && responses->is_array()) {
    for (const auto& response : responses->get_array()) {
      if (const Value* error = find_path(response, {"error"}))
        throw FailedExecution(fmt::format("Snapshot listing failed: {}", literal(*error)));
      const Value& records = member(response, "snapshots");
      if (records.is_array()) keep_records(records, snapshots);
    }
    return;
  }
  const Value& records = member(answer, "snapshots");
  // The single-response shape, in contrast, requires a sequence.
  if (!records.is_array()) throw MissingKeyError(literal(std::string_view("snapshots")));
  keep_records(records, snapshots);
}

// The cursor of the next page, when the cluster says more snapshots remain.
std::optional<std::string> next_page(const Value* next, const Value* remaining) {
  if (!next || !next->is_string() || next->get_string().empty()) return std::nullopt;
  // Only a whole-number zero for remaining stops paging; a missing or non-integer count leaves the
  // decision to next. Example: next "abc" with remaining 3 gives "abc".
  if (remaining && remaining->is_int64() && remaining->get_int64() == 0) return std::nullopt;
  return std::string(next->get_string());
}

// Reads one page of the listing into `snapshots` and gives the cursor of the next. The page is
// read record by record as it is parsed; an answer of another shape is read whole.
std::optional<std::string> read_snapshot_page(ClusterClient& client, const Object& args,
                                              Array& snapshots) {
  // Records the size so this page's streamed records can be dropped if the answer comes back
  // whole.
  const size_t before = snapshots.size();
  std::vector<std::optional<Value>> cursor;
  const ClusterClient::BodyReader read = [&](std::string_view body) {
    return read_records(
        body, kSnapshotShape,
        [&](const RecordRead& record) {
          snapshots.push_back(kept_record(record.is_mapping, record.fields));
          return true;
        },
        &cursor);
  };
  std::optional<Value> whole = client.perform_read("snapshot.get", args, read);
  // Streamed: cursor holds the values of next and remaining, in the shape's order.
  if (!whole) return next_page(cursor[0] ? &*cursor[0] : nullptr, cursor[1] ? &*cursor[1] : nullptr);
  // Whole: what the reader appended is dropped before the document is read, so no record is listed
  // twice.
  snapshots.erase(snapshots.begin() + static_cast<std::ptrdiff_t>(before), snapshots.end());
  collect_snapshots(*whole, snapshots);
  return next_page(find_path(*whole, {"next"}), find_path(*whole, {"remaining"}));
}

}  // namespace

Array get_snapshot_data(ClusterClient& client, std::string_view repository) {
  // Checked before any request is made.
  if (repository.empty()) throw MissingArgument("No value for \"repository\" provided");
  Array snapshots;
  try {
    Object args{{"repository", repository}, {"snapshot", "*"}};
    // A cluster that answers in pages names the next one; follow them all, so that no
    // snapshot goes missing from the list. A cursor met twice ends the walk.
    std::vector<std::string> cursors;
    while (true) {
      auto cursor = read_snapshot_page(client, args, snapshots);
      // Example: pages returning cursors a, b, then a again stop after the third page, and that
      // page's snapshots are still kept.
      if (!cursor || std::find(cursors.begin(), cursors.end(), *cursor) != cursors.end()) break;
      cursors.push_back(*cursor);
      // The cursor goes back to the cluster as after, asking for the page that follows it.
      args["after"] = *cursor;
    }
  } catch (const ClusterTransportError& err) {
    snapshot_listing_failure(repository, err);
  } catch (const ClusterNotFoundError& err) {
    snapshot_listing_failure(repository, err);
  }
  return snapshots;
}

std::string get_tier_preference(ClusterClient& client, std::string_view target_tier) {
  static const std::array<std::string_view, 5> ranked{"data_content", "data_hot", "data_warm",
                                                      "data_cold", "data_frozen"};
  // The rank is the position in ranked, data_content being 0 and data_frozen 4.
  auto target = std::find(ranked.begin(), ranked.end(), target_tier);
  if (target == ranked.end())
    throw InvalidValueError(fmt::format("Invalid target tier: {}. Must be one of {}", target_tier,
                                        literal(std::vector<std::string>(ranked.begin(),
                                                                         ranked.end()))));
  auto target_rank = target - ranked.begin();
  auto tiers = get_data_tiers(client);
  // Frozen data is pinned to the frozen tier alone when the cluster has it.
  if (target_tier == "data_frozen" && tiers["data_frozen"]) return "data_frozen";

  std::string preference;
  // Walks from the target down to data_hot, listing each present tier, colder first; data_content
  // at rank 0 is never added. Example: target data_cold with hot and cold nodes gives
  // "data_cold,data_hot".
  for (auto rank = target_rank; rank >= 1; --rank) {
    std::string tier(ranked[rank]);
    if (!tiers[tier]) continue;
    if (!preference.empty()) preference.push_back(',');
    preference += tier;
  }
  // With no matching tier, and always for a target of data_content, the answer is data_content.
  return preference.empty() ? "data_content" : preference;
}

std::optional<std::string> get_write_index(ClusterClient& client, std::string_view alias) {
  Value answer;
  try {
    answer = client.indices().get_alias({{"index", alias}});
  } catch (const std::exception&) {
    // Any failure of the request, whatever its cause, is reported as the alias not being found.
    throw SorvakException(fmt::format("Alias {} not found", alias), std::current_exception());
  }
  if (!answer.is_object() || answer.get_object().empty()) return std::nullopt;
  const Object& indices = answer.get_object();
  // When only one index is behind the alias, it is the write index whatever is_write_index says.
  if (indices.size() == 1) return std::string(indices.begin()->key());

  std::optional<std::string> write_index;
  for (const auto& entry : indices) {
    const Value* flag = find_path(entry.value(), {"aliases", alias, "is_write_index"});
    // With several indices, each must carry is_write_index. The last one set true wins, and none
    // set true gives nullopt.
    if (!flag)
      throw FailedExecution("Invalid alias: is_write_index not found in 1 to many alias");
    if (flag->is_bool() && flag->get_bool()) write_index = std::string(entry.key());
  }
  return write_index;
}

int64_t index_size(ClusterClient& client, std::string_view index, std::string_view kind) {
  // filter_path trims the answer to the one size, with the index name's dots escaped so they are
  // not read as path separators.
  Value answer = client.indices().stats(
      {{"index", index},
       {"filter_path",
        fmt::format("indices.{}.{}.store.size_in_bytes", escape_dots(index), kind)}});
  const Value& size =
      member(member(member(member(member(answer, "indices"), index), kind), "store"),
             "size_in_bytes");
  // A size past the 64-bit range is held at its largest value rather than wrapped negative
  // (or, for a number with a fraction, cast with undefined result).
  constexpr int64_t largest = std::numeric_limits<int64_t>::max();
  if (size.is_int64()) return size.get_int64();
  if (size.is_uint64())
    return size.get_uint64() > static_cast<uint64_t>(largest) ? largest
                                                               : static_cast<int64_t>(size.get_uint64());
  if (size.is_double() && !std::isnan(size.get_double())) {
    const double bytes = size.get_double();
    if (bytes >= 9223372036854775808.0) return largest;
    if (bytes < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    // Within range, a fractional size is truncated toward zero.
    return static_cast<int64_t>(bytes);
  }
  // NaN, text or any other kind is treated as a missing size.
  throw MissingKeyError(literal(std::string_view("size_in_bytes")));
}

Object meta_getter(ClusterClient& client, std::string_view index, std::string_view kind) {
  // The kind is checked outside the try, so this error is not logged below.
  if (kind != "settings" && kind != "alias")
    throw ConfigurationError(fmt::format(
        "Invalid kind of index metadata: \"{}\". Must be \"settings\" or \"alias\"", kind));
  try {
    if (kind == "settings") {
      Value answer = client.indices().get_settings({{"index", index}});
      // Settings are read from answer[index].settings.index and aliases from
      // answer[index].aliases; a non-mapping at that place gives an empty mapping.
      const Value& settings = member(member(member(answer, index), "settings"), "index");
      return settings.is_object() ? settings.get_object() : Object{};
    }
    Value answer = client.indices().get_alias({{"index", index}});
    const Value& aliases = member(member(answer, index), "aliases");
    return aliases.is_object() ? aliases.get_object() : Object{};
  } catch (const ClusterNotFoundError&) {
    // Every handler logs and rethrows, so the caller always sees the failure.
    log()->error("Index {} was not found!", index);
    throw;
  } catch (const MissingKeyError& err) {
    log()->error("Key not found: {}", err.what());
    throw;
  } catch (const std::exception& err) {
    // An empty mapping would read as "no aliases" or "no settings" to the caller, who would
    // then act on metadata it never saw.
    log()->error("Exception encountered: {}", err.what());
    throw;
  }
}

std::optional<std::string> name_to_node_id(ClusterClient& client, std::string_view name) {
  Value answer = client.nodes().info({{"filter_path", "nodes"}});
  if (const Value* nodes = find_path(answer, {"nodes"}); nodes && nodes->is_object()) {
    for (const auto& node : nodes->get_object()) {
      // Walks every node and returns the id of the first whose name matches exactly.
      const Value* node_name = find_path(node.value(), {"name"});
      if (node_name && node_name->is_string() && node_name->get_string() == name) {
        log()->debug("Found node_id \"{}\" for name \"{}\".", std::string_view(node.key()), name);
        return std::string(node.key());
      }
    }
  }
  log()->error("No node_id found matching name: \"{}\"", name);
  return std::nullopt;
}

std::optional<std::string> node_id_to_name(ClusterClient& client, std::string_view node_id) {
  // filter_path narrows the answer to this node's name.
  Value answer = client.nodes().info({{"filter_path", fmt::format("nodes.{}.name", node_id)}});
  std::optional<std::string> name;
  if (const Value* found = find_path(answer, {"nodes", node_id, "name"}))
    name = to_text(*found);
  else
    log()->error("No node_id found matching: \"{}\"", node_id);
  // An unknown id is logged as an error and then again at debug as None.
  log()->debug("Name associated with node_id \"{}\": {}", node_id, name ? *name : "None");
  return name;
}

std::vector<std::string> node_roles(ClusterClient& client, std::string_view node_id) {
  Value answer = client.nodes().info({{"filter_path", fmt::format("nodes.{}.roles", node_id)}});
  // A missing node or roles key throws MissingKeyError; roles that are not a sequence give an
  // empty list.
  const Value& roles = member(member(member(answer, "nodes"), node_id), "roles");
  std::vector<std::string> names;
  if (roles.is_array())
    for (const auto& role : roles.get_array()) names.push_back(to_text(role));
  return names;
}

}  // namespace sorvak
