// The lifecycle explain answer: for each index, whether a lifecycle policy manages it and, if
// so, where in its phases it stands. Phases follow the index's tier: a partial mount is in the
// frozen phase, a full mount in the cold phase, anything else in the hot phase.
#include "api.hpp"
#include "text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sim {

namespace {

std::string phase_of(const Index& index) {
  if (index.setting("index.store.snapshot.partial") == "true") return "frozen";
  if (!index.setting("index.store.snapshot.snapshot_name").empty()) return "cold";
  return "hot";
}

Value explain_lifecycle(Call& call) {
  Cluster& cluster = call.cluster;
  const bool only_managed = call.flag("only_managed", false);
  const bool only_errors = call.flag("only_errors", false);
  ResolveOptions options = resolve_options(call, Expand{true, true, true});
  Object indices;
  for (Index* index : cluster.resolve(index_expression(call), options).indices) {
    const std::string policy = index->setting("index.lifecycle.name");
    Object entry;
    entry["index"] = index->name;
    entry["managed"] = !policy.empty();
    if (policy.empty()) {
      if (only_managed || only_errors) continue;
      indices[index->name] = std::move(entry);
      continue;
    }
    if (only_errors) continue;  // the simulated policies never fail a step
    const int64_t age_ms = std::max<int64_t>(cluster.now_ms() - index->created_ms, 0);
    entry["policy"] = policy;
    entry["index_creation_date_millis"] = index->created_ms;
    entry["time_since_index_creation"] = fmt::format("{}s", age_ms / 1000);
    entry["lifecycle_date_millis"] = index->created_ms;
    entry["age"] = fmt::format("{}s", age_ms / 1000);
    entry["phase"] = phase_of(*index);
    entry["phase_time_millis"] = index->created_ms;
    entry["action"] = "complete";
    entry["action_time_millis"] = index->created_ms;
    entry["step"] = "complete";
    entry["step_time_millis"] = index->created_ms;
    indices[index->name] = std::move(entry);
  }
  Object answer;
  answer["indices"] = std::move(indices);
  return answer;
}

}  // namespace

void add_lifecycle_routes(std::vector<Route>& routes) {
  routes.push_back({"GET", "/{index}/_ilm/explain", "ilm.explain_lifecycle", explain_lifecycle,
                    {"only_managed", "only_errors", "master_timeout", "expand_wildcards",
                     "ignore_unavailable", "allow_no_indices"}});
}

}  // namespace sim
