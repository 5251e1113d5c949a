// Index lifecycle operations: create, delete, close, open, exists, get, settings, rollover and
// shrink.
#include "api.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

const std::vector<std::string> kDynamicIndexSettings = {
    "index.number_of_replicas", "index.auto_expand_replicas", "index.refresh_interval",
    "index.max_result_window", "index.max_inner_result_window", "index.max_rescore_window",
    "index.max_docvalue_fields_search", "index.max_script_fields", "index.max_ngram_diff",
    "index.max_shingle_diff", "index.max_refresh_listeners", "index.analyze.", "index.highlight.",
    "index.max_terms_count", "index.max_regex_length", "index.routing.allocation.",
    "index.routing.rebalance.", "index.gc_deletes", "index.default_pipeline", "index.final_pipeline",
    "index.hidden", "index.blocks.", "index.lifecycle.", "index.priority", "index.translog.",
    "index.merge.", "index.search.", "index.indexing.", "index.unassigned.", "index.query.",
    "index.mapping.", "index.write.", "index.requests.", "index.soft_deletes.retention",
    "index.verified_before_close", "index.frozen", "index.queries.", "index.shard_limit.",
    "index.time_series.", "index.look_ahead_time", "index.max_slices_per_scroll",
    "index.default_allocation.", "index.store.stats_refresh_interval"};
const std::vector<std::string> kStaticIndexSettings = {
    "index.codec", "index.analysis.", "index.similarity.", "index.store.type", "index.store.preload",
    "index.sort.", "index.shard.", "index.routing_partition_size", "index.soft_deletes.enabled",
    "index.number_of_routing_shards", "index.load_fixed_bitset_filters_eagerly", "index.mode",
    "index.store.snapshot.", "index.store."};
const std::vector<std::string> kFinalIndexSettings = {"index.number_of_shards", "index.uuid",
                                                      "index.creation_date", "index.provided_name",
                                                      "index.version.", "index.resize."};

bool has_prefix_in(const std::string& key, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
    return prefix.back() == '.' ? key.rfind(prefix, 0) == 0 : key == prefix;
  });
}

std::map<std::string, Value> index_settings_body(const Value& body) {
  std::map<std::string, Value> flat;
  if (body.is_null()) return flat;
  if (!body.is_object()) throw parse_exception("settings must be an object");
  const Value* settings = &body;
  if (body.as_object().size() == 1 && body.as_object().contains("settings")) settings = &body.as_object().at("settings");
  std::map<std::string, Value> raw;
  flatten_settings(*settings, "", raw);
  for (auto& [key, value] : raw) flat[key.rfind("index.", 0) == 0 ? key : "index." + key] = std::move(value);
  return flat;
}

int parse_count(const std::string& key, const Value& value, int minimum) {
  std::string text = value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
  try {
    size_t used = 0;
    int count = std::stoi(text, &used);
    if (used == text.size() && count >= minimum) return count;
  } catch (const std::exception&) {
  }
  throw illegal_argument(fmt::format("Failed to parse value [{}] for setting [{}] must be >= {}", text, key, minimum));
}

void validate_alias_body(Cluster& cluster, const std::string& index_name, const Value& aliases) {
  if (aliases.is_null()) return;
  if (!aliases.is_object()) throw parse_exception("aliases must be an object");
  for (const auto& [name, props] : aliases.as_object()) {
    std::string alias(name);
    if (auto reason = invalid_index_name(alias))
      throw api_error(400, "invalid_alias_name_exception", fmt::format("Invalid alias name [{}]: {}", alias, *reason));
    if (alias == index_name || cluster.find(alias))
      throw illegal_argument(fmt::format("alias [{}] has the same name as an index", alias));
    if (props.is_object()) {
      const Value* write = props.as_object().if_contains("is_write_index");
      if (write && write->is_bool() && write->as_bool()) {
        if (Index* current = cluster.write_index(alias)) {
          const Value* flag = current->aliases[alias].if_contains("is_write_index");
          if (flag && flag->is_bool() && flag->as_bool())
            throw illegal_argument(fmt::format("alias [{}] has more than one write index [{},{}]", alias,
                                               current->name, index_name));
        }
      }
    }
  }
}

void add_alias_body(Cluster& cluster, Index& index, const Value& aliases) {
  if (!aliases.is_object()) return;
  for (const auto& [name, props] : aliases.as_object())
    cluster.put_alias(index, std::string(name), alias_properties(props.is_object() ? props.as_object() : Object{}));
}

void note_date_fields(Index& index, const Value& mappings) {
  const Value* properties = mappings.is_object() ? mappings.as_object().if_contains("properties") : nullptr;
  if (!properties || !properties->is_object()) return;
  for (const auto& [field, spec] : properties->as_object()) {
    if (!spec.is_object()) continue;
    const Value* type = spec.as_object().if_contains("type");
    if (type && type->is_string() && (type->as_string() == "date" || type->as_string() == "date_nanos"))
      index.date_fields.emplace(std::string(field), std::nullopt);
  }
}

// Creates an index from a create-style body (settings, mappings, aliases) after validation.
Index& create_index(Cluster& cluster, const std::string& name, const std::string& provided, const Value& body) {
  if (auto reason = invalid_index_name(name)) {
    Object extra;
    extra["index_uuid"] = "_na_";
    extra["index"] = name;
    throw api_error(400, "invalid_index_name_exception", *reason, extra);
  }
  if (Index* existing = cluster.find(name)) throw already_exists(name, existing->uuid);
  if (cluster.alias_members(name)) {
    Object extra;
    extra["index_uuid"] = "_na_";
    extra["index"] = name;
    throw api_error(400, "invalid_index_name_exception", fmt::format("Invalid index name [{}], already exists as alias", name), extra);
  }
  Value settings, mappings, aliases;
  if (body.is_object()) {
    for (const auto& [key, value] : body.as_object()) {
      if (key == "settings") settings = value;
      else if (key == "mappings") mappings = value;
      else if (key == "aliases") aliases = value;
      else throw parse_exception(fmt::format("unknown key [{}] for create index", std::string(key)));
    }
  }
  validate_alias_body(cluster, name, aliases);
  auto index = cluster.make_index(name);
  index->provided_name = provided;
  index->version_created = cluster.version;
  apply_create_settings(cluster, *index, settings);
  // A new index prefers the content tier unless its settings say otherwise.
  if (!index->settings.count("index.routing.allocation.include._tier_preference"))
    index->settings["index.routing.allocation.include._tier_preference"] = "data_content";
  if (mappings.is_object()) {
    index->mappings = mappings.as_object();
    note_date_fields(*index, mappings);
  }
  Index& added = cluster.add_index(std::move(index));
  add_alias_body(cluster, added, aliases);
  cluster.allocate_new(added);
  return added;
}

bool destructive_requires_name(const Cluster& cluster) {
  for (const auto* settings : {&cluster.transient, &cluster.persistent}) {
    auto it = settings->find("action.destructive_requires_name");
    if (it != settings->end() && it->second.is_string()) return it->second.as_string() == "true";
  }
  return cluster.version_major() >= 8;
}

void refuse_wildcards(const Cluster& cluster, const Resolved& resolved) {
  if (resolved.wildcard && destructive_requires_name(cluster))
    throw illegal_argument("Wildcard expressions or all indices are not allowed");
}

Value indices_create(Call& call) {
  Cluster& cluster = call.cluster;
  std::string provided = call.param("index");
  std::string name = render_date_math(provided, cluster.now_ms());
  Index& index = create_index(cluster, name, provided, call.body);
  bool started;
  try {
    started = cluster.shards_acknowledged(index, call.get("wait_for_active_shards"));
  } catch (const SimError&) {
    // The cluster checks the value before it creates anything.
    cluster.remove_index(&index);
    throw;
  }
  Object answer;
  answer["acknowledged"] = true;
  answer["shards_acknowledged"] = started;
  answer["index"] = index.name;
  return answer;
}

Value indices_delete(Call& call) {
  Cluster& cluster = call.cluster;
  ResolveOptions options = resolve_options(call, Expand{true, true, false});
  options.allow_aliases = false;
  Resolved resolved = cluster.resolve(call.param("index"), options);
  refuse_wildcards(cluster, resolved);
  refuse_write_indices(cluster, resolved.indices, "deleted");
  for (Index* index : resolved.indices) cluster.remove_index(index);
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

Value indices_close(Call& call) {
  Cluster& cluster = call.cluster;
  Resolved resolved = cluster.resolve(call.param("index"), resolve_options(call, Expand{true, false, false}));
  refuse_wildcards(cluster, resolved);
  refuse_write_indices(cluster, resolved.indices, "closed");
  Object indices;
  for (Index* index : resolved.indices) {
    index->open = false;
    Object entry;
    entry["closed"] = true;
    indices[index->name] = std::move(entry);
  }
  ++cluster.state_version;
  Object answer;
  answer["acknowledged"] = true;
  answer["shards_acknowledged"] = true;
  answer["indices"] = std::move(indices);
  return answer;
}

Value indices_open(Call& call) {
  Cluster& cluster = call.cluster;
  Resolved resolved = cluster.resolve(call.param("index"), resolve_options(call, Expand{false, true, false}));
  for (Index* index : resolved.indices) index->open = true;
  ++cluster.state_version;
  Object answer;
  answer["acknowledged"] = true;
  answer["shards_acknowledged"] = true;
  return answer;
}

Value indices_exists(Call& call) {
  try {
    call.cluster.resolve(call.param("index"), resolve_options(call, Expand{true, false, false}, false, false));
    call.status = 200;
  } catch (const SimError&) {
    call.status = 404;
  }
  return nullptr;
}

Value indices_get(Call& call) {
  Cluster& cluster = call.cluster;
  Resolved resolved = cluster.resolve(call.param("index"), resolve_options(call, Expand{true, false, false}));
  std::vector<std::string> features = split(call.get("features", "aliases,mappings,settings"), ',');
  auto wants = [&](const char* feature) {
    return std::find(features.begin(), features.end(), feature) != features.end();
  };
  bool flat = call.flag("flat_settings", false);
  Object answer;
  for (Index* index : resolved.indices) {
    Object entry;
    if (wants("aliases")) {
      Object aliases;
      for (const auto& [alias, props] : index->aliases) aliases[alias] = props;
      entry["aliases"] = std::move(aliases);
    }
    if (wants("mappings")) entry["mappings"] = index->mappings;
    if (wants("settings")) entry["settings"] = index_settings_value(cluster, *index, flat, {});
    answer[index->name] = std::move(entry);
  }
  return answer;
}

Value indices_get_settings(Call& call) {
  Cluster& cluster = call.cluster;
  Resolved resolved = cluster.resolve(index_expression(call), resolve_options(call, Expand{true, true, true}));
  std::vector<std::string> names = split(call.param("name"), ',');
  bool flat = call.flag("flat_settings", false);
  Object answer;
  for (Index* index : resolved.indices) {
    Object entry;
    entry["settings"] = index_settings_value(cluster, *index, flat, names);
    answer[index->name] = std::move(entry);
  }
  return answer;
}

void check_index_setting(const std::string& key, const Index& index) {
  if (has_prefix_in(key, kFinalIndexSettings)) {
    if (key.rfind("index.store.snapshot.", 0) == 0 || key.rfind("index.resize.", 0) == 0 ||
        key == "index.uuid" || key == "index.provided_name")
      throw illegal_argument(fmt::format("private index setting [{}] can not be set explicitly", key));
    throw illegal_argument(fmt::format("final {} setting [{}], not updateable", "index", key));
  }
  if (has_prefix_in(key, kDynamicIndexSettings)) return;
  if (has_prefix_in(key, kStaticIndexSettings)) {
    if (index.open)
      throw illegal_argument(fmt::format("Can't update non dynamic settings [[{}]] for open indices [[{}/{}]]", key,
                                         index.name, index.uuid));
    return;
  }
  throw illegal_argument(fmt::format(
      "unknown setting [{}] please check that any required plugins are installed, or check the breaking "
      "changes documentation for removed settings",
      key));
}

Value indices_put_settings(Call& call) {
  Cluster& cluster = call.cluster;
  std::map<std::string, Value> settings = index_settings_body(call.body);
  if (settings.empty()) throw validation_failed("no settings to update");
  Resolved resolved = cluster.resolve(index_expression(call), resolve_options(call, Expand{true, false, false}));
  bool only_blocks = std::all_of(settings.begin(), settings.end(),
                                 [](const auto& entry) { return entry.first.rfind("index.blocks.", 0) == 0; });
  for (Index* index : resolved.indices) {
    for (const auto& [key, value] : settings) check_index_setting(key, *index);
    if (!only_blocks && index->setting("index.blocks.read_only") == "true")
      throw api_error(403, "cluster_block_exception",
                      fmt::format("index [{}] blocked by: [FORBIDDEN/5/index read-only (api)];", index->name));
    if (!only_blocks && index->setting("index.blocks.read_only_allow_delete") == "true")
      throw api_error(cluster.version_major() >= 8 ? 429 : 403, "cluster_block_exception",
                      fmt::format("index [{}] blocked by: [TOO_MANY_REQUESTS/12/disk usage exceeded flood-stage "
                                  "watermark, index has read-only-allow-delete block];",
                                  index->name));
    auto replicas = settings.find("index.number_of_replicas");
    if (replicas != settings.end() && !replicas->second.is_null())
      parse_count(replicas->first, replicas->second, 0);
  }
  bool preserve = call.flag("preserve_existing", false);
  for (Index* index : resolved.indices) {
    bool routing = false;
    for (const auto& [key, value] : settings) {
      if (key == "index.number_of_replicas") {
        if (preserve) continue;  // every index has a replica count already
        cluster.set_replicas(*index, value.is_null() ? 1 : parse_count(key, value, 0));
        continue;
      }
      if (preserve && index->settings.count(key)) continue;
      if (key.rfind("index.routing.", 0) == 0) routing = true;
      if (value.is_null()) index->settings.erase(key);
      else index->settings[key] = value;
    }
    if (routing) cluster.allocate(*index, false);
  }
  ++cluster.state_version;
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

// ---- rollover ------------------------------------------------------------------------------

std::string next_rollover_name(const Index& old_index, int64_t now) {
  // A date-math provided name keeps its expression: <logs-{now/d}-000001> -> <logs-{now/d}-000002>.
  std::string source = is_date_math(old_index.provided_name) ? old_index.provided_name : old_index.name;
  bool math = is_date_math(source);
  std::string body = math ? source.substr(1, source.size() - 2) : source;
  size_t end = body.size();
  size_t start = end;
  while (start > 0 && std::isdigit(static_cast<unsigned char>(body[start - 1]))) --start;
  if (start == end || start == 0 || body[start - 1] != '-') {
    throw illegal_argument(fmt::format("index name [{}] does not match pattern '^.*-\\d+$'", old_index.name));
  }
  int64_t counter = std::stoll(body.substr(start)) + 1;
  std::string next = body.substr(0, start) + fmt::format("{:06}", counter);
  return math ? render_date_math("<" + next + ">", now) : next;
}

// Conditions the cluster's version knows (per-shard sizes predate the oldest supported version,
// per-shard document counts came with 8.2, minimums with 8.4); minimums only gate a rollover,
// so they need a maximum beside them.
void check_rollover_conditions(const Cluster& cluster, const Value& conditions) {
  if (!conditions.is_object()) return;
  bool has_min = false, has_max = false;
  for (const auto& [key, value] : conditions.as_object()) {
    std::string name(key);
    bool is_min = name.rfind("min_", 0) == 0;
    bool known = name == "max_primary_shard_docs" ? cluster.version_at_least(8, 2)
                 : is_min                         ? cluster.version_at_least(8, 4)
                                                  : true;
    if (!known) throw parse_exception(fmt::format("[conditions] unknown field [{}]", name));
    has_min = has_min || is_min;
    has_max = has_max || name.rfind("max_", 0) == 0;
  }
  if (has_min && !has_max)
    throw validation_failed("at least one max_* rollover condition must be set when using min_* conditions");
}

// Each condition against the index being rolled over; the answer's `conditions` and whether
// they call for a rollover (no maximum, or any maximum met, and every minimum met).
std::pair<Object, bool> evaluate_conditions(const Value& conditions, const Index& old_index, int64_t now) {
  Object results;
  bool any_max = false, max_met = false, min_ok = true;
  if (conditions.is_object()) {
    int64_t largest_shard = old_index.shards > 0 ? old_index.pri_bytes / old_index.shards : old_index.pri_bytes;
    int64_t largest_shard_docs = old_index.shards > 0 ? old_index.docs / old_index.shards : old_index.docs;
    for (const auto& [key, value] : conditions.as_object()) {
      std::string name(key);
      std::string text = value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
      bool is_min = name.rfind("min_", 0) == 0;
      std::string measure = is_min ? name.substr(4) : name.rfind("max_", 0) == 0 ? name.substr(4) : "";
      bool met;
      std::string rendered;
      if (measure == "age") {
        auto ms = parse_time_ms(text);
        if (!ms) throw parse_exception(fmt::format("failed to parse setting [{}] with value [{}] as a time value: unit is missing or unrecognized", name, text));
        rendered = format_time(*ms);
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
      results[fmt::format("[{}: {}]", name, rendered)] = met;
      if (is_min) {
        min_ok = min_ok && met;
      } else {
        any_max = true;
        max_met = max_met || met;
      }
    }
  }
  return {std::move(results), (!any_max || max_met) && min_ok};
}

// The answer of a rollover, carried out (`created` is the new index) or not.
Value rollover_answer(Call& call, const Index* created, const Index& old_index, const std::string& new_name,
                      bool dry_run, Object results) {
  Object answer;
  answer["acknowledged"] = created != nullptr;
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
  if (!call.param("new_index").empty())
    throw illegal_argument(fmt::format("new index name [{}] may not be given when rolling over data stream [{}]",
                                       call.param("new_index"), stream.name));
  if (has_index_body)
    throw illegal_argument(fmt::format("aliases, mappings and settings may not be given when rolling over data stream [{}]",
                                       stream.name));
  check_rollover_conditions(cluster, conditions);
  Index* old_index = cluster.find(stream.write_index());
  if (!old_index) throw illegal_state(fmt::format("data stream [{}] has no write index", stream.name));
  std::string new_name = backing_index_name(cluster, stream.name, stream.generation + 1, now);
  auto [results, roll] = evaluate_conditions(conditions, *old_index, now);
  bool dry_run = call.flag("dry_run", false);
  const Index* created = nullptr;
  if (roll && !dry_run) {
    if (Index* existing = cluster.find(new_name)) throw already_exists(new_name, existing->uuid);
    created = &add_stream_generation(cluster, stream);
  }
  return rollover_answer(call, created, *old_index, new_name, dry_run, std::move(results));
}

Value indices_rollover(Call& call) {
  Cluster& cluster = call.cluster;
  std::string target = call.param("alias");
  const int64_t now = cluster.now_ms();
  if (DataStream* stream = cluster.data_stream(target)) {
    Value conditions;
    bool has_index_body = false;
    if (call.body.is_object()) {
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
  std::string new_name = provided_new.empty() ? next_rollover_name(*old_index, now) : render_date_math(provided_new, now);
  if (provided_new.empty()) {
    provided_new = is_date_math(old_index->provided_name) ? "" : new_name;
  }

  auto [results, roll] = evaluate_conditions(conditions, *old_index, now);
  bool dry_run = call.flag("dry_run", false);
  const Index* rolled = nullptr;
  if (roll && !dry_run) {
    if (Index* existing = cluster.find(new_name)) throw already_exists(new_name, existing->uuid);
    Object create_body;
    if (!settings.is_null()) create_body["settings"] = settings;
    if (!mappings.is_null()) create_body["mappings"] = mappings;
    if (!aliases.is_null()) create_body["aliases"] = aliases;
    std::string provided = is_date_math(old_index->provided_name) && call.param("new_index").empty()
                               ? old_index->provided_name
                               : (call.param("new_index").empty() ? new_name : call.param("new_index"));
    Index& created = create_index(cluster, new_name, provided, create_body);
    Object& old_props = old_index->aliases[target];
    const Value* explicit_write = old_props.if_contains("is_write_index");
    Object new_props = alias_properties(old_props);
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

// ---- shrink --------------------------------------------------------------------------------

Value indices_shrink(Call& call) {
  Cluster& cluster = call.cluster;
  std::string source_name = call.param("index");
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
  int shards = 1;
  if (auto it = overrides.find("index.number_of_shards"); it != overrides.end() && !it->second.is_null())
    shards = parse_count(it->first, it->second, 1);
  if (source->shards % shards != 0)
    throw illegal_argument(fmt::format("the number of source shards [{}] must be a multiple of [{}]", source->shards, shards));
  if (!source->write_blocked())
    throw illegal_state(fmt::format("index {} must be read-only to resize index. use \"index.blocks.write=true\"", source_name));
  // Every shard needs a started copy on one common node.
  int common = -1;
  for (const auto& node_pos : [&] {
         std::vector<int> all;
         for (size_t i = 0; i < cluster.nodes.size(); ++i) all.push_back(static_cast<int>(i));
         return all;
       }()) {
    bool holds_all = true;
    for (const auto& shard : source->routing) {
      bool here = std::any_of(shard.begin(), shard.end(), [&](const ShardCopy& copy) {
        return copy.node == node_pos && copy.state == CopyState::Started;
      });
      if (!here) {
        holds_all = false;
        break;
      }
    }
    if (holds_all) {
      common = node_pos;
      break;
    }
  }
  if (common < 0)
    throw illegal_state(fmt::format("index {} must have all shards allocated on the same node to shrink index", source_name));
  if (auto reason = invalid_index_name(target_name)) {
    Object extra;
    extra["index_uuid"] = "_na_";
    extra["index"] = target_name;
    throw api_error(400, "invalid_index_name_exception", *reason, extra);
  }
  validate_alias_body(cluster, target_name, aliases);

  auto target = cluster.make_index(target_name);
  target->provided_name = call.param("target");
  target->version_created = cluster.version;
  target->settings = source->settings;
  target->mappings = source->mappings;
  target->date_fields = source->date_fields;
  target->docs = source->docs;
  target->deleted_docs = source->deleted_docs;
  target->pri_bytes = source->pri_bytes;
  target->shards = shards;
  target->replicas = source->replicas;
  target->segments = source->routing.empty() || source->routing[0].empty() ? source->segments : source->routing[0][0].segments;
  target->settings["index.resize.source.name"] = source->name;
  target->settings["index.resize.source.uuid"] = source->uuid;
  for (const auto& [key, value] : overrides) {
    if (key == "index.number_of_shards") continue;
    if (key == "index.number_of_replicas") {
      target->replicas = value.is_null() ? source->replicas : parse_count(key, value, 0);
      continue;
    }
    if (value.is_null()) target->settings.erase(key);
    else target->settings[key] = value;
  }
  Index& added = cluster.add_index(std::move(target));
  // The new primaries recover from the source's copies on the common node, the replicas
  // from them afterwards: the target is not green at once.
  const int polls = cluster.behaviour.recovery_polls;
  for (auto& shard : added.routing) {
    shard[0].node = common;
    shard[0].state = polls > 0 ? CopyState::Initializing : CopyState::Started;
    shard[0].countdown = polls;
  }
  if (polls > 0) cluster.mark_moving();
  cluster.allocate(added, polls <= 0);
  add_alias_body(cluster, added, aliases);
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

}  // namespace

Value index_settings_value(const Cluster& cluster, const Index& index, bool flat,
                           const std::vector<std::string>& name_filter) {
  std::map<std::string, Value> all = index.settings;
  all["index.creation_date"] = std::to_string(index.created_ms);
  all["index.number_of_shards"] = std::to_string(index.shards);
  all["index.number_of_replicas"] = std::to_string(index.replicas);
  all["index.uuid"] = index.uuid;
  all["index.provided_name"] = index.provided_name;
  std::string version = index.version_created.empty() ? cluster.version : index.version_created;
  // The cluster encodes x.y.z as x*1000000 + y*10000 + z*100 + 99.
  auto parts = split(version, '.');
  int64_t code = 99;
  if (parts.size() >= 3)
    code += std::atoll(parts[0].c_str()) * 1000000 + std::atoll(parts[1].c_str()) * 10000 + std::atoll(parts[2].c_str()) * 100;
  all["index.version.created"] = std::to_string(code);
  if (!name_filter.empty()) {
    std::map<std::string, Value> kept;
    for (const auto& [key, value] : all) {
      for (const auto& pattern : name_filter) {
        if (glob_match(pattern, key) || glob_match("index." + pattern, key)) {
          kept[key] = value;
          break;
        }
      }
    }
    all.swap(kept);
  }
  return render_settings(all, flat);
}

void apply_create_settings(Cluster& cluster, Index& index, const Value& settings) {
  for (auto& [key, value] : index_settings_body(settings)) {
    if (value.is_null()) continue;
    if (key == "index.number_of_shards") {
      index.shards = parse_count(key, value, 1);
    } else if (key == "index.number_of_replicas") {
      index.replicas = parse_count(key, value, 0);
    } else if (key == "index.creation_date") {
      index.created_ms = epoch_ms_from(value);
    } else if (key == "index.uuid" || key == "index.provided_name" || key.rfind("index.version.", 0) == 0) {
      throw illegal_argument(fmt::format("private index setting [{}] can not be set explicitly", key));
    } else {
      index.settings[key] = value;
    }
  }
}

Object alias_properties(const Object& source) {
  Object props;
  for (const auto& [key, value] : source) {
    std::string name(key);
    if (name == "routing") {
      props["index_routing"] = value.is_string() ? value : Value(boost::json::serialize(value));
      props["search_routing"] = value.is_string() ? value : Value(boost::json::serialize(value));
    } else if (name == "is_write_index" || name == "is_hidden" || name == "filter" || name == "index_routing" ||
               name == "search_routing") {
      props[name] = value;
    }
  }
  return props;
}

void add_index_routes(std::vector<Route>& routes) {
  const std::vector<std::string> create = {"wait_for_active_shards", "timeout", "master_timeout"};
  const std::vector<std::string> del = {"master_timeout", "timeout", "ignore_unavailable", "allow_no_indices",
                                        "expand_wildcards"};
  const std::vector<std::string> close = {"ignore_unavailable", "expand_wildcards", "allow_no_indices",
                                          "wait_for_active_shards", "timeout", "master_timeout"};
  const std::vector<std::string> exists = {"expand_wildcards", "ignore_unavailable", "allow_no_indices", "local",
                                           "flat_settings", "include_defaults"};
  const std::vector<std::string> get = {"expand_wildcards", "ignore_unavailable", "allow_no_indices", "flat_settings",
                                        "include_defaults", "features", "master_timeout", "local"};
  const std::vector<std::string> get_settings = {"expand_wildcards", "ignore_unavailable", "allow_no_indices",
                                                 "flat_settings", "include_defaults", "master_timeout", "local"};
  const std::vector<std::string> put_settings = {"ignore_unavailable", "preserve_existing", "expand_wildcards",
                                                 "allow_no_indices", "flat_settings", "reopen", "timeout",
                                                 "master_timeout"};
  const std::vector<std::string> rollover = {"dry_run", "wait_for_active_shards", "timeout", "master_timeout", "lazy"};
  const std::vector<std::string> shrink = {"wait_for_active_shards", "timeout", "master_timeout"};
  routes.push_back({"PUT", "/{index}", "indices.create", indices_create, create});
  routes.push_back({"DELETE", "/{index}", "indices.delete", indices_delete, del});
  routes.push_back({"POST", "/{index}/_close", "indices.close", indices_close, close});
  routes.push_back({"POST", "/{index}/_open", "indices.open", indices_open, close});
  routes.push_back({"HEAD", "/{index}", "indices.exists", indices_exists, exists});
  routes.push_back({"GET", "/{index}", "indices.get", indices_get, get});
  routes.push_back({"GET", "/_settings", "indices.get_settings", indices_get_settings, get_settings});
  routes.push_back({"GET", "/_settings/{name}", "indices.get_settings", indices_get_settings, get_settings});
  routes.push_back({"GET", "/{index}/_settings", "indices.get_settings", indices_get_settings, get_settings});
  routes.push_back({"GET", "/{index}/_settings/{name}", "indices.get_settings", indices_get_settings, get_settings});
  routes.push_back({"PUT", "/_settings", "indices.put_settings", indices_put_settings, put_settings});
  routes.push_back({"PUT", "/{index}/_settings", "indices.put_settings", indices_put_settings, put_settings});
  routes.push_back({"POST", "/{alias}/_rollover", "indices.rollover", indices_rollover, rollover});
  routes.push_back({"POST", "/{alias}/_rollover/{new_index}", "indices.rollover", indices_rollover, rollover});
  routes.push_back({"POST", "/{index}/_shrink/{target}", "indices.shrink", indices_shrink, shrink});
  routes.push_back({"PUT", "/{index}/_shrink/{target}", "indices.shrink", indices_shrink, shrink});
}

}  // namespace sim
