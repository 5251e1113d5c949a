/*
 * Builds a simulated cluster from a scenario document: read_scenario_file or parse_yaml turn the
 * text into a Value, and load_scenario checks the top-level keys and fills the Cluster in a fixed
 * order. That order is cluster identity and clock, behaviour knobs, cluster settings, nodes and
 * listed indices, generated indices, data streams with their backing indices, a check that no
 * alias shares an index's name, and last the repositories, whose snapshots may copy live indices.
 * Small readers take a value or fall back to a default when the key is absent or null, and report
 * malformed input through bad with the dotted path of the entry. Generated sizes come from spread,
 * which picks per-item values that repeat on every load of the same scenario.
 */
#include "scenario.hpp"

#include "api.hpp"
#include "errors.hpp"
#include "text.hpp"

#include "sorvak/core/documents.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/yaml.hpp"

#include <fmt/format.h>

#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace sim {

namespace {

// Every scenario error leaves through here, so each message carries the "scenario:" prefix and the
// dotted path of the entry, for example "indices.logs"; [[noreturn]] lets the readers below end
// with a call to it instead of a return.
[[noreturn]] void bad(const std::string& where, const std::string& what) {
  throw std::runtime_error(fmt::format("scenario: {}: {}", where, what));
}

// A scalar or list spec yields null for every key, so callers treat such an entry as having no
// fields rather than failing here.
const Value* field(const Value& spec, const char* key) {
  return spec.is_object() ? spec.as_object().if_contains(key) : nullptr;
}

std::string text_of(const Value* value, const std::string& fallback = "") {
  return sorvak::text_or(value, fallback);
}

// Tries an exact whole number first, then any number truncated toward zero (2.9 gives 2), then a
// string of decimal digits such as "42"; anything else, including an empty string, ends in an
// error.
int64_t int_of(const Value* value, int64_t fallback, const std::string& where) {
  if (!value || value->is_null()) return fallback;
  if (auto whole = sorvak::whole_number(value)) return *whole;
  if (auto number = sorvak::any_number(value)) return static_cast<int64_t>(*number);
  if (value->is_string()) {
    char* end = nullptr;
    std::string text(value->as_string());
    long long number = std::strtoll(text.c_str(), &end, 10);
    // The end pointer must reach the end of the text, so "12abc" is rejected instead of being read
    // as 12.
    if (end == text.c_str() + text.size() && !text.empty()) return number;
  }
  bad(where, "expected a whole number, got " + boost::json::serialize(*value));
}

// Only the exact string "true" is true; any other string gives false, and other types give the
// fallback, never an error.
bool bool_of(const Value* value, bool fallback) {
  if (!value || value->is_null()) return fallback;
  if (value->is_bool()) return value->as_bool();
  if (value->is_string()) return value->as_string() == "true";
  return fallback;
}

// Bare numbers are byte counts read through int_of; strings go to parse_bytes, and any string it
// rejects, or any other type, is an error.
int64_t bytes_of(const Value* value, int64_t fallback, const std::string& where) {
  if (!value || value->is_null()) return fallback;
  if (value->is_number()) return int_of(value, fallback, where);
  if (value->is_string()) {
    if (auto bytes = parse_bytes(value->as_string())) return *bytes;
  }
  bad(where, "expected a byte size such as 5gb, got " + boost::json::serialize(*value));
}

// Numbers are epoch milliseconds; strings must be dates that parse_iso accepts.
int64_t time_of(const Value* value, int64_t fallback, const std::string& where) {
  if (!value || value->is_null()) return fallback;
  if (value->is_number()) return int_of(value, fallback, where);
  if (value->is_string()) {
    if (auto ms = parse_iso(value->as_string())) return *ms;
  }
  bad(where, "expected a date (2024-01-31 or 2024-01-31T10:00:00Z) or epoch milliseconds, got " +
                 boost::json::serialize(*value));
}

// A string is split on commas, so "a,b" gives two items; other types than string or list give an
// empty list without an error.
std::vector<std::string> strings_of(const Value* value) {
  std::vector<std::string> out;
  if (!value || value->is_null()) return out;
  if (value->is_string()) return split(value->as_string(), ',');
  if (value->is_array())
    for (const auto& item : value->as_array()) out.push_back(text_of(&item));
  return out;
}

// Entries given as a list of objects with `name`, or as a mapping name -> object.
std::vector<std::pair<std::string, Value>> named_entries(const Value* value, const std::string& where) {
  std::vector<std::pair<std::string, Value>> out;
  if (!value || value->is_null()) return out;
  if (value->is_object()) {
    // A null spec, as in "logs:" with nothing after it, becomes an empty mapping so later lookups
    // see a mapping with no keys.
    for (const auto& [name, spec] : value->as_object()) out.emplace_back(std::string(name), spec.is_null() ? Value(Object{}) : spec);
    return out;
  }
  if (!value->is_array()) bad(where, "expected a list or a mapping");
  for (const auto& item : value->as_array()) {
    // A bare string in the list is a name with no fields.
    if (item.is_string()) {
      out.emplace_back(std::string(item.as_string()), Object{});
      continue;
    }
    std::string name = text_of(field(item, "name"));
    if (name.empty()) bad(where, "an entry has no name");
    // Readers look up only the keys they know, so the extra name key does no harm; load_snapshot
    // counts it, and treats {name: x} as an entry with nothing but a name.
    out.emplace_back(name, item);
  }
  return out;
}

// Pure bit mixer: the same input always gives the same 64-bit output, so picks made from it repeat
// across loads.
uint64_t splitmix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// A value or a [low, high] range picked deterministically for item `n`.
int64_t spread(const Value* value, int64_t fallback, uint64_t n, bool bytes, const std::string& where) {
  if (!value || value->is_null()) return fallback;
  if (value->is_array() && value->as_array().size() == 2) {
    const auto& range = value->as_array();
    int64_t low = bytes ? bytes_of(&range[0], 0, where) : int_of(&range[0], 0, where);
    int64_t high = bytes ? bytes_of(&range[1], 0, where) : int_of(&range[1], 0, where);
    if (high < low) std::swap(low, high);
    return low + static_cast<int64_t>(splitmix(n) % static_cast<uint64_t>(high - low + 1));
  }
  return bytes ? bytes_of(value, fallback, where) : int_of(value, fallback, where);
}

// Nested settings are flattened to dotted keys and prefixed with "index." when missing, so
// "number_of_shards" and "index.number_of_shards" land on the same field. Null values are dropped.
void add_settings(Index& index, const Value* settings) {
  if (!settings || !settings->is_object()) return;
  std::map<std::string, Value> flat;
  flatten_settings(*settings, "", flat);
  for (auto& [key, value] : flat) {
    std::string full = key.rfind("index.", 0) == 0 ? key : "index." + key;
    // These three go to the record, not the settings map, and are parsed with atoi/atoll, so text
    // that is not a number gives 0.
    if (full == "index.number_of_shards") index.shards = std::atoi(text_of(&value).c_str());
    else if (full == "index.number_of_replicas") index.replicas = std::atoi(text_of(&value).c_str());
    else if (full == "index.creation_date") index.created_ms = std::atoll(text_of(&value).c_str());
    else if (!value.is_null()) index.settings[full] = value;
  }
}

// Each field maps to a [min, max] list, a {min, max} mapping or null; null records the field with
// no range, which is not the same as leaving it out. A missing bound reads as 0.
void add_timestamps(Index& index, const Value* timestamps, const std::string& where) {
  if (!timestamps || !timestamps->is_object()) return;
  for (const auto& [field_name, range] : timestamps->as_object()) {
    std::string name(field_name);
    if (range.is_null()) {
      index.date_fields[name] = std::nullopt;
    } else if (range.is_array() && range.as_array().size() == 2) {
      index.date_fields[name] = std::make_pair(time_of(&range.as_array()[0], 0, where), time_of(&range.as_array()[1], 0, where));
    } else if (range.is_object()) {
      index.date_fields[name] = std::make_pair(time_of(field(range, "min"), 0, where), time_of(field(range, "max"), 0, where));
    } else {
      bad(where, "timestamps entries are [min, max], {min, max} or null");
    }
  }
}

// Fills an index record from its scenario entry (everything but placement).
void fill_index(Cluster& cluster, Index& index, const Value& spec, const std::string& where) {
  if (const Value* uuid = field(spec, "uuid")) index.uuid = text_of(uuid);
  // The provided name defaults to the index's own name.
  index.provided_name = text_of(field(spec, "provided_name"), index.name);
  std::string state = text_of(field(spec, "state"), "open");
  // "close" and "closed" both mean closed; the default is open.
  if (state != "open" && state != "close" && state != "closed") bad(where, "state is open or close");
  index.open = state == "open";
  index.created_ms = time_of(field(spec, "created"), index.created_ms, where);
  index.shards = static_cast<int>(int_of(field(spec, "shards"), index.shards, where));
  index.replicas = static_cast<int>(int_of(field(spec, "replicas"), index.replicas, where));
  index.docs = int_of(field(spec, "docs"), index.docs, where);
  index.deleted_docs = int_of(field(spec, "deleted_docs"), index.deleted_docs, where);
  index.pri_bytes = bytes_of(field(spec, "size"), index.pri_bytes, where);
  index.segments = static_cast<int>(int_of(field(spec, "segments"), index.segments, where));
  add_settings(index, field(spec, "settings"));
  // hidden: true is written as the setting index.hidden = "true"; hidden: false leaves any
  // existing setting as it is.
  if (bool_of(field(spec, "hidden"), false)) index.settings["index.hidden"] = "true";
  if (const Value* mappings = field(spec, "mappings"); mappings && mappings->is_object()) index.mappings = mappings->as_object();
  add_timestamps(index, field(spec, "timestamps"), where);
  if (const Value* aliases = field(spec, "aliases")) {
    // Aliases take the list or mapping form; properties that are not a mapping become empty ones.
    for (const auto& [alias, props] : named_entries(aliases, where + ".aliases"))
      index.aliases[alias] = alias_properties(props.is_object() ? props.as_object() : Object{});
  }
  // These checks run after the settings are applied, so a settings.number_of_shards of 0 is caught
  // as well.
  if (index.shards < 1) bad(where, "shards must be at least 1");
  if (index.replicas < 0) bad(where, "replicas must not be negative");
  (void)cluster;
}

// Without an allocation the cluster places the copies itself. With one, only the copies named get
// a node and the Started state; the rest stay as the routing already holds them.
void place(Cluster& cluster, Index& index, const Value* allocation, const std::string& where) {
  if (!allocation || allocation->is_null()) {
    cluster.allocate(index, true);
    return;
  }
  // allocation: {"0": [node-1, node-2], ...} or [[node-1, node-2], ...]; primary first, null = unassigned.
  auto place_shard = [&](size_t shard, const Value& nodes) {
    // A shard number at or beyond the size of the index's routing table is an error.
    if (shard >= index.routing.size()) bad(where, "allocation names a shard the index does not have");
    std::vector<std::string> names;
    if (nodes.is_array())
      for (const auto& node : nodes.as_array()) names.push_back(node.is_null() ? "" : text_of(&node));
    // Names beyond the copies a routing row holds are ignored.
    for (size_t c = 0; c < names.size() && c < index.routing[shard].size(); ++c) {
      // A null or empty name leaves that copy as it was.
      if (names[c].empty()) continue;
      int node = cluster.node_by_name(names[c]);
      // node_by_name gives a negative result for a name it does not know.
      if (node < 0) bad(where, "allocation names an unknown node " + names[c]);
      index.routing[shard][c].node = node;
      index.routing[shard][c].state = CopyState::Started;
    }
  };
  if (allocation->is_object()) {
    // Mapping keys are shard numbers as text, converted with stoul.
    for (const auto& [shard, nodes] : allocation->as_object()) place_shard(std::stoul(std::string(shard)), nodes);
  } else if (allocation->is_array()) {
    for (size_t s = 0; s < allocation->as_array().size(); ++s) place_shard(s, allocation->as_array()[s]);
  }
}

Node make_node(Cluster& cluster, const std::string& name, const Value& spec, const std::string& where) {
  Node node;
  node.name = name;
  node.id = text_of(field(spec, "id"), cluster.new_node_id());
  node.roles = field(spec, "roles") ? strings_of(field(spec, "roles"))
                                    : std::vector<std::string>{"data_content", "data_hot", "ingest", "master"};
  if (const Value* attributes = field(spec, "attributes"); attributes && attributes->is_object())
    for (const auto& [key, value] : attributes->as_object()) node.attributes[std::string(key)] = text_of(&value);
  node.host = text_of(field(spec, "host"), "127.0.0.1");
  node.version = text_of(field(spec, "version"));
  if (const Value* disk = field(spec, "disk")) {
    node.total_bytes = bytes_of(field(*disk, "total"), node.total_bytes, where);
    node.free_bytes = bytes_of(field(*disk, "free"), node.free_bytes, where);
    // Falls back to the free value just read, not to a prior available value, so giving only free
    // sets both.
    node.available_bytes = bytes_of(field(*disk, "available"), node.free_bytes, where);
  }
  if (const Value* cache = field(spec, "shared_cache")) node.shared_cache_bytes = bytes_of(cache, 0, where);
  return node;
}

// Makes count dates, step apart from start, and repeat indices per date, naming each by formatting
// the pattern for that date and replacing {n} with the repeat number from 1 to repeat; two dates
// with repeat 2 give four indices.
void generate(Cluster& cluster, const Value& spec, const std::string& where) {
  std::string pattern = text_of(field(spec, "name"));
  if (pattern.empty()) bad(where, "a generator needs a name pattern such as logs-%Y.%m.%d");
  int64_t start = time_of(field(spec, "start"), cluster.now_ms(), where);
  std::string step_text = text_of(field(spec, "step"), "1d");
  auto step = parse_time_ms(step_text);
  if (!step || *step <= 0) bad(where, "step is a time such as 1d or 1h");
  int64_t count;
  // With an end both ends count: end three days after start with step 1d gives 3 + 1 = 4 dates; an
  // end before start gives none.
  if (field(spec, "end")) {
    int64_t end = time_of(field(spec, "end"), start, where);
    count = end < start ? 0 : (end - start) / *step + 1;
  } else {
    count = int_of(field(spec, "count"), 1, where);
  }
  int64_t repeat = int_of(field(spec, "repeat"), 1, where);
  int64_t created_offset = 0;
  if (const Value* offset = field(spec, "created_offset")) {
    auto ms = parse_time_ms(text_of(offset));
    if (!ms) bad(where, "created_offset is a time such as 1h");
    created_offset = *ms;
  }
  int64_t closed_every = int_of(field(spec, "closed_every"), 0, where);
  std::string timestamp_field = text_of(field(spec, "timestamp_field"), "@timestamp");
  // An explicit null turns off date ranges, while leaving the key out gives @timestamp.
  if (const Value* tf = field(spec, "timestamp_field"); tf && tf->is_null()) timestamp_field.clear();
  // serial counts every index the generator makes, across dates and repeats, so spread picks
  // differ per index.
  uint64_t serial = 0;
  for (int64_t i = 0; i < count; ++i) {
    int64_t date = start + i * *step;
    for (int64_t n = 1; n <= repeat; ++n, ++serial) {
      std::string name = format_strftime(pattern, date);
      for (size_t at; (at = name.find("{n}")) != std::string::npos;) name.replace(at, 3, std::to_string(n));
      // A pattern that formats to the same text for two dates, or repeat above 1 without {n},
      // collides here.
      if (cluster.find(name)) bad(where, "generated name " + name + " already exists");
      auto index = cluster.make_index(name);
      index->created_ms = date + created_offset;
      index->shards = static_cast<int>(int_of(field(spec, "shards"), 1, where));
      index->replicas = static_cast<int>(int_of(field(spec, "replicas"), 1, where));
      index->docs = spread(field(spec, "docs"), 1000, serial * 2 + 1, false, where);
      // The default size is 512 bytes per document of this index.
      index->pri_bytes = spread(field(spec, "size"), index->docs * 512, serial * 2 + 2, true, where);
      index->segments = static_cast<int>(spread(field(spec, "segments"), 1, serial * 3 + 7, false, where));
      index->version_created = cluster.version;
      add_settings(*index, field(spec, "settings"));
      // Each index covers [date, date + step - 1], so the ranges of consecutive indices touch
      // without overlapping.
      if (!timestamp_field.empty()) index->date_fields[timestamp_field] = std::make_pair(date, date + *step - 1);
      // closed_every k closes the k-th, 2k-th, ... index by serial: with k = 3 the third and sixth
      // are closed.
      if (closed_every > 0 && (serial + 1) % static_cast<uint64_t>(closed_every) == 0) index->open = false;
      // Any state other than "open" closes every index of this generator.
      if (text_of(field(spec, "state"), "open") != "open") index->open = false;
      if (const Value* aliases = field(spec, "aliases"))
        for (const auto& [alias, props] : named_entries(aliases, where + ".aliases"))
          index->aliases[alias] = alias_properties(props.is_object() ? props.as_object() : Object{});
      Index& added = cluster.add_index(std::move(index));
      // Generators take no allocation entry; the cluster places each index as it is added.
      cluster.allocate(added, true);
    }
  }
}

// What every stream of a data stream entry starts with: its timestamp field, policy, flags and
// the shards, replicas and settings of its backing indices.
DataStream stream_model(const Value& spec, const std::string& where) {
  DataStream model;
  model.timestamp_field = text_of(field(spec, "timestamp_field"), "@timestamp");
  model.ilm_policy = text_of(field(spec, "ilm_policy"));
  model.hidden = bool_of(field(spec, "hidden"), false);
  model.system = bool_of(field(spec, "system"), false);
  model.shards = static_cast<int>(int_of(field(spec, "shards"), 1, where));
  model.replicas = static_cast<int>(int_of(field(spec, "replicas"), 1, where));
  if (model.shards < 1) bad(where, "shards must be at least 1");
  if (model.replicas < 0) bad(where, "replicas must not be negative");
  if (const Value* settings = field(spec, "settings"); settings && settings->is_object()) {
    Index scratch;
    add_settings(scratch, settings);
    model.settings = scratch.settings;
  }
  // Backing indices are hidden whatever the settings say.
  model.settings["index.hidden"] = "true";
  if (!model.ilm_policy.empty()) model.settings["index.lifecycle.name"] = model.ilm_policy;
  return model;
}

// One data stream entry (or, with `repeat` and {n} in the name, many): its backing indices are
// real hidden indices, generated from generations/start/step or listed under `backing`.
void load_data_stream(Cluster& cluster, const std::string& name_pattern, const Value& spec) {
  const std::string where = "data_streams." + name_pattern;
  if (!cluster.version_at_least(7, 9))
    bad(where, "data streams need cluster version 7.9 or later, this cluster is " + cluster.version);
  if (!spec.is_object()) bad(where, "expected a mapping");
  // Keys outside this set are rejected, so a misspelt key surfaces as an error instead of being
  // ignored.
  static const std::set<std::string> known = {
      "name", "generations", "generation", "start", "step", "ilm_policy", "hidden", "system", "template",
      "docs", "size", "shards", "replicas", "segments", "timestamp_field", "backing", "repeat", "settings"};
  for (const auto& [key, value] : spec.as_object())
    if (!known.count(std::string(key))) bad(where, "unknown key " + std::string(key));
  const int64_t repeat = int_of(field(spec, "repeat"), 1, where);
  if (repeat < 1) bad(where, "repeat must be at least 1");
  // Without {n} every repeat would get the same name and fail as listed twice.
  if (repeat > 1 && name_pattern.find("{n}") == std::string::npos) bad(where, "repeat needs {n} in the name");
  auto step = parse_time_ms(text_of(field(spec, "step"), "1d"));
  if (!step || *step <= 0) bad(where, "step is a time such as 7d or 1h");
  const Value* backing = field(spec, "backing");
  if (backing && !backing->is_array()) bad(where, "backing is a list of backing index entries, oldest first");
  if (backing && field(spec, "generations")) bad(where, "give either generations or backing, not both");
  // With a backing list, its length sets the generation count.
  const int64_t generations = backing ? static_cast<int64_t>(backing->as_array().size())
                                      : int_of(field(spec, "generations"), 1, where);
  if (generations < 1) bad(where, "a data stream needs at least one backing index");
  // The default start puts the newest generation at now: three generations with step 1d start at
  // now minus 2d.
  const int64_t start = time_of(field(spec, "start"), cluster.now_ms() - (generations - 1) * *step, where);

  const DataStream model = stream_model(spec, where);
  // Every backing index of this entry gets the same mapping, declaring the timestamp field a date.
  Object mappings;
  Object properties;
  properties[model.timestamp_field] = Object{{"type", "date"}};
  mappings["properties"] = std::move(properties);

  // serial runs across all repeats and generations so each backing index gets its own spread
  // picks.
  uint64_t serial = 0;
  for (int64_t n = 1; n <= repeat; ++n) {
    std::string name = name_pattern;
    for (size_t at; (at = name.find("{n}")) != std::string::npos;) name.replace(at, 3, std::to_string(n));
    const std::string swhere = "data_streams." + name;
    if (auto reason = invalid_index_name(name)) bad(swhere, *reason);
    if (cluster.data_stream(name)) bad(swhere, "listed twice");
    // Only aliases loaded so far are seen here; load_scenario checks all aliases against index
    // names at the end.
    if (cluster.find(name) || cluster.alias_members(name)) bad(swhere, "an index or alias has the same name");
    DataStream stream = model;
    stream.name = name;
    // The template name defaults to the stream's name.
    stream.template_name = text_of(field(spec, "template"), name);
    for (int64_t g = 1; g <= generations; ++g, ++serial) {
      const Value* entry = backing ? &backing->as_array()[static_cast<size_t>(g - 1)] : nullptr;
      const std::string bwhere = fmt::format("{}.backing[{}]", swhere, g - 1);
      if (entry && !entry->is_object()) bad(bwhere, "expected a mapping of index fields");
      // An entry's created overrides the slot time, and the date range below follows it.
      int64_t created = entry ? time_of(field(*entry, "created"), start + (g - 1) * *step, bwhere) : start + (g - 1) * *step;
      std::string index_name = entry ? text_of(field(*entry, "name")) : "";
      // Without a name in the entry, backing_index_name makes one from the stream, generation and
      // creation time.
      if (index_name.empty()) index_name = backing_index_name(cluster, name, g, created);
      if (auto reason = invalid_index_name(index_name)) bad(bwhere, *reason);
      if (cluster.find(index_name)) bad(bwhere, "index " + index_name + " already exists");
      auto index = cluster.make_index(index_name);
      index->version_created = cluster.version;
      index->created_ms = created;
      index->shards = stream.shards;
      index->replicas = stream.replicas;
      index->docs = spread(field(spec, "docs"), 1000, serial * 2 + 1, false, where);
      index->pri_bytes = spread(field(spec, "size"), index->docs * 512, serial * 2 + 2, true, where);
      index->segments = static_cast<int>(spread(field(spec, "segments"), 1, serial * 3 + 7, false, where));
      index->settings = stream.settings;
      index->mappings = mappings;
      index->date_fields[stream.timestamp_field] = std::make_pair(created, created + *step - 1);
      if (entry) {
        // Checked before fill_index, which would otherwise attach the aliases.
        if (field(*entry, "aliases")) bad(bwhere, "aliases cannot point at backing indices of a data stream");
        fill_index(cluster, *index, *entry, bwhere);
        // Set again after fill_index because the entry's settings may have overwritten it.
        index->settings["index.hidden"] = "true";
      }
      Index& added = cluster.add_index(std::move(index));
      place(cluster, added, entry ? field(*entry, "allocation") : nullptr, bwhere);
      stream.indices.push_back(index_name);
    }
    // The generation is at least the number of backing indices; a larger value is kept, so
    // generations 3 with generation 10 gives 10.
    stream.generation = std::max(generations, int_of(field(spec, "generation"), generations, where));
    cluster.add_data_stream(std::move(stream));
  }
}

// The cluster's behaviour: poll counts, final states, limits, faults of verify and reindex.
void load_behaviour(Cluster& cluster, const Value& scenario) {
  Behaviour& behaviour = cluster.behaviour;
  if (const Value* b = field(scenario, "behaviour")) {
    behaviour.snapshot_polls = static_cast<int>(int_of(field(*b, "snapshot_polls"), behaviour.snapshot_polls, "behaviour"));
    behaviour.snapshot_final_state = text_of(field(*b, "snapshot_final_state"), behaviour.snapshot_final_state);
    if (!valid_final_state(behaviour.snapshot_final_state))
      bad("behaviour.snapshot_final_state", "SUCCESS, PARTIAL or FAILED");
    if (const Value* states = field(*b, "snapshot_final_states")) {
      if (!states->is_object()) bad("behaviour.snapshot_final_states", "a mapping of repository[/snapshot] to a state");
      // Keys name a repository or a repository/snapshot pair; each state is checked like the
      // single one above.
      for (const auto& [target, state] : states->as_object()) {
        std::string text = text_of(&state);
        if (!valid_final_state(text)) bad("behaviour.snapshot_final_states." + std::string(target), "SUCCESS, PARTIAL or FAILED");
        behaviour.snapshot_final_states[std::string(target)] = text;
      }
    }
    behaviour.recovery_empty_polls = static_cast<int>(int_of(field(*b, "recovery_empty_polls"), behaviour.recovery_empty_polls, "behaviour"));
    behaviour.task_polls = static_cast<int>(int_of(field(*b, "task_polls"), behaviour.task_polls, "behaviour"));
    behaviour.recovery_polls = static_cast<int>(int_of(field(*b, "recovery_polls"), behaviour.recovery_polls, "behaviour"));
    behaviour.relocation_polls = static_cast<int>(int_of(field(*b, "relocation_polls"), behaviour.relocation_polls, "behaviour"));
    behaviour.line_limit = static_cast<size_t>(int_of(field(*b, "line_limit"), static_cast<int64_t>(behaviour.line_limit), "behaviour"));
    behaviour.line_limit_mode = text_of(field(*b, "line_limit_mode"), behaviour.line_limit_mode);
    behaviour.latency_ms = static_cast<int>(int_of(field(*b, "latency_ms"), behaviour.latency_ms, "behaviour"));
    cluster.reindex_failures = static_cast<int>(int_of(field(*b, "reindex_failures"), 0, "behaviour"));
    if (const Value* outcomes = field(*b, "reindex_outcomes")) {
      // Errors from parse_reindex_outcomes are rethrown with the scenario path.
      try {
        cluster.reindex_outcomes = parse_reindex_outcomes(*outcomes);
      } catch (const std::runtime_error& error) {
        bad("behaviour.reindex_outcomes", error.what());
      }
    }
  }
  if (const Value* repo = field(scenario, "path_repo")) behaviour.path_repo = strings_of(repo);
  if (const Value* rules = field(scenario, "verify_fails")) {
    if (!rules->is_array()) bad("verify_fails", "a list of {name} or {location} rules");
    for (const auto& rule : rules->as_array()) {
      VerifyFailRule parsed{text_of(field(rule, "name")), text_of(field(rule, "location"))};
      // A rule needs at least one of name and location.
      if (parsed.name.empty() && parsed.location.empty()) bad("verify_fails", "each rule names a name or a location");
      behaviour.verify_fails.push_back(std::move(parsed));
    }
  }
  if (const Value* list = field(scenario, "reindex_whitelist")) behaviour.reindex_whitelist = strings_of(list);

}

// The nodes (two plain ones when none are listed), then the listed indices.
void load_nodes_and_indices(Cluster& cluster, const Value& scenario) {
  auto nodes = named_entries(field(scenario, "nodes"), "nodes");
  // The two default nodes exist only when no nodes are listed at all.
  if (nodes.empty()) {
    for (const char* name : {"node-1", "node-2"}) cluster.nodes.push_back(make_node(cluster, name, Object{}, "nodes"));
  }
  for (const auto& [name, spec] : nodes) cluster.nodes.push_back(make_node(cluster, name, spec, "nodes." + name));

  for (const auto& [name, spec] : named_entries(field(scenario, "indices"), "indices")) {
    std::string where = "indices." + name;
    if (auto reason = invalid_index_name(name)) bad(where, *reason);
    // The mapping form cannot repeat a name, but the list form can.
    if (cluster.find(name)) bad(where, "listed twice");
    auto index = cluster.make_index(name);
    index->version_created = cluster.version;
    fill_index(cluster, *index, spec, where);
    Index& added = cluster.add_index(std::move(index));
    // Placement runs after the index is added and after all nodes exist, so allocation entries can
    // name any listed node.
    place(cluster, added, field(spec, "allocation"), where);
  }
}

// One snapshot of a repository, with an image of each index it holds: of the live index when
// the entry gives nothing but a name, else built from the entry.
Snapshot load_snapshot(Cluster& cluster, const std::string& repository, const std::string& snap_name, const Value& snap,
                       const std::string& swhere) {
  // Snapshot poll counts default to the behaviour loaded earlier, so load_behaviour must run
  // before repositories.
  const Behaviour& behaviour = cluster.behaviour;
  Snapshot snapshot;
  snapshot.name = snap_name;
  snapshot.repository = repository;
  snapshot.uuid = text_of(field(snap, "uuid"), cluster.new_uuid());
  snapshot.state = text_of(field(snap, "state"), "SUCCESS");
  // An IN_PROGRESS snapshot ends as SUCCESS unless given a final_state; other states end as
  // themselves.
  snapshot.final_state = text_of(field(snap, "final_state"), snapshot.state == "IN_PROGRESS" ? "SUCCESS" : snapshot.state);
  snapshot.polls_left = static_cast<int>(int_of(field(snap, "polls"), behaviour.snapshot_polls, swhere));
  snapshot.start_ms = time_of(field(snap, "start"), cluster.now_ms(), swhere);
  // The end defaults to 60000 ms after the start.
  snapshot.end_ms = time_of(field(snap, "end"), snapshot.start_ms + 60000, swhere);
  snapshot.include_global_state = bool_of(field(snap, "include_global_state"), false);
  snapshot.failed_indices = strings_of(field(snap, "failed_indices"));
  if (const Value* metadata = field(snap, "metadata"); metadata && metadata->is_object()) snapshot.metadata = metadata->as_object();
  for (const auto& [index_name, index_spec] : named_entries(field(snap, "indices"), swhere + ".indices")) {
    snapshot.indices.push_back(index_name);
    std::shared_ptr<Index> image;
    // An entry with at most one key, such as a bare name, copies a live index of that name; more
    // keys, or no live index, build a fresh image through fill_index.
    if (const Index* live = cluster.find(index_name); live && index_spec.as_object().size() <= 1) {
      image = std::make_shared<Index>(*live);
    } else {
      image = std::make_shared<Index>();
      image->name = index_name;
      image->uuid = cluster.new_uuid();
      image->created_ms = snapshot.start_ms;
      image->version_created = cluster.version;
      fill_index(cluster, *image, index_spec, swhere + ".indices." + index_name);
    }
    // Images carry no recovery state, even when copied from a live index.
    image->recovery.reset();
    snapshot.images[index_name] = image;
  }
  if (field(snap, "data_streams")) {
    snapshot.data_streams = strings_of(field(snap, "data_streams"));
  } else {
    // Taken from live backing indices: the streams they belong to now.
    std::set<std::string> streams;
    for (const auto& index_name : snapshot.indices)
      if (const DataStream* stream = cluster.stream_of(index_name)) streams.insert(stream->name);
    snapshot.data_streams.assign(streams.begin(), streams.end());
  }
  return snapshot;
}

// Settings are flattened to dotted keys and kept as text, without the "index." prefix that index
// settings get.
void load_repository(Cluster& cluster, const std::string& name, const Value& spec) {
  std::string where = "repositories." + name;
  Repository repository;
  repository.name = name;
  repository.type = text_of(field(spec, "type"), "fs");
  repository.verify_fails = bool_of(field(spec, "verify_fails"), false);
  if (const Value* settings = field(spec, "settings"); settings && settings->is_object()) {
    std::map<std::string, Value> flat;
    flatten_settings(*settings, "", flat);
    for (const auto& [key, value] : flat) repository.settings[key] = text_of(&value);
  }
  for (const auto& [snap_name, snap] : named_entries(field(spec, "snapshots"), where + ".snapshots"))
    repository.snapshots.push_back(load_snapshot(cluster, name, snap_name, snap, where + ".snapshots." + snap_name));
  cluster.repositories[name] = std::move(repository);
}

}  // namespace

Value parse_yaml(const std::string& text) {
  // The product's own reader, with the scalar typing of the action file; a scenario is data,
  // so it is taken literally and may be as large as the cluster it describes.
  sorvak::YamlReading literal;
  // Environment expansion is off, so scenario text stays as written.
  literal.expand_environment = false;
  literal.max_values = std::numeric_limits<size_t>::max();
  try {
    return sorvak::parse_yaml(text, "scenario", literal);
  } catch (const sorvak::ConfigurationError& e) {
    // Reader errors become runtime_error with the scenario prefix, the same type bad throws.
    throw std::runtime_error(std::string("scenario: not valid YAML/JSON: ") + e.what());
  }
}

Value read_scenario_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("scenario: cannot read " + path);
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  // Only a path ending in ".json" is parsed as strict JSON; every other path goes to the YAML
  // reader.
  if (path.size() > 5 && path.substr(path.size() - 5) == ".json") {
    boost::system::error_code ec;
    Value value = boost::json::parse(text, ec);
    if (ec) throw std::runtime_error("scenario: " + path + " is not valid JSON: " + ec.message());
    return value;
  }
  return parse_yaml(text);
}

void load_scenario(Cluster& cluster, const Value& scenario, std::optional<int64_t> now) {
  // A null document, such as an empty file, is allowed and leaves the cluster's defaults in place.
  if (!scenario.is_null() && !scenario.is_object()) bad("top level", "a scenario is a mapping");
  static const std::set<std::string> known = {"cluster", "now", "behaviour", "path_repo", "reindex_whitelist",
                                              "settings", "nodes", "indices", "repositories", "generate", "verify_fails",
                                              "data_streams"};
  if (scenario.is_object())
    for (const auto& [key, value] : scenario.as_object())
      if (!known.count(std::string(key))) bad("top level", "unknown key " + std::string(key));

  if (const Value* info = field(scenario, "cluster")) {
    cluster.cluster_name = text_of(field(*info, "name"), cluster.cluster_name);
    cluster.cluster_uuid = text_of(field(*info, "uuid"), cluster.cluster_uuid);
    cluster.version = text_of(field(*info, "version"), cluster.version);
  }
  // A now given by the caller wins over the scenario's own now.
  if (now) cluster.fixed_now = now;
  else if (const Value* when = field(scenario, "now")) cluster.fixed_now = time_of(when, 0, "now");

  load_behaviour(cluster, scenario);

  if (const Value* settings = field(scenario, "settings")) {
    // Flattened settings are added to the maps already held rather than replacing them.
    if (const Value* p = field(*settings, "persistent")) flatten_settings(*p, "", cluster.persistent);
    if (const Value* t = field(*settings, "transient")) flatten_settings(*t, "", cluster.transient);
  }

  load_nodes_and_indices(cluster, scenario);
  if (const Value* generators = field(scenario, "generate")) {
    if (!generators->is_array()) bad("generate", "expected a list of generators");
    size_t n = 0;
    for (const auto& spec : generators->as_array()) generate(cluster, spec, fmt::format("generate[{}]", n++));
  }
  for (const auto& [name, spec] : named_entries(field(scenario, "data_streams"), "data_streams"))
    load_data_stream(cluster, name, spec);
  // Runs after every index and stream is loaded, so an alias declared early that matches an index
  // loaded later is still caught.
  for (const auto& [alias, members] : cluster.aliases())
    if (cluster.find(alias)) bad("aliases", "alias " + alias + " has the name of an index");

  // Repositories load last so snapshot images can copy live indices and find the streams of
  // backing indices.
  for (const auto& [name, spec] : named_entries(field(scenario, "repositories"), "repositories"))
    load_repository(cluster, name, spec);
}

}  // namespace sim
