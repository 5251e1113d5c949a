// Operations that make a new index out of an existing one: rollover (of an alias or a data
// stream) and shrink. The other index operations live in ops_indices.cpp.
#include "ops_indices.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

// ---- rollover ------------------------------------------------------------------------------

std::string next_rollover_name(const Index& old_index, int64_t now) {
  // A date-math provided name keeps its expression: <logs-{now/d}-000001> -> <logs-{now/d}-000002>.
  std::string source = is_date_math(old_index.provided_name) ? old_index.provided_name : old_index.name;
  // After the date-math choice above, the source is either an expression in angle brackets or a
  // concrete name; the brackets are stripped before the counter is parsed.
  bool math = is_date_math(source);
  std::string body = math ? source.substr(1, source.size() - 2) : source;
  // Scans back over the trailing digits; [start, end) ends up as the counter.
  size_t end = body.size();
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(body[start - 1]))) --start;
  // The name needs trailing digits, something before them and a '-' right before them.
  // "logs-000001" passes; "logs", "000001" and "logs_1" fail.
  if (start == end || start == 0 || body[start - 1] != '-') {
    throw illegal_argument(fmt::format("index name [{}] does not match pattern '^.*-\\d+$'", old_index.name));
  }
  // The counter is incremented and zero-padded to at least six digits: "logs-1" becomes
  // "logs-000002" and "logs-999999" becomes "logs-1000000".
  int64_t counter = std::stoll(body.substr(start)) + 1;
  std::string next = body.substr(0, start) + fmt::format("{:06}", counter);
  // An expression is rendered at now, so the name returned is always concrete.
  return math ? render_date_math("<" + next + ">", now) : next;
}

// Conditions the cluster's version knows (per-shard sizes predate the oldest supported version,
// per-shard document counts came with 8.2, minimums with 8.4); minimums only gate a rollover,
// so they need a maximum beside them.
void check_rollover_conditions(const Cluster& cluster, const Value& conditions) {
  // Absent conditions are valid. Only names are checked here; values are parsed in
  // evaluate_conditions.
  if (!conditions.is_object()) return;
  bool has_min = false, has_max = false;
  for (const auto& [key, value] : conditions.as_object()) {
    std::string name(key);
    // max_primary_shard_docs needs version 8.2, and every min_ name needs 8.4. Other names pass
    // here, though evaluate_conditions may still refuse them.
    bool is_min = name.rfind("min_", 0) == 0;
    bool known = name == "max_primary_shard_docs" ? cluster.version_at_least(8, 2)
                 : is_min                         ? cluster.version_at_least(8, 4)
                                                  : true;
    if (!known) throw parse_exception(fmt::format("[conditions] unknown field [{}]", name));
    has_min = has_min || is_min;
    has_max = has_max || name.rfind("max_", 0) == 0;
  }
  // {"min_docs":1} alone is refused; adding "max_age":"1d" makes it valid.
  if (has_min && !has_max)
    throw validation_failed("at least one max_* rollover condition must be set when using min_* conditions");
}

// Each condition against the index being rolled over; the answer's `conditions` and whether
// they call for a rollover (no maximum, or any maximum met, and every minimum met).
std::pair<Object, bool> evaluate_conditions(const Value& conditions, const Index& old_index, int64_t now) {
  Object results;
  bool any_max = false, max_met = false, min_ok = true;
  if (conditions.is_object()) {
    // The per-shard measures are averages, not true maxima: 300 primary bytes over 3 shards gives
    // 100. An index with no shards uses the whole total.
    int64_t largest_shard = old_index.shards > 0 ? old_index.pri_bytes / old_index.shards : old_index.pri_bytes;
    int64_t largest_shard_docs = old_index.shards > 0 ? old_index.docs / old_index.shards : old_index.docs;
    for (const auto& [key, value] : conditions.as_object()) {
      std::string name(key);
      // Non-string values are serialized JSON text, so 1000 and "1000" parse alike.
      std::string text = value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
      bool is_min = name.rfind("min_", 0) == 0;
      // A name with neither prefix gets an empty measure and is refused below.
      std::string measure = is_min ? name.substr(4) : name.rfind("max_", 0) == 0 ? name.substr(4) : "";
      bool met;
      std::string rendered;
      if (measure == "age") {
        // The parsed time is re-rendered, so the answer's key shows the normalized form rather
        // than the request's text.
        auto ms = parse_time_ms(text);
        if (!ms) throw parse_exception(fmt::format("failed to parse setting [{}] with value [{}] as a time value: unit is missing or unrecognized", name, text));
        rendered = format_time(*ms);
        // Age is measured from the index's creation time, not from its last rollover.
        int64_t age = now - old_index.created_ms;
        met = is_min ? age >= *ms : age >= *ms;
      } else if (measure == "docs" || measure == "primary_shard_docs") {
        int64_t limit = std::atoll(text.c_str());
        rendered = std::to_string(limit);
        int64_t have = measure == "docs" ? old_index.docs : largest_shard_docs;
        met = have >= limit;
      } else if (measure == "size" || measure == "primary_shard_size") {
        auto bytes = parse_bytes(text);
        if (!bytes) throw parse_exception(fmt::format("failed to parse setting [{}] with value [{}] as a size in bytes", name, text));
        rendered = format_bytes(*bytes);
        int64_t have = measure == "size" ? old_index.pri_bytes : largest_shard;
        met = have >= *bytes;
      } else {
        throw parse_exception(fmt::format("[conditions] unknown field [{}]", name));
      }
      // Each condition becomes a key like "[max_docs: 1000]" mapped to whether it was met.
      results[fmt::format("[{}: {}]", name, rendered)] = met;
      if (is_min) {
        min_ok = min_ok && met;
      } else {
        any_max = true;
        max_met = max_met || met;
      }
    }
  }
  // No conditions means roll. For {"max_docs":10,"max_age":"7d","min_docs":5}, an index 8 days old
  // with 8 docs meets max_age and min_docs, so it rolls.
  return {std::move(results), (!any_max || max_met) && min_ok};
}

// The answer of a rollover, carried out (`created` is the new index) or not.
Value rollover_answer(Call& call, const Index* created, const Index& old_index, const std::string& new_name,
                      bool dry_run, Object results) {
  // acknowledged and rolled_over are true only when an index was created. Dry runs and unmet
  // conditions still report the would-be new_index.
  Object answer;
  answer["acknowledged"] = created != nullptr;
  // Active shards are checked only for a created index, using the query's wait_for_active_shards.
  answer["shards_acknowledged"] =
      created != nullptr && call.cluster.shards_acknowledged(*created, call.get("wait_for_active_shards"));
  answer["old_index"] = old_index.name;
  answer["new_index"] = new_name;
  answer["rolled_over"] = created != nullptr;
  answer["dry_run"] = dry_run;
  answer["conditions"] = std::move(results);
  return answer;
}

// A stream rolls over to its next generation's backing index; what that index looks like is
// the stream's business, so the request may not name it or give it settings.
Value rollover_data_stream(Call& call, DataStream& stream, const Value& conditions, bool has_index_body) {
  Cluster& cluster = call.cluster;
  const int64_t now = cluster.now_ms();
  // A stream names its own next backing index, so a new_index path parameter is refused.
  if (!call.param("new_index").empty())
    throw illegal_argument(fmt::format("new index name [{}] may not be given when rolling over data stream [{}]",
                                       call.param("new_index"), stream.name));
  if (has_index_body)
    throw illegal_argument(fmt::format("aliases, mappings and settings may not be given when rolling over data stream [{}]",
                                       stream.name));
  // Condition names are validated before the write index is looked up.
  check_rollover_conditions(cluster, conditions);
  Index* old_index = cluster.find(stream.write_index());
  if (!old_index) throw illegal_state(fmt::format("data stream [{}] has no write index", stream.name));
  // The name of the next generation is computed even for dry runs and unmet conditions, so the
  // answer can report it.
  std::string new_name = backing_index_name(cluster, stream.name, stream.generation + 1, now);
  auto [results, roll] = evaluate_conditions(conditions, *old_index, now);
  bool dry_run = call.flag("dry_run", false);
  const Index* created = nullptr;
  if (roll && !dry_run) {
    // A name collision matters only when a rollover actually happens.
    if (Index* existing = cluster.find(new_name)) throw already_exists(new_name, existing->uuid);
    created = &add_stream_generation(cluster, stream);
  }
  return rollover_answer(call, created, *old_index, new_name, dry_run, std::move(results));
}

}  // namespace

// Dispatch order: a data stream first, then a concrete index is refused, and an alias must have a
// write index.
Value indices_rollover(Call& call) {
  Cluster& cluster = call.cluster;
  std::string target = call.param("alias");
  const int64_t now = cluster.now_ms();
  if (DataStream* stream = cluster.data_stream(target)) {
    Value conditions;
    bool has_index_body = false;
    if (call.body.is_object()) {
      // For streams, settings, mappings and aliases count only when non-null, and are then refused
      // downstream; any other key except conditions is a parse error.
      for (const auto& [key, value] : call.body.as_object()) {
        if (key == "conditions") conditions = value;
        else if (key == "settings" || key == "mappings" || key == "aliases") has_index_body = has_index_body || !value.is_null();
        else throw parse_exception(fmt::format("[rollover] unknown field [{}]", std::string(key)));
      }
    }
    return rollover_data_stream(call, *stream, conditions, has_index_body);
  }
  if (cluster.find(target))
    throw illegal_argument(fmt::format("rollover target is a [concrete index] but one of [alias, data_stream] was expected"));
  if (!cluster.alias_members(target)) throw illegal_argument(fmt::format("rollover target [{}] does not exist", target));
  // The index receiving writes through the alias is the one rolled over.
  Index* old_index = cluster.write_index(target);
  if (!old_index) throw illegal_argument(fmt::format("rollover target [{}] does not point to a write index", target));

  Value conditions, settings, mappings, aliases;
  if (call.body.is_object()) {
    for (const auto& [key, value] : call.body.as_object()) {
      if (key == "conditions") conditions = value;
      else if (key == "settings") settings = value;
      else if (key == "mappings") mappings = value;
      else if (key == "aliases") aliases = value;
      else throw parse_exception(fmt::format("[rollover] unknown field [{}]", std::string(key)));
    }
  }
  check_rollover_conditions(cluster, conditions);
  std::string provided_new = call.param("new_index");
  // Without new_index the name comes from the old index's counter; otherwise the given name is
  // rendered at now.
  std::string new_name = provided_new.empty() ? next_rollover_name(*old_index, now) : render_date_math(provided_new, now);
  if (provided_new.empty()) {
    provided_new = is_date_math(old_index->provided_name) ? "" : new_name;
  }

  auto [results, roll] = evaluate_conditions(conditions, *old_index, now);
  bool dry_run = call.flag("dry_run", false);
  const Index* rolled = nullptr;
  if (roll && !dry_run) {
    // Checked only when rolling, so a dry run may report a name that already exists.
    if (Index* existing = cluster.find(new_name)) throw already_exists(new_name, existing->uuid);
    // Only non-null body parts are passed on to index creation.
    Object create_body;
    if (!settings.is_null()) create_body["settings"] = settings;
    if (!mappings.is_null()) create_body["mappings"] = mappings;
    if (!aliases.is_null()) create_body["aliases"] = aliases;
    // With no new_index given, a date-math old index passes its own expression on as the provided
    // name. Otherwise the provided name is the given parameter or the generated name.
    std::string provided = is_date_math(old_index->provided_name) && call.param("new_index").empty()
                               ? old_index->provided_name
                               : (call.param("new_index").empty() ? new_name : call.param("new_index"));
    Index& created = create_index(cluster, new_name, provided, create_body);
    Object& old_props = old_index->aliases[target];
    const Value* explicit_write = old_props.if_contains("is_write_index");
    Object new_props = alias_properties(old_props);
    // An alias with is_write_index true stays on the old index as a non-write member and the new
    // index becomes its writer. Otherwise the alias moves wholly to the new index, without the
    // flag.
    if (explicit_write && explicit_write->is_bool() && explicit_write->as_bool()) {
      old_props["is_write_index"] = false;
      new_props["is_write_index"] = true;
      cluster.put_alias(created, target, new_props);
    } else {
      new_props.erase("is_write_index");
      cluster.drop_alias(*old_index, target);
      cluster.put_alias(created, target, new_props);
    }
    rolled = &created;
  }
  return rollover_answer(call, rolled, *old_index, new_name, dry_run, std::move(results));
}

namespace {

// ---- shrink --------------------------------------------------------------------------------

// The node that holds a started copy of every shard of the index; -1 when none does.
int common_node(const Cluster& cluster, const Index& source) {
  // Nodes are tried in list order and the first that fits wins. A node's position in cluster.nodes
  // serves as its id.
  for (size_t i = 0; i < cluster.nodes.size(); ++i) {
    const int node_pos = static_cast<int>(i);
    bool holds_all = true;
    for (const auto& shard : source.routing) {
      // Any started copy, primary or replica, counts; initializing or other copies do not.
      bool here = std::any_of(shard.begin(), shard.end(), [&](const ShardCopy& copy) {
        return copy.node == node_pos && copy.state == CopyState::Started;
      });
      if (!here) {
        holds_all = false;
        break;
      }
    }
    if (holds_all) return node_pos;
  }
  return -1;
}

// The shrunk index's record: the source's contents in fewer shards, with the body's settings.
std::unique_ptr<Index> shrunk_index(Call& call, const Index& source, const std::string& target_name, int shards,
                                    const std::map<std::string, Value>& overrides) {
  Cluster& cluster = call.cluster;
  auto target = cluster.make_index(target_name);
  // The provided name is the raw target parameter, before date-math rendering; the index's name is
  // the rendered one.
  target->provided_name = call.param("target");
  // The shrunk index is stamped with the cluster's version, not the source's.
  target->version_created = cluster.version;
  // Contents are taken before the shard count is overridden, so the override wins.
  target->take_contents(source);
  target->shards = shards;
  // Records which index was resized, by name and uuid.
  target->settings["index.resize.source.name"] = source.name;
  target->settings["index.resize.source.uuid"] = source.uuid;
  for (const auto& [key, value] : overrides) {
    if (key == "index.number_of_shards") continue;
    if (key == "index.number_of_replicas") {
      // A null replica override keeps the source's count.
      target->replicas = value.is_null() ? source.replicas : parse_count(key, value, 0);
      continue;
    }
    if (value.is_null()) target->settings.erase(key);
    else target->settings[key] = value;
  }
  return target;
}

// The new primaries recover from the source's copies on the common node, the replicas
// from them afterwards: the target is not green at once.
void recover_locally(Cluster& cluster, Index& added, int common) {
  // Only the primary copy, shard[0], is placed on the common node. With zero polls it starts at
  // once; otherwise it initializes and counts down from the polls.
  const int polls = cluster.behaviour.recovery_polls;
  for (auto& shard : added.routing) {
    shard[0].node = common;
    shard[0].state = polls > 0 ? CopyState::Initializing : CopyState::Started;
    shard[0].countdown = polls;
  }
  // Pending local recovery is flagged on the cluster only when there is some.
  if (polls > 0) cluster.mark_moving();
  cluster.allocate(added, polls <= 0);
}

}  // namespace

// Every check, down to the alias validation, runs before the index is added, so a refusal leaves
// the cluster unchanged.
Value indices_shrink(Call& call) {
  Cluster& cluster = call.cluster;
  std::string source_name = call.param("index");
  // The target's date math is rendered before the existence check, so the rendered name is the one
  // checked.
  std::string target_name = render_date_math(call.param("target"), cluster.now_ms());
  Index* source = cluster.find(source_name);
  if (!source) throw index_not_found(source_name);
  if (Index* existing = cluster.find(target_name)) throw already_exists(target_name, existing->uuid);
  Value settings, aliases;
  if (call.body.is_object()) {
    if (const Value* s = call.body.as_object().if_contains("settings")) settings = *s;
    if (const Value* a = call.body.as_object().if_contains("aliases")) aliases = *a;
  }
  std::map<std::string, Value> overrides = index_settings_body(settings);
  // Without a requested count the index shrinks to a single shard.
  int shards = 1;
  if (auto it = overrides.find("index.number_of_shards"); it != overrides.end() && !it->second.is_null())
    shards = parse_count(it->first, it->second, 1);
  // A 6-shard source may shrink to 1, 2, 3 or 6 shards; 4 is refused.
  if (source->shards % shards != 0)
    throw illegal_argument(fmt::format("the number of source shards [{}] must be a multiple of [{}]", source->shards, shards));
  // The source must carry a write block, so its contents cannot change during the copy.
  if (!source->write_blocked())
    throw illegal_state(fmt::format("index {} must be read-only to resize index. use \"index.blocks.write=true\"", source_name));
  // Every shard needs a started copy on one common node.
  const int common = common_node(cluster, *source);
  if (common < 0)
    throw illegal_state(fmt::format("index {} must have all shards allocated on the same node to shrink index", source_name));
  if (auto reason = invalid_index_name(target_name)) throw invalid_index_name_error(target_name, *reason);
  // Aliases are validated before the index exists, so an invalid alias body adds nothing.
  validate_alias_body(cluster, target_name, aliases);

  Index& added = cluster.add_index(shrunk_index(call, *source, target_name, shards, overrides));
  recover_locally(cluster, added, common);
  // Aliases are attached after the primaries are placed.
  add_alias_body(cluster, added, aliases);
  // The recovery record needs no polls, independent of the copy countdowns set by recover_locally.
  Recovery recovery;
  recovery.type = "LOCAL_SHARDS";
  recovery.source_index = source->name;
  recovery.start_ms = cluster.now_ms();
  recovery.polls_needed = 0;
  added.recovery = recovery;
  Object answer;
  answer["acknowledged"] = true;
  answer["shards_acknowledged"] = cluster.shards_acknowledged(added, call.get("wait_for_active_shards"));
  answer["index"] = added.name;
  return answer;
}

}  // namespace sim
