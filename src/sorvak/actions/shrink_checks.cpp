// Shrink, before the changes: the choice of the node the shards gather on, and the checks
// each index passes before it is shrunk.
#include "sorvak/actions/shrink.hpp"

#include "sorvak/connection/stop_aware_client.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/stop_request.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace sorvak {
namespace {

// The roles that make a node hold ordinary data; cold and frozen nodes do not qualify.
constexpr std::string_view kDataNodeRoles[] = {"data", "data_content", "data_hot", "data_warm"};

// Reads a whole number the cluster may send either as text or as a number. Text that is not a
// number makes std::stoll throw std::invalid_argument.
int64_t whole(const Value& v) {
  if (v.is_string()) return std::stoll(std::string(v.get_string()));
  return v.to_number<int64_t>();
}

}  // namespace

// ---- Node choice ----

bool Shrink::exclude_node(const std::string& name) {
  // The match is exact and case-sensitive against the configured filter names. A match is logged
  // at INFO, and the caller then skips or refuses the node.
  if (std::find(exclude_nodes_.begin(), exclude_nodes_.end(), name) == exclude_nodes_.end())
    return false;
  loggit_->info("Excluding node \"{}\" due to node_filters", name);
  return true;
}

// A node qualifies when it has at least one of the ordinary data roles. A master role then rules
// it out, unless permit_masters_ is set, in which case it is kept with a warning. The name is used
// only in log lines and falls back to the id.
bool Shrink::data_node(const std::string& node_id) {
  const std::vector<std::string> roles = node_roles(*client_, node_id);
  const std::string name = node_id_to_name(*client_, node_id).value_or(node_id);
  const auto has = [&](std::string_view role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
  };
  if (std::none_of(std::begin(kDataNodeRoles), std::end(kDataNodeRoles), has)) {
    loggit_->info("Skipping node \"{}\": non-data node", name);
    return false;
  }
  if (has("master")) {
    if (!permit_masters_) {
      loggit_->info("Skipping node \"{}\": master node", name);
      return false;
    }
    loggit_->warn(
        "Not skipping node \"{}\" which is a master node (not recommended), but permit_masters "
        "is True",
        name);
  }
  return true;
}

// The named node must exist, must not be excluded and must be a data node; the first two failures
// are configuration errors, the third an ActionError. Its free space comes from node stats and is
// 0 when absent or not a number, which then fails the disk-space check. node_qualified_ makes this
// run only once, so the named node's free space is read for the first index only.
void Shrink::qualify_single_node() {
  const auto id = name_to_node_id(*client_, shrink_node_);
  if (!id) throw ConfigurationError(fmt::format("Unable to find node named: \"{}\"", shrink_node_));
  if (exclude_node(shrink_node_))
    throw ConfigurationError(fmt::format("Node \"{}\" listed for exclusion", shrink_node_));
  if (!data_node(*id))
    throw ActionError(fmt::format("Node \"{}\" is not usable as a shrink node", shrink_node_));
  const Value stats = client_->nodes().stats();
  const Value* avail = find_path(stats, {"nodes", *id, "fs", "total", "available_in_bytes"});
  node_ = ShrinkNode{shrink_node_, *id, avail && avail->is_number() ? whole(*avail) : 0};
  node_qualified_ = true;
}

// Resets node_ first, so a node chosen for an earlier index never carries over. E.g. with
// qualifying nodes showing 50 and 80 units free in that order, the first sets avail to 50 and the
// second replaces it with 80. With no qualifying node, the name stays unset and avail stays 0.
void Shrink::most_available_node() {
  node_ = ShrinkNode{};
  const Value stats = client_->nodes().stats();
  const Value* nodes = find_path(stats, {"nodes"});
  if (!nodes || !nodes->is_object()) return;
  for (const auto& entry : nodes->get_object()) {
    const std::string id(entry.key());
    const Value* name_value = find_path(entry.value(), {"name"});
    // The stats name, or the id when the name is absent, is what the exclusion list is matched
    // against.
    const std::string name = name_value ? to_text(*name_value) : id;
    if (exclude_node(name)) {
      loggit_->debug("Node \"{}\" excluded by node filters", name);
      continue;
    }
    if (!data_node(id)) {
      loggit_->debug("Node \"{}\" is not a data node", name);
      continue;
    }
    const Value* avail = find_path(entry.value(), {"fs", "total", "available_in_bytes"});
    const int64_t free = avail && avail->is_number() ? whole(*avail) : 0;
    // Strictly more: a tie keeps the node met first, and a full node is never chosen.
    if (free > node_.avail) node_ = ShrinkNode{name, id, free};
  }
}

// The literal DETERMINISTIC picks the node with the most free space and recomputes it for each
// index. Any other value names one fixed node, which is qualified only once.
void Shrink::check_node() {
  if (shrink_node_ != "DETERMINISTIC") {
    if (!node_qualified_) qualify_single_node();
  } else {
    most_available_node();
  }
}

// ---- Checks ----

void Shrink::check_failed(const std::string& message, bool dry_run) {
  // In a dry run, execution goes on to the next check, so every failing check gets its own
  // warning.
  if (!dry_run) throw ActionError(message);
  loggit_->warn("DRY-RUN: {}", message);
}

// Counts documents on primary shards only, so replicas do not inflate the number. A missing count
// is a MissingKeyError, not zero.
int64_t Shrink::primary_docs(const std::string& index) {
  const Value stats = client_->indices().stats({{"index", index}});
  const Value* count = find_path(stats, {"indices", index, "primaries", "docs", "count"});
  if (!count) throw MissingKeyError(fmt::format("no document count for index {}", index));
  return whole(*count);
}

// Three tests run in order, and the first one that fails gives the answer: resize.source.name must
// equal the source, the primary document counts must match, and relocate_check must pass. E.g. a
// target holding 900 documents against a source with 1000 returns "it holds 900 documents, the
// source 1000".
std::optional<std::string> Shrink::target_gap(const std::string& index,
                                              const std::string& target) {
  const Value info = client_->indices().get({{"index", target}});
  const Value* made_from = find_path(info, {target, "settings", "index", "resize", "source", "name"});
  if (!made_from || to_text(*made_from) != index)
    return fmt::format("it was not shrunk from \"{}\"", index);
  const int64_t source_docs = primary_docs(index);
  const int64_t target_docs = primary_docs(target);
  if (target_docs != source_docs)
    return fmt::format("it holds {} documents, the source {}", target_docs, source_docs);
  if (!relocate_check(*client_, target)) return std::string("not all of its shards have started");
  return std::nullopt;
}

// The leftover-target test comes first, so a finished earlier run is taken as done without the
// other checks. Each later failure goes through check_failed. This records the source's current
// write block and pin into found_block_ and found_pin_.
std::optional<Shrink::Leftover> Shrink::pre_shrink_check(const std::string& index, bool dry_run) {
  loggit_->debug("BEGIN PRE_SHRINK_CHECK");
  const std::string target = shrink_target(index);
  loggit_->debug("Check that target exists");
  if (client_->indices().exists({{"index", target}})) {
    // A run stopped after its shrink leaves a target behind; a complete one is that run's
    // work, and doing it again would only fail on the existing name.
    const auto gap = target_gap(index, target);
    Leftover found{!gap, gap ? fmt::format("Target index \"{}\" already exists and is not a "
                                           "complete shrink of \"{}\": {}",
                                           target, index, *gap)
                             : fmt::format("Target index \"{}\" already exists as a complete "
                                           "shrink of \"{}\"; taken as done",
                                           target, index)};
    // A complete target returns in both modes. An incomplete one ends a real run here, while a dry
    // run warns and goes on so the remaining checks still report.
    if (found.complete || !dry_run) return found;
    loggit_->warn("DRY-RUN: {}", found.message);
  }

  loggit_->debug("Check doc count constraints");
  const int64_t docs = primary_docs(index);
  // E.g. 2 target shards allow at most 2 × 2147483519 = 4294967038 documents.
  if (docs > MAX_DOCS_PER_SHARD * number_of_shards_)
    check_failed(fmt::format("Too many documents ({}) to fit in {} shard(s). Maximum number of "
                             "docs per shard is {}",
                             docs, number_of_shards_, MAX_DOCS_PER_SHARD),
                 dry_run);

  loggit_->debug("Check shard count");
  const Value info = client_->indices().get({{"index", index}});
  const Value* shards_value = find_path(info, {index, "settings", "index", "number_of_shards"});
  if (!shards_value) throw MissingKeyError(fmt::format("no shard count for index {}", index));
  // The shrink changes these two on the source; what they are now is what it puts back.
  const Value* block = find_path(info, {index, "settings", "index", "blocks", "write"});
  const Value* pin =
      find_path(info, {index, "settings", "index", "routing", "allocation", "require", "_name"});
  // An absent setting is stored as null, the form SourceChanges uses for "was not set".
  found_block_ = block ? *block : Value(nullptr);
  found_pin_ = pin ? *pin : Value(nullptr);
  const int64_t source_shards = whole(*shards_value);
  // The target must have strictly fewer shards: an equal count fails as well.
  if (number_of_shards_ >= source_shards)
    check_failed(fmt::format("Target number of shards ({}) must be less than current number of "
                             "shards ({}) in index \"{}\"",
                             number_of_shards_, source_shards, index),
                 dry_run);

  loggit_->debug("Check shard factor");
  // Collects the divisors of the source count that are below the count itself. E.g. 12 source
  // shards give 1, 2, 3, 4, 6, so a target of 4 passes and 5 fails. A one-shard source gives an
  // empty list, so any target fails here.
  Array divisors;
  for (int64_t d = 1; d < source_shards; ++d)
    if (source_shards % d == 0) divisors.push_back(d);
  if (std::none_of(divisors.begin(), divisors.end(),
                   [&](const Value& d) { return d.as_int64() == number_of_shards_; }))
    check_failed(fmt::format("\"{}\" is not a valid factor of {} shards of index {}. Valid "
                             "values are {}",
                             number_of_shards_, source_shards, index, literal(Value(divisors))),
                 dry_run);

  loggit_->debug("Check node availability");
  // Runs before the disk check, which reads node_.avail as set here.
  check_node();

  loggit_->debug("Check available disk space");
  // Twice the primaries' size plus 32768 must be strictly below the node's free space. E.g. 1000
  // bytes of primaries require 34768, so a node with exactly 34768 free fails. An unset node has
  // avail 0 and always fails.
  const int64_t required = 2 * index_size(*client_, index, "primaries") + 32768;
  if (required < node_.avail)
    loggit_->debug(
        "Sufficient space available for 2x the size of index \"{}\". Required: {}, available: {}",
        index, required, node_.avail);
  else
    check_failed(fmt::format("Insufficient space available for 2x the size of index \"{}\", "
                             "shrinking will exceed space available. Required: {}, available: {}",
                             index, required, node_.avail),
                 dry_run);
  loggit_->debug("FINISH PRE_SHRINK_CHECK");
  return std::nullopt;
}

// Collects the copies routed to the chosen node's id. It passes when their number equals the
// number of shard numbers: e.g. a 4-shard source with copies of shards 0 to 3 on that node passes,
// while one with only 0 to 2 fails and lists those three. A copy with no node, or a node_ with no
// id, is never counted.
void Shrink::check_all_shards(const std::string& index) {
  const Value state = client_->cluster().state({{"index", index}});
  const Value* shards = find_path(state, {"routing_table", "indices", index, "shards"});
  if (!shards || !shards->is_object())
    throw MissingKeyError(fmt::format("no routing table for index {}", index));
  Array found;
  for (const auto& shard : shards->get_object()) {
    if (!shard.value().is_array()) continue;
    for (const auto& copy : shard.value().get_array()) {
      const Value* node = find_path(copy, {"node"});
      if (!node || !node->is_string() || !node_.id || node->get_string() != *node_.id) continue;
      const Value* primary = find_path(copy, {"primary"});
      // The shard key is text and is converted with std::stoll; the primary flag defaults to
      // false. The record serves only the debug line and the error message.
      found.push_back(Object{{"shard", std::stoll(std::string(shard.key()))},
                             {"primary", primary ? *primary : Value(false)}});
    }
  }
  if (found.size() == shards->get_object().size()) return;
  loggit_->debug("Found these shards on node \"{}\": {}", node_.name.value_or(""),
                 literal(Value(found)));
  throw ActionError(fmt::format(
      "Unable to shrink index \"{}\" as not all shards were found on the designated shrink node "
      "({}): {}",
      index, node_.name.value_or(""), literal(Value(found))));
}

}  // namespace sorvak
