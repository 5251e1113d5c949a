/*
 * Shrinks each selected index into a target named prefix + source + suffix, and puts back its
 * changes to the source when something fails. The constructor reads the options into settings_ and
 * the post-allocation rule. do_action selects indices, checks the selection limits and runs
 * shrink_one on each. shrink_one pins the source to the shrink node, blocks its writes and asks
 * for the shrink, then hands over to after_shrink, which applies the post rule, moves aliases and
 * either deletes the source or lifts its pin. changed_ records the source's earlier pin and write
 * block as each one is changed, and undo_source_changes puts back exactly those.
 */
#include "sorvak/actions/shrink.hpp"

#include "sorvak/connection/stop_aware_client.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/stop_request.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/getters.hpp"
#include "sorvak/helpers/name_lists.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_shrink_options(const Options& opts, std::string_view& about) {
  check_search_pattern(opts, about);
  const std::string prefix = shrink_descriptor().text(opts, "shrink_prefix");
  const std::string suffix = shrink_descriptor().text(opts, "shrink_suffix");
  // The target is prefix + source + suffix; the source is a valid name already, and only the
  // prefix stands at the start of it.
  about = "shrink_prefix";
  // An empty prefix or suffix adds nothing to the name and needs no check.
  if (!prefix.empty()) check_index_name("shrink_prefix", prefix);
  about = "shrink_suffix";
  if (!suffix.empty()) check_index_name_part("shrink_suffix", suffix);
}

}  // namespace

const ActionDescriptor& shrink_descriptor() {
  namespace o = option_defaults;
  // The constructor and check_shrink_options both read option values through this one instance.
  static const ActionDescriptor descriptor{
      "shrink",
      "Shrinks each selected open index into a new index with fewer primary shards: the "
      "source's shards are gathered on one node and writes to it are blocked, the cluster "
      "makes the target, and the source is restored or deleted. On a failure a half-made "
      "target is deleted and the source's settings are put back.",
      "shrink-last-week.yml",
      ActionInput::index_list,
      nullptr,
      {
          {o::search_pattern(),
           "The indices listed before the filters run."},
          {o::shrink_node(),
           "The node to gather the shards on, or DETERMINISTIC for the data node with the most "
           "free disk space."},
          {o::node_filters(),
           "*permit_masters* (default false) lets master-eligible nodes be chosen; "
           "*exclude_nodes* lists node names never chosen."},
          {o::number_of_shards(),
           "The target's primary shards; it must divide the source's number of shards. Indices "
           "with this many shards or fewer are left out."},
          {o::number_of_replicas(),
           "The target's replicas."},
          {o::shrink_prefix(),
           "Put before the source's name to make the target's name."},
          {o::shrink_suffix(),
           "Put after the source's name to make the target's name."},
          {o::copy_aliases(),
           "With true the source's aliases move to the target."},
          {o::delete_after(),
           "With true the source is deleted once the target has fully recovered; otherwise, or "
           "while the target still recovers, the source stays and its pin to the shrink node is"
           " lifted."},
          {o::post_allocation(),
           "An allocation rule (as in the allocation action) put on the target after the "
           "shrink, such as a move to another tier."},
          {o::wait_for_active_shards(1),
           "The target's shard copies that must be active before the shrink request is "
           "answered."},
          {o::extra_settings(),
           "Settings of the target, plain or under *settings*."},
          {o::wait_for_completion(true),
           "With true the action waits until the target has recovered before it goes on (and "
           "only then deletes the source)."},
          {o::wait_for_rebalance(),
           "With true each wait watches the whole cluster (no shard relocating, health green); "
           "with false only the shards of the index concerned."},
          {o::wait_interval(9),
           "Seconds between two checks while waiting."},
          {o::max_wait(),
           "Seconds to wait at most before the action fails; -1 waits without end."},
      },
      check_shrink_options};
  return descriptor;
}

namespace {

// `into` gains every key of `from`; mappings met on both sides merge key by key.
void merge_into(Object& into, const Object& from) {
  // Example: into {"index": {"a": 1}} and from {"index": {"b": 2}} give {"index": {"a": 1, "b":
  // 2}}; when either side is not a mapping, from's value replaces into's.
  for (const auto& entry : from) {
    Value* mine = into.if_contains(entry.key());
    if (mine && mine->is_object() && entry.value().is_object())
      merge_into(mine->get_object(), entry.value().get_object());
    else
      into[entry.key()] = entry.value();
  }
}

}  // namespace

// The comma operator runs verify_index_list on the list before its client is taken. Every option
// value comes through shrink_descriptor(), so options left out take their defaults.
Shrink::Shrink(IndexList& list, const Options& opts, WaitClock clock)
    : index_list_(list),
      client_((verify_index_list(&list), list.client())),
      shrink_node_(shrink_descriptor().text(opts, "shrink_node")),
      permit_masters_(false),
      number_of_shards_(shrink_descriptor().whole(opts, "number_of_shards")),
      shrink_prefix_(shrink_descriptor().text(opts, "shrink_prefix")),
      shrink_suffix_(shrink_descriptor().text(opts, "shrink_suffix")),
      copy_aliases_(shrink_descriptor().flag(opts, "copy_aliases")),
      delete_after_(shrink_descriptor().flag(opts, "delete_after")),
      wait_for_active_shards_(shrink_descriptor().value(opts, "wait_for_active_shards")),
      wait_for_rebalance_(shrink_descriptor().flag(opts, "wait_for_rebalance")),
      wfc_(shrink_descriptor().flag(opts, "wait_for_completion")),
      wait_interval_(shrink_descriptor().whole(opts, "wait_interval")),
      max_wait_(shrink_descriptor().whole(opts, "max_wait")),
      clock_(std::move(clock)),
      loggit_(get_logger("sorvak.actions.shrink")) {
  // Both node_filters keys are optional: permit_masters changes only for a real boolean, and a
  // null exclude_nodes leaves the list empty.
  if (const Value* filters = opts.get("node_filters"); filters && filters->is_object()) {
    const Object& f = filters->get_object();
    if (const Value* v = f.if_contains("permit_masters"); v && v->is_bool())
      permit_masters_ = v->get_bool();
    if (const Value* v = f.if_contains("exclude_nodes"); v && !v->is_null())
      for (const auto& name : ensure_list(*v)) exclude_nodes_.push_back(to_text(name));
  }
  // An empty post_allocation mapping means no rule. A given rule defaults to allocation_type
  // require and value null, but must name its key as a string, because the key becomes part of the
  // setting name.
  if (const Value* post = opts.get("post_allocation");
      post && post->is_object() && !post->get_object().empty()) {
    Object rule = post->get_object();
    if (!rule.contains("allocation_type")) rule["allocation_type"] = "require";
    if (!rule.contains("key") || !rule.at("key").is_string())
      throw ConfigurationError("post_allocation needs a \"key\"");
    if (!rule.contains("value")) rule["value"] = nullptr;
    post_allocation_ = std::move(rule);
  }

  // Later merges win: shards and replicas come first, then extra_settings' inner settings mapping,
  // then its other keys, then the two nulls below, so a key of the same name set later replaces an
  // earlier one. Example: extra_settings {"settings": {"index.codec": "a"}, "index.codec": "b"}
  // leaves index.codec at b.
  settings_["index.number_of_shards"] = number_of_shards_;
  settings_["index.number_of_replicas"] = shrink_descriptor().whole(opts, "number_of_replicas");
  const auto apply = [this](const Value& part) {
    loggit_->debug("Adding extra_settings to shrink body: {}", literal(part));
    if (!part.is_object())
      throw ConfigurationError(fmt::format(
          "Unable to apply extra settings \"{}\" to shrink body. Exception: {}", literal(part),
          fmt::format("{} is not a mapping", literal(part))));
    merge_into(settings_, part.get_object());
  };
  // An extra_settings that is present but not a mapping is refused here, before any index is
  // touched; an empty one adds nothing.
  if (const Value* extra = opts.get("extra_settings")) {
    if (!extra->is_object())
      throw ConfigurationError(fmt::format(
          "Unable to apply extra settings \"{}\" to shrink body. Exception: {}", literal(*extra),
          "extra_settings is not a mapping"));
    if (!extra->get_object().empty()) {
      if (const Value* inner = extra->get_object().if_contains("settings")) apply(*inner);
      Object rest;
      for (const auto& entry : extra->get_object())
        if (entry.key() != "settings") rest[entry.key()] = entry.value();
      if (!rest.empty()) apply(rest);
    }
  }
  // The target must carry neither the pin nor the write block the action puts on the source.
  apply(Object{{"index.routing.allocation.require._name", nullptr},
               {"index.blocks.write", nullptr}});
  // Shrinking sets a write block on the source and, by default, deletes it afterwards.
  index_list_.leave_out_write_indices();
}

// Example: prefix "shrunk-" and an empty suffix turn logs-1 into shrunk-logs-1.
std::string Shrink::shrink_target(const std::string& index) const {
  return shrink_prefix_ + index + shrink_suffix_;
}

// ---- Changes ----

void Shrink::wait_for(const std::string& kind, const std::optional<std::string>& index) {
  // Every wait uses the action's interval, limit and clock. The cluster-wide waits that
  // wait_for_rebalance asks for pass no index.
  WaitArgs wait;
  wait.action = kind;
  wait.index = index;
  wait.wait_interval = wait_interval_;
  wait.max_wait = max_wait_;
  wait_for_it(*client_, wait, clock_);
}

void Shrink::route_index(const std::string& index, const std::string& type,
                         const std::string& key, const Value& value) {
  // The setting name is built as index.routing.allocation.<type>.<key>, so require and _name give
  // index.routing.allocation.require._name. Each call waits for the shards to settle before it
  // returns, so the next step finds them in place.
  client_->indices().put_settings(
      {{"index", index},
       {"settings", Object{{fmt::format("index.routing.allocation.{}.{}", type, key), value}}}});
  if (wait_for_rebalance_) wait_for("allocation", std::nullopt);
  else wait_for("relocate", index);
}

void Shrink::block_writes(const std::string& index, const Value& blocked) {
  // `blocked` is true to stop writes, or the source's earlier value to put that value back.
  client_->indices().put_settings(
      {{"index", index}, {"settings", Object{{"index.blocks.write", blocked}}}});
}

void Shrink::undo_source_changes(const std::string& index) {
  Object settings;
  if (changed_.block) settings["index.blocks.write"] = *changed_.block;
  if (changed_.pin) settings["index.routing.allocation.require._name"] = *changed_.pin;
  // The record is cleared before the request is sent, so a second call for the same index sends
  // nothing.
  changed_ = SourceChanges{};
  if (settings.empty()) return;
  loggit_->info("Restoring settings of source index \"{}\" changed by the shrink: {}", index,
                literal(Value(settings)));
  try {
    // The one request allowed after a stop: built only from values read before this action's
    // own change, so it can only put back what the shrink set, never change anything else.
    restore_settings(*client_, {{"index", index}, {"settings", settings}});
  } catch (const std::exception& err) {
    // A failed restore is only logged, so the failure that led here is still the one reported.
    loggit_->error("Unable to restore settings {} of index \"{}\": {}", literal(Value(settings)),
                   index, err.what());
  }
}

void Shrink::do_copy_aliases(const std::string& source, const std::string& target) {
  // Every alias of the source is removed from it and added to the target in a single
  // update_aliases request; with no aliases, nothing is sent.
  const Value answer = client_->indices().get_alias({{"index", source}});
  const Value* aliases = find_path(answer, {source, "aliases"});
  Array actions;
  if (aliases && aliases->is_object())
    for (const auto& entry : aliases->get_object()) {
      const std::string alias(entry.key());
      loggit_->debug("alias: {}", alias);
      actions.push_back(Object{{"remove", Object{{"alias", alias}, {"index", source}}}});
      actions.push_back(Object{{"add", Object{{"alias", alias}, {"index", target}}}});
    }
  if (actions.empty()) return;
  loggit_->info("Copy alias actions: {}", literal(Value(actions)));
  client_->indices().update_aliases({{"actions", actions}});
}

void Shrink::select_indices() {
  // Closed indices are dropped, and so are those that already have number_of_shards shards or
  // fewer, as the descriptor describes, before the empty-list check.
  index_list_.filter_closed();
  index_list_.filter_by_shards(number_of_shards_);
  index_list_.empty_list_check();
}

void Shrink::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  select_indices();
  // The selection is judged before any index is looked at, as in do_action, so the dry run fails
  // on the same selection the real run would.
  check_selection(index_list_.initial_count(), index_list_.indices());
  try {
    for (const auto& chunk : chunk_index_list(index_list_.indices()))
      for (const auto& index : chunk) {
        const std::string target = shrink_target(index);
        // When a leftover target is found, its message is logged in place of the move and shrink
        // lines.
        const auto leftover = pre_shrink_check(index, true);
        if (leftover) {
          loggit_->info("DRY-RUN: {}", leftover->message);
        } else {
          loggit_->info("DRY-RUN: Moving shards to shrink node: \"{}\"", node_.name.value_or(""));
          loggit_->info(
              "DRY-RUN: Shrinking index \"{}\" to \"{}\" with settings: {}, "
              "wait_for_active_shards={}",
              index, target, literal(Value(settings_)), to_text(wait_for_active_shards_));
        }
        if (post_allocation_)
          loggit_->info(
              "DRY-RUN: Applying post-shrink allocation rule "
              "\"index.routing.allocation.{}.{}:{}\" to index \"{}\"",
              to_text(post_allocation_->at("allocation_type")), to_text(post_allocation_->at("key")),
              to_text(post_allocation_->at("value")), target);
        // With copy_aliases, the dry run reads the source's aliases and logs the answer, changing
        // nothing.
        if (copy_aliases_)
          loggit_->info("DRY-RUN: Copy source index aliases \"{}\"",
                        literal(client_->indices().get_alias({{"index", index}})));
        if (delete_after_) loggit_->info("DRY-RUN: Deleting source index \"{}\"", index);
      }
  } catch (const std::exception& err) {
    // Any failure while listing goes to report_failure, as in do_action.
    report_failure(err);
  }
}

void Shrink::do_action() {
  select_indices();
  const std::vector<std::string> names = index_list_.indices();
  // The limits are checked before the first changing request.
  check_selection(index_list_.initial_count(), names);
  info_names(loggit_, names, "indices", [&](const std::string& listed) {
    return fmt::format("Shrinking {} selected indices: {}", names.size(), listed);
  });
  // done counts the indices shrink_one finished, including leftovers found already complete;
  // indices left alone are not counted. Example: with five indices, the second left alone and the
  // fourth failing, the message reads 2 of 5 shrunk before the fourth.
  size_t done = 0;
  std::vector<std::string> left_alone;  // why each index left alone was
  for (const auto& chunk : chunk_index_list(names))
    for (const auto& index : chunk) {
      try {
        if (auto in_the_way = shrink_one(index)) {
          left_alone.push_back(std::move(*in_the_way));
          continue;
        }
      } catch (const std::exception& err) {
        // The source's recorded pin and write block are put back before the failure is reported.
        undo_source_changes(index);
        report_failure(err, fmt::format("{} of {} selected indices were shrunk before index "
                                        "\"{}\"; the rest were not handled",
                                        done, names.size(), index));
      }
      ++done;
    }
  // Indices left alone do not stop the loop; their reasons are reported together at the end,
  // joined with semicolons.
  if (left_alone.empty()) return;
  report_failure(ActionError(fmt::format("{} of {} selected indices were not shrunk: {}",
                                         left_alone.size(), names.size(),
                                         fmt::join(left_alone, "; "))));
}

std::optional<std::string> Shrink::shrink_one(const std::string& index) {
  const std::string target = shrink_target(index);
  // The record is cleared so that a failure before any change puts nothing back.
  changed_ = SourceChanges{};
  loggit_->info("Source index: {} -- Target index: {}", index, target);
  // This handles a target left from an earlier run. An incomplete one is left alone and its
  // message is returned as the reason. A complete one is taken as shrunk, so only after_shrink's
  // steps run, with the target counted as ready.
  if (const auto leftover = pre_shrink_check(index, false)) {
    if (!leftover->complete) {
      loggit_->error("{}", leftover->message);
      return leftover->message;
    }
    loggit_->info("{}", leftover->message);
    after_shrink(index, target, true);
    return std::nullopt;
  }
  loggit_->info("Moving shards to shrink node: \"{}\"", node_.name.value_or(""));
  const Value node_name(node_.name.value_or(""));
  // Each change is recorded before it is sent: a request whose answer is lost may have been
  // applied, and putting back a value that never changed does no harm.
  if (found_pin_ != node_name) changed_.pin = found_pin_;
  route_index(index, "require", "_name", node_name);
  check_all_shards(index);
  // The block is recorded only when the source was not already write-blocked, so putting it back
  // never unblocks an index that was blocked before the action.
  if (to_text(found_block_) != "true") changed_.block = found_block_;
  block_writes(index, true);
  // The shrink is asked for only on a green cluster; otherwise the thrown ActionError leads
  // do_action to put the source's pin and block back.
  if (!health_check(*client_, Object{{"status", "green"}}))
    throw ActionError("Unable to proceed with shrink action. Cluster health is not \"green\"");
  loggit_->info("Shrinking index \"{}\" to \"{}\" with settings: {}, wait_for_active_shards={}",
                index, target, literal(Value(settings_)), to_text(wait_for_active_shards_));
  try {
    client_->indices().shrink({{"index", index},
                               {"target", target},
                               {"settings", settings_},
                               {"wait_for_active_shards", wait_for_active_shards_}});
    if (wfc_) {
      loggit_->debug("Wait for shards to complete allocation for index: {}", target);
      if (wait_for_rebalance_) wait_for("shrink", std::nullopt);
      else wait_for("relocate", target);
    }
  } catch (const Interrupted&) {
    // Stopped: nothing more is sent but the source's own settings; a target still
    // recovering is left to the next run, which takes it as done once it is complete.
    throw;
  } catch (const std::exception& err) {
    // Any other failure of the request or the wait deletes the target if it exists, so a rerun
    // does not meet a half-made one. A failed delete is only logged, and the original error is
    // rethrown as ActionError.
    try {
      if (client_->indices().exists({{"index", target}})) {
        loggit_->error("Deleting target index \"{}\" due to failure to complete shrink", target);
        client_->indices().delete_({{"index", target}});
      }
    } catch (const std::exception& cleanup) {
      loggit_->error("Unable to delete the half-made target index \"{}\": {}", target,
                     cleanup.what());
    }
    throw ActionError(fmt::format("Unable to shrink index \"{}\" -- Error: {}", index, err.what()));
  }
  loggit_->info("Index \"{}\" successfully shrunk to \"{}\"", index, target);
  // The source's write block is put back right after the shrink and dropped from the record, so a
  // later failure in after_shrink does not send it again.
  if (changed_.block) {
    block_writes(index, *changed_.block);
    changed_.block.reset();
  }
  // Without the wait the target may still be copying from the source.
  after_shrink(index, target, wfc_);
  return std::nullopt;
}

void Shrink::after_shrink(const std::string& index, const std::string& target,
                          bool target_ready) {
  // The post rule goes on the target, and route_index waits for the target's shards to move.
  if (post_allocation_) {
    const std::string type = to_text(post_allocation_->at("allocation_type"));
    const std::string key = to_text(post_allocation_->at("key"));
    loggit_->info(
        "Applying post-shrink allocation rule \"index.routing.allocation.{}.{}:{}\" to index "
        "\"{}\"",
        type, key, to_text(post_allocation_->at("value")), target);
    route_index(target, type, key, post_allocation_->at("value"));
  }
  if (copy_aliases_) {
    loggit_->info("Copy source index aliases \"{}\"", index);
    do_copy_aliases(index, target);
  }
  // A target still copying from the source must not lose its source: deleting it then could
  // lose the only complete copy, so it is kept and only given back its own pin.
  if (!target_ready) target_ready = relocate_check(*client_, target);
  // target_ready comes from the wait when wait_for_completion was set, or from relocate_check
  // otherwise; the source is deleted only when it is true.
  if (delete_after_ && !target_ready)
    loggit_->warn(
        "Not deleting source index \"{}\": the target \"{}\" has not finished recovering and "
        "wait_for_completion is false",
        index, target);
  if (delete_after_ && target_ready) {
    loggit_->info("Deleting source index \"{}\"", index);
    client_->indices().delete_({{"index", index}});
    // A deleted source needs no pin put back, so the record is cleared.
    changed_.pin.reset();
    return;
  }
  // The source's pin is lifted only when the action changed it, by putting back the value it had
  // before, and route_index waits for the shards to settle again.
  if (!changed_.pin) return;
  loggit_->info("Unassigning routing for source index: \"{}\"", index);
  route_index(index, "require", "_name", *changed_.pin);
  changed_.pin.reset();
}

}  // namespace sorvak
