// Scenarios: the starting state of a simulated cluster, written as YAML or JSON (format in
// docs/simulator.md), including generators that produce large clusters without large files.
#pragma once

#include "cluster.hpp"

#include <optional>
#include <string>

namespace sim {

// Reads a scenario file (YAML or JSON) into a document value. Throws std::runtime_error.
Value read_scenario_file(const std::string& path);
// Parses YAML text (JSON is a subset) into a document value; quoted scalars stay texts.
Value parse_yaml(const std::string& text);
// Fills an empty cluster from a scenario. `now` (epoch ms) overrides the scenario's own `now`.
// Throws std::runtime_error naming the faulty entry.
void load_scenario(Cluster& cluster, const Value& scenario, std::optional<int64_t> now);

}  // namespace sim
