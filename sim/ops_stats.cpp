// Operations on index data: flush, forcemerge, stats, segments, recovery and search.
#include "api.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace sim {

namespace {

// Resolves the request's index expression with forbid_closed set, then drops any index the resolve
// still returns closed, so flush, forcemerge and segments each work on open indices only.
std::vector<Index*> open_targets(Call& call) {
  ResolveOptions options = resolve_options(call, Expand{true, false, false});
  options.forbid_closed = true;
  std::vector<Index*> indices = call.cluster.resolve(index_expression(call), options).indices;
  std::erase_if(indices, [](Index* index) { return !index->open; });
  return indices;
}

// Counts every copy in every shard's routing as total and the Started or Relocating ones as
// active. For example, two shards, each with a started primary and an initializing replica, give
// {4, 2}.
std::pair<int, int> copy_counts(const std::vector<Index*>& indices) {
  int total = 0, active = 0;
  for (Index* index : indices)
    for (const auto& shard : index->routing)
      for (const auto& copy : shard) {
        ++total;
        if (copy.state == CopyState::Started || copy.state == CopyState::Relocating) ++active;
      }
  return {total, active};
}

// Flush changes no state. It only reports how many copies the targets have and how many of them
// are active.
Value indices_flush(Call& call) {
  auto indices = open_targets(call);
  auto [total, active] = copy_counts(indices);
  Object answer;
  answer["_shards"] = shards_header(total, active);
  return answer;
}

Value indices_forcemerge(Call& call) {
  Cluster& cluster = call.cluster;
  auto indices = open_targets(call);
  // The default of 1 applies when max_num_segments is absent. The exclusivity check below fires
  // only when the parameter was actually sent, so only_expunge_deletes alone still passes.
  int64_t wanted = call.get_int("max_num_segments", 1);
  if (call.has("max_num_segments") && call.flag("only_expunge_deletes", false))
    throw validation_failed("cannot set only_expunge_deletes and max_num_segments at the same time, those two parameters are mutually exclusive");
  int failed = 0;
  Array failures;
  for (Index* index : indices) {
    // An index that matches any merge_fails glob produces one failure per active copy and skips
    // both the expunge and the merge, so its segments and deleted docs stay as they were.
    if (std::any_of(cluster.merge_fails.begin(), cluster.merge_fails.end(),
                    [&](const std::string& pattern) { return glob_match(pattern, index->name); })) {
      // Every started copy fails its merge and keeps its segments.
      for (size_t s = 0; s < index->routing.size(); ++s)
        for (const auto& copy : index->routing[s]) {
          if (copy.state != CopyState::Started && copy.state != CopyState::Relocating) continue;
          ++failed;
          Object failure;
          failure["shard"] = static_cast<int64_t>(s);
          failure["index"] = index->name;
          failure["status"] = "INTERNAL_SERVER_ERROR";
          failure["reason"] = Object{{"type", "merge_exception"}, {"reason", "merge failed"}};
          failures.push_back(std::move(failure));
        }
      continue;
    }
    // Expunging only clears the deleted-document count; segment counts are not touched on this
    // path.
    if (call.flag("only_expunge_deletes", false)) {
      index->deleted_docs = 0;
      continue;
    }
    // Merging can only lower a copy's segment count, and a wanted value below 1 counts as 1. With
    // wanted 3, a copy at 7 drops to 3 while a copy at 2 stays at 2. Every copy is lowered,
    // whatever its state.
    for (auto& shard : index->routing)
      for (auto& copy : shard) copy.segments = static_cast<int>(std::min<int64_t>(copy.segments, std::max<int64_t>(wanted, 1)));
  }
  // Counted after the merge loop. Because failed is summed over all indices, the successful count
  // is active minus failed, and the failed count and failures list appear only when at least one
  // copy failed.
  auto [total, active] = copy_counts(indices);
  Object answer;
  Object shards = shards_header(total, active - failed);
  if (failed) {
    shards["failed"] = failed;
    shards["failures"] = std::move(failures);
  }
  answer["_shards"] = std::move(shards);
  // With wait_for_completion=false, the finished answer is stored as the task's response with zero
  // polls left, and the caller gets only the node:id string that tasks.get looks up.
  if (!call.flag("wait_for_completion", true)) {
    // The merge is already done; the task answers completed on its first poll.
    Task task;
    // The task goes on the master node, on the first node when master_node() is negative, or on
    // "sim" when the cluster has no nodes. next_task_id is post-incremented, so each stored task
    // gets a new id.
    task.node = cluster.nodes.empty() ? "sim" : cluster.nodes[static_cast<size_t>(std::max(cluster.master_node(), 0))].id;
    task.id = cluster.next_task_id++;
    task.action = "indices:admin/forcemerge";
    task.description = fmt::format("Force-merge indices {}", index_expression(call));
    task.start_ms = cluster.now_ms();
    task.polls_left = 0;
    task.response = answer;
    std::string id = fmt::format("{}:{}", task.node, task.id);
    cluster.tasks[task.id] = std::move(task);
    Object started;
    started["task"] = id;
    return started;
  }
  return answer;
}

// ---- stats ---------------------------------------------------------------------------------

const std::vector<std::string> kStatsMetrics = {"_all", "docs", "store", "indexing", "search", "segments",
                                                "merge", "refresh", "flush", "get", "fielddata", "query_cache",
                                                "request_cache", "completion", "warmer", "bulk", "translog",
                                                "recovery", "shard_stats", "mappings", "dense_vector"};

// Builds one stats section holding every requested metric, or all of them when "_all" is among the
// requested ones, in the fixed kStatsMetrics order rather than request order. Only docs, store and
// segments carry numbers; each other metric gets an empty object. index is null for the _all
// sections.
Object stats_block(const Index* index, bool primaries_only, const std::vector<std::string>& metrics,
                   int64_t docs, int64_t deleted, int64_t bytes, int64_t segments) {
  auto wants = [&](const char* metric) {
    return std::find(metrics.begin(), metrics.end(), "_all") != metrics.end() ||
           std::find(metrics.begin(), metrics.end(), metric) != metrics.end();
  };
  Object block;
  for (const auto& metric : kStatsMetrics) {
    if (metric == "_all" || !wants(metric.c_str())) continue;
    if (metric == "docs") {
      Object d;
      d["count"] = docs;
      d["deleted"] = deleted;
      block["docs"] = std::move(d);
    } else if (metric == "store") {
      Object s;
      // A partial mount keeps only its shared cache on the nodes; the data set itself stays
      // in the snapshot repository.
      const bool partial = index && index->setting("index.store.snapshot.partial") == "true";
      // With a null index, partial is false, so the _all sections always report the full bytes as
      // size_in_bytes.
      s["size_in_bytes"] = partial ? 0 : bytes;
      s["total_data_set_size_in_bytes"] = bytes;
      s["reserved_in_bytes"] = 0;
      block["store"] = std::move(s);
    } else if (metric == "segments") {
      Object s;
      s["count"] = segments;
      s["memory_in_bytes"] = 0;
      block["segments"] = std::move(s);
    } else {
      block[metric] = Object{};
    }
  }
  (void)index;
  (void)primaries_only;
  return block;
}

// Where a shard copy lives, as the stats and segments answers show it.
Object copy_routing(const Cluster& cluster, const ShardCopy& copy) {
  // copy.node indexes cluster.nodes without a range check. Both callers pass only Started or
  // Relocating copies.
  Object routing;
  routing["state"] = copy_state_name(copy.state);
  routing["primary"] = copy.primary;
  routing["node"] = cluster.nodes[static_cast<size_t>(copy.node)].id;
  return routing;
}

Value indices_stats(Call& call) {
  Cluster& cluster = call.cluster;
  // A missing metric path parameter means "_all". The comma list is checked against kStatsMetrics,
  // and the first unknown name fails the whole request with illegal_argument.
  std::vector<std::string> metrics = split(call.param("metric").empty() ? "_all" : call.param("metric"), ',');
  for (const auto& metric : metrics)
    if (std::find(kStatsMetrics.begin(), kStatsMetrics.end(), metric) == kStatsMetrics.end())
      throw illegal_argument(fmt::format("request [{}] contains unrecognized metric: [{}]", call.path, metric));
  // level defaults to indices. "shards" adds per-copy sections, "cluster" leaves the indices
  // object out, and any other value behaves like indices.
  std::string level = call.get("level", "indices");
  ResolveOptions options = resolve_options(call, Expand{true, false, false});
  // Unlike the other targets in this file, forbid_closed here follows the forbid_closed_indices
  // flag. Closed indices are still filtered out on the next line.
  options.forbid_closed = call.flag("forbid_closed_indices", true);
  std::vector<Index*> indices = cluster.resolve(index_expression(call), options).indices;
  std::erase_if(indices, [](Index* index) { return !index->open; });

  int64_t all_docs_p = 0, all_docs_t = 0, all_del = 0, all_bytes_p = 0, all_bytes_t = 0, all_seg_p = 0, all_seg_t = 0;
  Object per_index;
  for (Index* index : indices) {
    // Segment sums use active copies only. Two shards, each with a 3-segment primary and a
    // 3-segment replica, give seg_p 6 and seg_t 12.
    int64_t seg_p = 0, seg_t = 0;
    for (const auto& shard : index->routing)
      for (const auto& copy : shard) {
        if (copy.state != CopyState::Started && copy.state != CopyState::Relocating) continue;
        seg_t += copy.segments;
        if (copy.primary) seg_p += copy.segments;
      }
    Object entry;
    entry["uuid"] = index->uuid;
    entry["health"] = index->health();
    entry["status"] = "open";
    // Primaries use docs and pri_bytes, while total uses total_docs() and total_bytes().
    // deleted_docs is the same in both sections.
    entry["primaries"] = stats_block(index, true, metrics, index->docs, index->deleted_docs, index->pri_bytes, seg_p);
    entry["total"] = stats_block(index, false, metrics, index->total_docs(), index->deleted_docs, index->total_bytes(), seg_t);
    if (level == "shards") {
      Object shards;
      for (size_t s = 0; s < index->routing.size(); ++s) {
        Array copies;
        for (const auto& copy : index->routing[s]) {
          if (copy.state != CopyState::Started && copy.state != CopyState::Relocating) continue;
          Object routing = copy_routing(cluster, copy);
          // Each copy gets an even share of the primary docs and bytes by integer division, with
          // deleted docs fixed at 0. For example, 10 docs over 3 shards shows 3 per copy, and the
          // remainder appears nowhere.
          Object item = stats_block(index, copy.primary, metrics, index->docs / index->shards, 0,
                                    index->pri_bytes / index->shards, copy.segments);
          item["routing"] = std::move(routing);
          copies.push_back(std::move(item));
        }
        shards[std::to_string(s)] = std::move(copies);
      }
      entry["shards"] = std::move(shards);
    }
    per_index[index->name] = std::move(entry);
    // The _all sections add up the same per-index figures, so they equal the sums over the listed
    // indices.
    all_docs_p += index->docs;
    all_docs_t += index->total_docs();
    all_del += index->deleted_docs;
    all_bytes_p += index->pri_bytes;
    all_bytes_t += index->total_bytes();
    all_seg_p += seg_p;
    all_seg_t += seg_t;
  }
  auto [total, active] = copy_counts(indices);
  Object all;
  all["primaries"] = stats_block(nullptr, true, metrics, all_docs_p, all_del, all_bytes_p, all_seg_p);
  all["total"] = stats_block(nullptr, false, metrics, all_docs_t, all_del, all_bytes_t, all_seg_t);
  Object answer;
  answer["_shards"] = shards_header(total, active);
  answer["_all"] = std::move(all);
  if (level != "cluster") answer["indices"] = std::move(per_index);
  return answer;
}

Value indices_segments(Call& call) {
  Cluster& cluster = call.cluster;
  auto indices = open_targets(call);
  Object per_index;
  for (Index* index : indices) {
    Object shards;
    for (size_t s = 0; s < index->routing.size(); ++s) {
      Array copies;
      for (const auto& copy : index->routing[s]) {
        if (copy.state != CopyState::Started && copy.state != CopyState::Relocating) continue;
        Object routing = copy_routing(cluster, copy);
        Object segments;
        // Negative segment counts show as no segments. With zero, the loop below never runs, so
        // the divisions by count are not reached.
        int count = std::max(copy.segments, 0);
        // A zero shard count falls back to the whole-index figures instead of dividing.
        int64_t shard_docs = index->shards ? index->docs / index->shards : index->docs;
        int64_t shard_bytes = index->shards ? index->pri_bytes / index->shards : index->pri_bytes;
        for (int n = 0; n < count; ++n) {
          Object segment;
          segment["generation"] = n;
          // Docs are split evenly, with the remainder on segment 0: 10 shard docs over 3 segments
          // give 4, 3 and 3. Bytes are split evenly too, but their remainder is dropped.
          segment["num_docs"] = shard_docs / count + (n == 0 ? shard_docs % count : 0);
          segment["deleted_docs"] = 0;
          segment["size_in_bytes"] = shard_bytes / count;
          segment["committed"] = true;
          segment["search"] = true;
          segment["version"] = "9.10.0";
          segment["compound"] = true;
          segment["attributes"] = Object{};
          segments[fmt::format("_{}", n)] = std::move(segment);
        }
        Object item;
        item["routing"] = std::move(routing);
        item["num_committed_segments"] = count;
        item["num_search_segments"] = count;
        item["segments"] = std::move(segments);
        copies.push_back(std::move(item));
      }
      shards[std::to_string(s)] = std::move(copies);
    }
    Object entry;
    entry["shards"] = std::move(shards);
    per_index[index->name] = std::move(entry);
  }
  auto [total, active] = copy_counts(indices);
  Object answer;
  answer["_shards"] = shards_header(total, active);
  answer["indices"] = std::move(per_index);
  return answer;
}

// ---- recovery ------------------------------------------------------------------------------

const char* stage_of(const Recovery& recovery) {
  // Maps progress onto the five stages by polls_done*5/polls_needed. With polls_needed 5, each
  // poll moves one stage; with 2, polls 0 and 1 give INIT and VERIFY_INDEX. Once polls_done
  // reaches polls_needed the stage is DONE, which keeps the array index below 5.
  static const char* stages[] = {"INIT", "INDEX", "VERIFY_INDEX", "TRANSLOG", "FINALIZE"};
  if (recovery.polls_done >= recovery.polls_needed) return "DONE";
  return stages[recovery.polls_done * 5 / std::max(recovery.polls_needed, 1)];
}

Value indices_recovery(Call& call) {
  Cluster& cluster = call.cluster;
  // There is no forbid_closed and no open filter here, so closed indices that the resolve returns
  // are listed too.
  ResolveOptions options = resolve_options(call, Expand{true, false, false});
  std::vector<Index*> indices = cluster.resolve(index_expression(call), options).indices;
  bool human = call.flag("human", false);
  bool active_only = call.flag("active_only", false);
  const int64_t now = cluster.now_ms();
  Object answer;
  for (Index* index : indices) {
    // Right after a restore the shards have no recovery record yet: the index is left out.
    if (index->recovery && index->recovery->empty_polls > 0) {
      // Each call spends one empty poll. An index with empty_polls 2 is missing from the first two
      // answers and is listed from the third.
      --index->recovery->empty_polls;
      continue;
    }
    // An index without a recovery record shows DONE for every copy that is not initializing, timed
    // from its creation.
    std::string stage = index->recovery ? stage_of(*index->recovery) : "DONE";
    Array shards;
    for (size_t s = 0; s < index->routing.size(); ++s) {
      for (const auto& copy : index->routing[s]) {
        // Unassigned copies (negative node) are left out. An initializing copy always shows INDEX,
        // whatever the record's stage.
        if (copy.node < 0) continue;
        std::string copy_stage = copy.state == CopyState::Initializing ? "INDEX" : stage;
        if (active_only && copy_stage == "DONE") continue;
        Object item;
        item["id"] = static_cast<int64_t>(s);
        // Replicas always show PEER. A primary takes the record's type, or EMPTY_STORE when there
        // is no record.
        std::string type = !copy.primary ? "PEER" : index->recovery ? index->recovery->type : "EMPTY_STORE";
        item["type"] = type;
        item["stage"] = copy_stage;
        item["primary"] = copy.primary;
        int64_t start = index->recovery ? index->recovery->start_ms : index->created_ms;
        item["start_time_in_millis"] = start;
        item["total_time_in_millis"] = std::max<int64_t>(now - start, 0);
        if (human) {
          item["start_time"] = iso_millis(start);
          item["total_time"] = format_time(std::max<int64_t>(now - start, 0));
        }
        // Only a SNAPSHOT primary carries a source naming repository, snapshot and source index;
        // every other copy gets an empty source object.
        if (index->recovery && copy.primary && type == "SNAPSHOT") {
          Object source;
          source["repository"] = index->recovery->repository;
          source["snapshot"] = index->recovery->snapshot;
          source["version"] = cluster.version;
          source["index"] = index->recovery->source_index;
          item["source"] = std::move(source);
        } else {
          item["source"] = Object{};
        }
        const Node& node = cluster.nodes[static_cast<size_t>(copy.node)];
        Object target;
        target["id"] = node.id;
        target["name"] = node.name;
        target["host"] = node.host;
        target["transport_address"] = node.host + ":9300";
        target["ip"] = node.host;
        item["target"] = std::move(target);
        int64_t shard_bytes = index->shards ? index->pri_bytes / index->shards : index->pri_bytes;
        // Progress is coarse: DONE is 100%, INIT is 0% and every other stage is 45%. A 1000-byte
        // shard in TRANSLOG shows 450 recovered bytes and "45.0%".
        double percent = copy_stage == "DONE" ? 100.0 : copy_stage == "INIT" ? 0.0 : 45.0;
        Object size;
        size["total_in_bytes"] = shard_bytes;
        size["recovered_in_bytes"] = static_cast<int64_t>(static_cast<double>(shard_bytes) * percent / 100.0);
        size["percent"] = fmt::format("{:.1f}%", percent);
        if (human) size["total"] = human_bytes(shard_bytes);
        Object detail;
        detail["size"] = std::move(size);
        item["index"] = std::move(detail);
        shards.push_back(std::move(item));
      }
    }
    // A listing is itself a poll. After the copies are built, the record advances by one, once per
    // index per call however many copies it has, and it stops at polls_needed.
    if (index->recovery && index->recovery->polls_done < index->recovery->polls_needed) ++index->recovery->polls_done;
    // With active_only, an index with no remaining copies is omitted. Without it, an index with no
    // assigned copies still appears with an empty shards array.
    if (shards.empty() && active_only) continue;
    Object entry;
    entry["shards"] = std::move(shards);
    answer[index->name] = std::move(entry);
  }
  return answer;
}

// ---- search --------------------------------------------------------------------------------

Value search(Call& call) {
  // Search returns no hits. The total is the sum of docs over the open targets, and both shard
  // counts are the summed shard count. Only min and max aggregations over the indices' recorded
  // date ranges are answered.
  Cluster& cluster = call.cluster;
  ResolveOptions options = resolve_options(call, Expand{true, false, false});
  options.forbid_closed = true;
  std::vector<Index*> indices = cluster.resolve(index_expression(call), options).indices;
  std::erase_if(indices, [](Index* index) { return !index->open; });
  int shards = 0;
  int64_t docs = 0;
  for (Index* index : indices) {
    shards += index->shards;
    docs += index->docs;
  }
  Object answer;
  answer["took"] = 1;
  answer["timed_out"] = false;
  Object shard_header = shards_header(shards, shards);
  shard_header["skipped"] = 0;
  answer["_shards"] = std::move(shard_header);
  Object total;
  total["value"] = docs;
  total["relation"] = "eq";
  Object hits;
  hits["total"] = std::move(total);
  hits["max_score"] = nullptr;
  hits["hits"] = Array{};
  answer["hits"] = std::move(hits);

  const Value* aggs = nullptr;
  // "aggs" is read first; "aggregations" is read only when "aggs" is absent.
  if (call.body.is_object()) {
    aggs = call.body.as_object().if_contains("aggs");
    if (!aggs) aggs = call.body.as_object().if_contains("aggregations");
  }
  if (aggs && aggs->is_object()) {
    bool typed = call.flag("typed_keys", false);
    Object results;
    for (const auto& [name, spec] : aggs->as_object()) {
      if (!spec.is_object() || spec.as_object().empty())
        throw parse_exception(fmt::format("Aggregation definition for [{}] is missing a type", std::string(name)));
      // The first key of the definition is taken as the type and its value as the parameters; any
      // further keys are not read.
      const auto& [type_key, params] = *spec.as_object().begin();
      std::string type(type_key);
      if (type != "min" && type != "max")
        throw api_error(400, "parsing_exception", fmt::format("Unknown aggregation type [{}] did you mean [min]?", type));
      std::string field;
      if (params.is_object())
        if (const Value* f = params.as_object().if_contains("field"); f && f->is_string()) field = std::string(f->as_string());
      std::optional<int64_t> value;
      for (Index* index : indices) {
        // Values come from documents: an index without any has none, whatever its scenario
        // says its timestamps were.
        if (index->docs == 0) continue;
        // Each index with documents and a set range for the field contributes its range start for
        // min or its range end for max, and the extreme value wins. Ranges [5,20] and [3,9] give
        // min 3 and max 20.
        auto it = index->date_fields.find(field);
        if (it == index->date_fields.end() || !it->second) continue;
        int64_t candidate = type == "min" ? it->second->first : it->second->second;
        if (!value || (type == "min" ? candidate < *value : candidate > *value)) value = candidate;
      }
      Object result;
      // When no index contributes, the value is null and value_as_string is left out.
      if (value) {
        result["value"] = static_cast<double>(*value);
        result["value_as_string"] = iso_millis(*value);
      } else {
        result["value"] = nullptr;
      }
      // typed_keys prefixes the result name with the type and "#", as in "max#newest".
      results[typed ? type + "#" + std::string(name) : std::string(name)] = std::move(result);
    }
    answer["aggregations"] = std::move(results);
  }
  return answer;
}

}  // namespace

// Flush and search are registered for both POST and GET, forcemerge for POST only, and stats,
// segments and recovery for GET only. Each route carries its operation name, handler and one of
// the parameter-name lists above.
void add_stats_routes(std::vector<Route>& routes) {
  const std::vector<std::string> flush = {"ignore_unavailable", "force", "wait_if_ongoing", "expand_wildcards",
                                          "allow_no_indices"};
  const std::vector<std::string> merge = {"max_num_segments", "only_expunge_deletes", "flush", "wait_for_completion",
                                          "ignore_unavailable", "allow_no_indices", "expand_wildcards"};
  const std::vector<std::string> stats = {"level", "expand_wildcards", "forbid_closed_indices",
                                          "include_segment_file_sizes", "fields", "completion_fields",
                                          "fielddata_fields", "groups", "include_unloaded_segments"};
  const std::vector<std::string> segments = {"ignore_unavailable", "allow_no_indices", "expand_wildcards", "verbose"};
  const std::vector<std::string> recovery = {"active_only", "detailed", "expand_wildcards", "ignore_unavailable",
                                             "allow_no_indices"};
  const std::vector<std::string> search_params = {
      "size", "from", "q", "ignore_unavailable", "allow_no_indices", "expand_wildcards", "typed_keys",
      "track_total_hits", "request_cache", "rest_total_hits_as_int", "search_type", "routing", "preference",
      "timeout", "terminate_after", "_source", "_source_includes", "_source_excludes", "sort", "scroll",
      "allow_partial_search_results", "batched_reduce_size", "ccs_minimize_roundtrips", "pre_filter_shard_size",
      "max_concurrent_shard_requests", "stored_fields", "docvalue_fields", "version", "seq_no_primary_term",
      "explain", "stats", "analyzer", "default_operator", "df", "lenient", "track_scores", "ignore_throttled"};
  for (const char* method : {"POST", "GET"}) {
    routes.push_back({method, "/_flush", "indices.flush", indices_flush, flush});
    routes.push_back({method, "/{index}/_flush", "indices.flush", indices_flush, flush});
    routes.push_back({method, "/_search", "search", search, search_params});
    routes.push_back({method, "/{index}/_search", "search", search, search_params});
  }
  routes.push_back({"POST", "/_forcemerge", "indices.forcemerge", indices_forcemerge, merge});
  routes.push_back({"POST", "/{index}/_forcemerge", "indices.forcemerge", indices_forcemerge, merge});
  routes.push_back({"GET", "/_stats", "indices.stats", indices_stats, stats});
  routes.push_back({"GET", "/_stats/{metric}", "indices.stats", indices_stats, stats});
  routes.push_back({"GET", "/{index}/_stats", "indices.stats", indices_stats, stats});
  routes.push_back({"GET", "/{index}/_stats/{metric}", "indices.stats", indices_stats, stats});
  routes.push_back({"GET", "/_segments", "indices.segments", indices_segments, segments});
  routes.push_back({"GET", "/{index}/_segments", "indices.segments", indices_segments, segments});
  routes.push_back({"GET", "/_recovery", "indices.recovery", indices_recovery, recovery});
  routes.push_back({"GET", "/{index}/_recovery", "indices.recovery", indices_recovery, recovery});
}

}  // namespace sim
