// What changed in a simulated cluster since its scenario was loaded: the plan a rehearsal
// prints is read from this, so it covers everything an action can do to indices, aliases,
// settings, snapshots and cluster settings.
#pragma once

#include "cluster.hpp"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace sim {

// The parts of the cluster a change can touch, as they stood when the scenario was loaded.
struct Baseline {
  struct IndexImage {
    std::string uuid;
    bool open = true;
    int replicas = 1;
    int64_t docs = 0;
    int max_segments = 0;
    std::map<std::string, std::string> settings;  // flat key -> serialised value
    std::map<std::string, std::string> aliases;   // alias -> serialised properties
  };
  int64_t taken_ms = 0;
  std::unordered_map<std::string, IndexImage> indices;
  std::map<std::string, std::string> repositories;                    // name -> type
  std::map<std::string, std::map<std::string, std::string>> snapshots;  // repository -> name -> state
  std::map<std::string, std::string> persistent, transient;          // serialised values
  std::map<std::string, std::vector<std::string>> data_streams;       // name -> backing indices
};

// Linear in indices, aliases and snapshots.
Baseline take_baseline(Cluster& cluster);

// The change since `baseline`, names sorted within each group:
//   {since, now,
//    indices: {deleted[], created[], closed[], opened[], shrunk[{source, target}],
//              reindexed[{index, sources[]}], restored[{index, repository, snapshot}],
//              mounted[{index, repository, snapshot, partial}], forcemerged[]},
//    aliases: {added[{alias, index}], removed[{alias, index}], changed[{alias, index}]},
//    settings: [{index, setting, before, after}],       (null: unset)
//    snapshots: {taken[{repository, snapshot, state, indices}], deleted[{repository, snapshot}],
//                restored[{repository, snapshot, indices[]}]},
//    repositories: {added[], removed[]},
//    cluster_settings: [{scope, setting, before, after}],
//    data_streams: {changed[{name, before[], after[]}]}}   (only when the cluster has streams)
Value diff_since(const Baseline& baseline, Cluster& cluster);

}  // namespace sim
