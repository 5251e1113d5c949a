// Index lifecycle operations: create, delete, close, open, exists, get and settings. Rollover
// and shrink live in ops_rollover_shrink.cpp.
#include "ops_indices.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

// Settings that the settings update accepts on an open index. An entry ending in '.' matches every
// key it begins (so "index.blocks." covers "index.blocks.write"), and any other entry matches only
// that exact key.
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
// Static settings are accepted by check_index_setting only while the index is closed. It consults
// this list after the dynamic one, so "index.store.stats_refresh_interval" matches the dynamic
// entry first and stays updatable on an open index, even though "index.store." here would also
// match it.
const std::vector<std::string> kStaticIndexSettings = {
    "index.codec", "index.analysis.", "index.similarity.", "index.store.type", "index.store.preload",
    "index.sort.", "index.shard.", "index.routing_partition_size", "index.soft_deletes.enabled",
    "index.number_of_routing_shards", "index.load_fixed_bitset_filters_eagerly", "index.mode",
    "index.store.snapshot.", "index.store."};
// Settings that are never updatable. check_index_setting tests this list before the other two, so
// a key that matches here is refused even if a dynamic or static entry would also match it.
const std::vector<std::string> kFinalIndexSettings = {"index.number_of_shards", "index.uuid",
                                                      "index.creation_date", "index.provided_name",
                                                      "index.version.", "index.resize."};

// rfind(prefix, 0) == 0 is a starts-with test. For example, "index.blocks.write" matches
// "index.blocks.", but "index.hidden_x" does not match "index.hidden", because entries without a
// trailing dot must be equal. Every entry must be non-empty, because back() is read.
bool has_prefix_in(const std::string& key, const std::vector<std::string>& prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
    return prefix.back() == '.' ? key.rfind(prefix, 0) == 0 : key == prefix;
  });
}

// Only the top level of "properties" is scanned, so date fields inside nested objects are not
// recorded. Each date or date_nanos field is recorded with no value yet. emplace leaves an
// existing entry for the same field untouched, and mappings that are not an object change nothing.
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

}  // namespace

// A null body gives an empty map and any other non-object is a parse error. The body is unwrapped
// only when "settings" is its single key, so {"settings": {...}, "x": 1} is flattened as a whole,
// including "x".
std::map<std::string, Value> index_settings_body(const Value& body) {
  std::map<std::string, Value> flat;
  if (body.is_null()) return flat;
  if (!body.is_object()) throw parse_exception("settings must be an object");
  const Value* settings = &body;
  if (body.as_object().size() == 1 && body.as_object().contains("settings")) settings = &body.as_object().at("settings");
  std::map<std::string, Value> raw;
  flatten_settings(*settings, "", raw);
  // Bare keys gain the "index." prefix, so "number_of_shards" and "index.number_of_shards" land on
  // the same key. raw iterates in sorted order, and 'i' sorts before 'n', so the bare spelling is
  // written last and its value wins.
  for (auto& [key, value] : raw) flat[key.rfind("index.", 0) == 0 ? key : "index." + key] = std::move(value);
  return flat;
}

// Strings are parsed as they are and other JSON values through their serialized text, so 3 becomes
// "3" and 2.5 becomes "2.5". The whole text must be an integer of at least minimum.
int parse_count(const std::string& key, const Value& value, int minimum) {
  std::string text = value.is_string() ? std::string(value.as_string()) : boost::json::serialize(value);
  try {
    size_t used = 0;
    int count = std::stoi(text, &used);
    // Requiring used == text.size() refuses trailing text. For example, "2.5" parses as 2 with
    // used at 1 of 3, so it is rejected, and "4x" is rejected the same way.
    if (used == text.size() && count >= minimum) return count;
  } catch (const std::exception&) {
  }
  // Values that are too small, partial parses and stoi's invalid or out-of-range exceptions all
  // end in this one illegal_argument.
  throw illegal_argument(fmt::format("Failed to parse value [{}] for setting [{}] must be >= {}", text, key, minimum));
}

// create_index runs this before the index is made, so a refused alias leaves nothing created. A
// null body passes, and a non-object body is a parse error. Each alias is checked for a valid
// name, for a clash with the new index or any name cluster.find returns, and for a second write
// index.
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
      // Only an explicit true is_write_index is checked. The conflict is raised only when the
      // alias's current write index also stores an explicit true flag on its own entry for that
      // alias.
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

// A non-object body is skipped here, because validate_alias_body has already refused one during
// creation. A property value that is not an object is treated as empty properties.
void add_alias_body(Cluster& cluster, Index& index, const Value& aliases) {
  if (!aliases.is_object()) return;
  for (const auto& [name, props] : aliases.as_object())
    cluster.put_alias(index, std::string(name), alias_properties(props.is_object() ? props.as_object() : Object{}));
}

// Creates an index from a create-style body (settings, mappings, aliases) after validation.
Index& create_index(Cluster& cluster, const std::string& name, const std::string& provided, const Value& body) {
  // The checks run in a fixed order: name syntax, then an existing index (reported with its uuid),
  // then an alias already using the name.
  if (auto reason = invalid_index_name(name)) throw invalid_index_name_error(name, *reason);
  if (Index* existing = cluster.find(name)) throw already_exists(name, existing->uuid);
  if (cluster.alias_members(name))
    throw invalid_index_name_error(name, fmt::format("Invalid index name [{}], already exists as alias", name));
  // A non-object body, such as null, leaves all three values null and creates an index with
  // defaults. Any top-level key other than these three is refused.
  Value settings, mappings, aliases;
  if (body.is_object()) {
    for (const auto& [key, value] : body.as_object()) {
      if (key == "settings") settings = value;
      else if (key == "mappings") mappings = value;
      else if (key == "aliases") aliases = value;
      else throw parse_exception(fmt::format("unknown key [{}] for create index", std::string(key)));
    }
  }
  // Aliases are validated before make_index, so a bad alias never builds an index.
  validate_alias_body(cluster, name, aliases);
  auto index = cluster.make_index(name);
  index->provided_name = provided;
  // index_settings_value later encodes version_created as index.version.created.
  index->version_created = cluster.version;
  // This can throw on a bad count or a private key. It runs before add_index, so the index built
  // here has not yet been handed to add_index.
  apply_create_settings(cluster, *index, settings);
  // A new index prefers the content tier unless its settings say otherwise.
  if (!index->settings.count("index.routing.allocation.include._tier_preference"))
    index->settings["index.routing.allocation.include._tier_preference"] = "data_content";
  // Mappings are stored only when they are an object, and date fields are taken from that same
  // object.
  if (mappings.is_object()) {
    index->mappings = mappings.as_object();
    note_date_fields(*index, mappings);
  }
  // add_index takes the built index, and the reference it returns is used for everything that
  // follows.
  Index& added = cluster.add_index(std::move(index));
  // Aliases are attached only after the index is registered, because put_alias receives the
  // registered index.
  add_alias_body(cluster, added, aliases);
  cluster.allocate_new(added);
  return added;
}

namespace {

// Transient is checked before persistent, and the first string value found decides. For example,
// an unset transient value with a persistent "false" gives false even on a version 8 cluster.
// Non-string values are skipped, and with neither set the default is true only from major version
// 8.
bool destructive_requires_name(const Cluster& cluster) {
  for (const auto* settings : {&cluster.transient, &cluster.persistent}) {
    auto it = settings->find("action.destructive_requires_name");
    if (it != settings->end() && it->second.is_string()) return it->second.as_string() == "true";
  }
  return cluster.version_major() >= 8;
}

// Only an expression that the resolver flagged as a wildcard is refused, and only when
// destructive_requires_name holds.
void refuse_wildcards(const Cluster& cluster, const Resolved& resolved) {
  if (resolved.wildcard && destructive_requires_name(cluster))
    throw illegal_argument("Wildcard expressions or all indices are not allowed");
}

Value indices_create(Call& call) {
  Cluster& cluster = call.cluster;
  std::string provided = call.param("index");
  // The concrete name comes from date math against the cluster clock, while the raw text is kept
  // as provided_name.
  std::string name = render_date_math(provided, cluster.now_ms());
  Index& index = create_index(cluster, name, provided, call.body);
  // The index is already registered here, so a rejected wait_for_active_shards value must remove
  // it for the failed call to leave no index behind.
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
  // The shards value is whatever shards_acknowledged returned, while acknowledged is always true
  // once creation succeeded.
  answer["shards_acknowledged"] = started;
  answer["index"] = index.name;
  return answer;
}

Value indices_delete(Call& call) {
  Cluster& cluster = call.cluster;
  ResolveOptions options = resolve_options(call, Expand{true, true, false});
  // Aliases are turned off for resolution, so the index expression cannot resolve through an
  // alias.
  options.allow_aliases = false;
  Resolved resolved = cluster.resolve(call.param("index"), options);
  refuse_wildcards(cluster, resolved);
  // Every resolved index is checked before any is removed, so a refusal deletes none of them.
  refuse_write_indices(cluster, resolved.indices, "deleted");
  for (Index* index : resolved.indices) cluster.remove_index(index);
  Object answer;
  answer["acknowledged"] = true;
  return answer;
}

// Patterns in cluster.close_fails decide which indices refuse to close. For example, a pattern
// "logs-*" keeps "logs-1" open and reports a CONFLICT failure on shard 0 for it.
Value indices_close(Call& call) {
  Cluster& cluster = call.cluster;
  Resolved resolved = cluster.resolve(call.param("index"), resolve_options(call, Expand{true, false, false}));
  refuse_wildcards(cluster, resolved);
  refuse_write_indices(cluster, resolved.indices, "closed");
  Object indices;
  bool all_closed = true;
  for (Index* index : resolved.indices) {
    const bool fails = std::any_of(cluster.close_fails.begin(), cluster.close_fails.end(),
                                   [&](const std::string& pattern) { return glob_match(pattern, index->name); });
    Object entry;
    entry["closed"] = !fails;
    if (fails) {
      // The shards refused to close: the index stays open and the answer says why.
      Object failure;
      failure["id"] = 0;
      // The failure names the first node, or an empty id when the cluster has no nodes.
      failure["node_id"] = cluster.nodes.empty() ? "" : cluster.nodes.front().id;
      failure["status"] = "CONFLICT";
      failure["reason"] = Object{{"type", "illegal_state_exception"},
                                 {"reason", fmt::format("index [{}] has ongoing operations", index->name)}};
      entry["failedShards"] = Object{{"0", Object{{"failures", Array{failure}}}}};
      all_closed = false;
    } else {
      index->open = false;
    }
    indices[index->name] = std::move(entry);
  }
  // The state version is bumped even when every index refused to close.
  ++cluster.state_version;
  Object answer;
  // A single failing index sets both acknowledgements to false, even though the other indices did
  // close.
  answer["acknowledged"] = all_closed;
  answer["shards_acknowledged"] = all_closed;
  answer["indices"] = std::move(indices);
  return answer;
}

// No wildcard or write-index checks are made here. Every resolved index is marked open and the
// answer is always acknowledged.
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

// Any SimError from resolution becomes a 404 and success becomes a 200. The body is null either
// way, so only the status carries the answer.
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
  // Feature names must match exactly, so "mapping" selects nothing. The default value asks for all
  // three features.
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
    // An empty name filter returns every setting.
    if (wants("settings")) entry["settings"] = index_settings_value(cluster, *index, flat, {});
    answer[index->name] = std::move(entry);
  }
  return answer;
}

Value indices_get_settings(Call& call) {
  Cluster& cluster = call.cluster;
  Resolved resolved = cluster.resolve(index_expression(call), resolve_options(call, Expand{true, true, true}));
  // Each comma-separated name is matched as a glob by index_settings_value, either as given or
  // with "index." added.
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

// The checks run in order: final, then dynamic, then static, and anything else is unknown. For
// example, "index.number_of_shards" is final, "index.refresh_interval" is dynamic, and
// "index.codec" is static, so the codec is accepted only when the index is closed.
void check_index_setting(const std::string& key, const Index& index) {
  if (has_prefix_in(key, kFinalIndexSettings)) {
    // Inside the final branch, resize keys and the uuid or provided name get the private-setting
    // message, and every other final key gets the not-updateable message.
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

// The work runs in two passes over the resolved indices. The first checks every key, block and
// replica count, and the second applies the settings, so a refusal on any index changes none of
// them.
Value indices_put_settings(Call& call) {
  Cluster& cluster = call.cluster;
  std::map<std::string, Value> settings = index_settings_body(call.body);
  if (settings.empty()) throw validation_failed("no settings to update");
  Resolved resolved = cluster.resolve(index_expression(call), resolve_options(call, Expand{true, false, false}));
  // A body that touches only index.blocks.* keys skips the read-only checks, which is what lets
  // those blocks be lifted from a blocked index.
  bool only_blocks = std::all_of(settings.begin(), settings.end(),
                                 [](const auto& entry) { return entry.first.rfind("index.blocks.", 0) == 0; });
  for (Index* index : resolved.indices) {
    for (const auto& [key, value] : settings) check_index_setting(key, *index);
    if (!only_blocks && index->setting("index.blocks.read_only") == "true")
      throw api_error(403, "cluster_block_exception",
                      fmt::format("index [{}] blocked by: [FORBIDDEN/5/index read-only (api)];", index->name));
    // The flood-stage block answers 429 from major version 8 and 403 before that.
    if (!only_blocks && index->setting("index.blocks.read_only_allow_delete") == "true")
      throw api_error(cluster.version_major() >= 8 ? 429 : 403, "cluster_block_exception",
                      fmt::format("index [{}] blocked by: [TOO_MANY_REQUESTS/12/disk usage exceeded flood-stage "
                                  "watermark, index has read-only-allow-delete block];",
                                  index->name));
    // A replica count is parsed during the check pass so that an invalid count fails before any
    // index changes. A null value passes this check and resets the count to 1 when applied.
    auto replicas = settings.find("index.number_of_replicas");
    if (replicas != settings.end() && !replicas->second.is_null())
      parse_count(replicas->first, replicas->second, 0);
  }
  // With preserve_existing, a key the index already has is left unchanged.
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
      // A change under index.routing. leads to one reallocation per index, made after all of its
      // keys are applied.
      if (key.rfind("index.routing.", 0) == 0) routing = true;
      // A null value removes the stored setting, whereas apply_create_settings skips nulls.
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

}  // namespace

// The computed values are written over any stored keys of the same name, so the reported shards,
// replicas, uuid, creation date and version always come from the Index fields.
Value index_settings_value(const Cluster& cluster, const Index& index, bool flat,
                           const std::vector<std::string>& name_filter) {
  std::map<std::string, Value> all = index.settings;
  all["index.creation_date"] = std::to_string(index.created_ms);
  all["index.number_of_shards"] = std::to_string(index.shards);
  all["index.number_of_replicas"] = std::to_string(index.replicas);
  all["index.uuid"] = index.uuid;
  all["index.provided_name"] = index.provided_name;
  // An index without version_created reports the cluster's current version.
  std::string version = index.version_created.empty() ? cluster.version : index.version_created;
  // The cluster encodes x.y.z as x*1000000 + y*10000 + z*100 + 99.
  auto parts = split(version, '.');
  // For example, "8.11.3" gives 8*1000000 + 11*10000 + 3*100 + 99 = 8110399. A version with fewer
  // than three parts gives just 99.
  int64_t code = 99;
  if (parts.size() >= 3)
    code += std::atoll(parts[0].c_str()) * 1000000 + std::atoll(parts[1].c_str()) * 10000 + std::atoll(parts[2].c_str()) * 100;
  all["index.version.created"] = std::to_string(code);
  if (!name_filter.empty()) {
    std::map<std::string, Value> kept;
    for (const auto& [key, value] : all) {
      for (const auto& pattern : name_filter) {
        // A key is kept if any pattern matches it either directly or with "index." in front, so
        // "number_of_*" keeps "index.number_of_shards" and "index.number_of_replicas".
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

// Null values are skipped. Shards must be at least 1 and replicas at least 0, the creation date is
// converted to epoch milliseconds, uuid, provided_name and version keys are refused, and every
// other key is stored as given.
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

// Only the known alias keys are copied. "routing" fans out to both index_routing and
// search_routing, and a non-string value is serialized, so routing 1 becomes "1". A later key
// overwrites an earlier one, so {"routing":"a","index_routing":"b"} keeps "b" for index routing
// and "a" for search routing.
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

// Each list holds the parameter names passed with its routes, and the open route reuses the close
// list. The rollover and shrink handlers are the ones declared in ops_indices.hpp.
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
  // Four paths share one handler, and index_expression and the name parameter cover whichever of
  // the two parts a path supplies.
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
