#include "sorvak/actions/rollover.hpp"

#include "sorvak/connection/builder.hpp"
#include "sorvak/core/documents.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/defaults/option_defaults.hpp"
#include "sorvak/helpers/change_once.hpp"
#include "sorvak/helpers/data_streams.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"
#include "sorvak/helpers/option_rules.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace sorvak {

namespace {

// The checks of its options that need no cluster.
void check_rollover_options(const Options& opts, std::string_view& about) {
  about = "name";
  if (opts.get_string("name", "").empty())
    throw MissingArgument("No value for \"name\" provided.");
  about = "conditions";
  const Value* conditions = opts.get("conditions");
  if (!conditions || !conditions->is_object())
    throw ConfigurationError("\"conditions\" must be a dictionary");
  about = "new_index";
  if (auto new_index = opts.opt_string("new_index"); new_index && !new_index->empty())
    check_index_name("new_index", *new_index);
}

}  // namespace

const ActionDescriptor& rollover_descriptor() {
  namespace o = option_defaults;
  static const ActionDescriptor descriptor{
      "rollover",
      "Rolls an alias or a data stream over to a new index when its conditions are met. It "
      "takes no filters.",
      "rollover-nightly.yml",
      ActionInput::client,
      nullptr,
      {
          {o::name(),
           "The alias or data stream to roll over."},
          {o::new_index(),
           "The new index's name, with date directives filled in. Left out, the cluster counts "
           "the number at the end of the old name up by one (app-000001 to app-000002). Not for"
           " a data stream."},
          {o::conditions(),
           "Needed, though it may be {}. The rollover happens when any max\\_ condition is met "
           "and every min\\_ condition is; with {} it always happens. Ages are written like 7d "
           "or 12h, sizes like 50gb. The min\\_ conditions and the primary-shard ones need a "
           "newer cluster, and an older one is refused before anything is sent."},
          {o::extra_settings(),
           "Settings of the new index."},
          {o::wait_for_active_shards(0),
           "The shard copies of the new index that must be active before the cluster answers; 0"
           " does not wait."},
      },
      check_rollover_options};
  return descriptor;
}

namespace {

Object conditions_of(const Options& opts) {
  const Value* conditions = opts.get("conditions");
  if (!conditions || !conditions->is_object())
    throw ConfigurationError("\"conditions\" must be a dictionary");
  return conditions->get_object();
}

std::optional<Object> settings_of(const Options& opts) {
  const Value* extra = opts.get("extra_settings");
  if (!extra) return std::nullopt;
  if (!extra->is_object())
    throw ConfigurationError("\"extra_settings\" must be a dictionary or None");
  return extra->get_object();
}

// The cluster names each condition "[max_docs: 100]" and renders its value in its own way
// (24h may come back as 1d), so only the name is read.
std::string condition_name(std::string_view key) {
  if (!key.empty() && key.front() == '[') key.remove_prefix(1);
  return std::string(key.substr(0, key.find(':')));
}

// Whether the cluster rolls over (or would, in a dry run) with these condition results: every
// minimum condition is met, and some maximum condition is, unless there is none (a rollover
// without maximum conditions is unconditional).
bool would_roll_over(const Value* conditions) {
  if (!conditions || !conditions->is_object()) return true;
  bool any_max = false;
  bool max_met = false;
  for (const auto& condition : conditions->get_object()) {
    const bool met = condition.value().is_bool() && condition.value().get_bool();
    if (condition_name(condition.key()).rfind("min_", 0) == 0) {
      if (!met) return false;
      continue;
    }
    any_max = true;
    max_met = max_met || met;
  }
  return !any_max || max_met;
}

// Conditions younger than some clusters we may meet, with the version that first accepts each.
// An older cluster refuses the whole request with an "unknown field" that does not say why.
struct GatedCondition {
  std::string_view name;
  Version since;
};
constexpr GatedCondition kGatedConditions[] = {
    {"max_primary_shard_size", {7, 13, 0}}, {"max_primary_shard_docs", {8, 2, 0}},
    {"min_age", {8, 4, 0}},                 {"min_docs", {8, 4, 0}},
    {"min_size", {8, 4, 0}},                {"min_primary_shard_size", {8, 4, 0}},
    {"min_primary_shard_docs", {8, 4, 0}},
};

const GatedCondition* gate_of(std::string_view condition) {
  for (const auto& gated : kGatedConditions)
    if (gated.name == condition) return &gated;
  return nullptr;
}

// Refuses, before anything is sent, the first condition the cluster is too old to accept. The
// cluster is asked for its version only when some condition depends on it; a version it does
// not state plainly leaves the verdict to the cluster itself.
void check_conditions_known(ClusterClient& client, const Object& conditions, const Logger& log) {
  const bool gated = std::any_of(conditions.begin(), conditions.end(),
                                 [](const auto& c) { return gate_of(c.key()) != nullptr; });
  if (!gated) return;
  const Value info = client.info();
  const Value* number = find_path(info, {"version", "number"});
  const auto version = number && number->is_string()
                           ? parse_version(std::string(number->get_string()))
                           : std::nullopt;
  if (!version) {
    log->debug("The cluster's version is unknown; its own answer will judge the conditions");
    return;
  }
  for (const auto& condition : conditions) {
    const GatedCondition* gate = gate_of(condition.key());
    if (gate && *version < gate->since)
      throw ActionError(fmt::format(
          "Rollover condition \"{}\" needs a cluster of version {} or later; the cluster is {}",
          gate->name, gate->since.str(), version->str()));
  }
}

}  // namespace

Rollover::Rollover(ClientPtr client, const Options& opts, DateClock dates)
    : client_(std::move(client)),
      name_(opts.get_string("name", "")),
      conditions_(conditions_of(opts)),
      settings_(settings_of(opts)),
      wait_for_active_shards_(rollover_descriptor().value(opts, "wait_for_active_shards")),
      loggit_(get_logger("sorvak.actions.rollover")) {
  loggit_->debug("\"conditions\" is {}", literal(Value(conditions_)));
  verify_client_object(client_);
  if (name_.empty()) throw MissingArgument("No value for \"name\" provided.");
  if (auto new_index = opts.opt_string("new_index"); new_index && !new_index->empty())
    new_index_ = parse_date_pattern(*new_index, dates);
  target_ = rollover_target(*client_, name_);
  if (target_ == RolloverTarget::none)
    throw InvalidValueError(fmt::format(
        "Unable to perform index rollover with alias \"{}\". See previous logs for more details.",
        name_));
  if (target_ == RolloverTarget::data_stream && new_index_)
    throw ConfigurationError(fmt::format(
        "\"{}\" is a data stream: its rollover names the next backing index itself, so "
        "\"new_index\" cannot be given",
        name_));
  check_conditions_known(*client_, conditions_, loggit_);
}

Value Rollover::doit(bool dry_run) {
  Object args{{"alias", name_},
              {"conditions", conditions_},
              {"dry_run", dry_run},
              {"wait_for_active_shards", wait_for_active_shards_}};
  if (new_index_) args["new_index"] = *new_index_;
  // An empty mapping sets nothing; the new index takes the cluster's defaults either way.
  if (settings_ && !settings_->empty()) args["settings"] = *settings_;
  return client_->indices().rollover(args);
}

void Rollover::log_result(const Value& result) {
  const Value* dry = result.is_object() ? result.get_object().if_contains("dry_run") : nullptr;
  const bool dry_run = dry && dry->is_bool() && dry->get_bool();
  const std::string prefix = dry_run ? "DRY-RUN: " : "";
  loggit_->debug("{}Result: {}", prefix, literal(result));
  const Value* rolled = find_path(result, {"rolled_over"});
  const bool rolled_over = rolled && rolled->is_bool() && rolled->get_bool();
  const std::string old_index = text_or(find_path(result, {"old_index"}), "None");
  if ((dry_run && would_roll_over(find_path(result, {"conditions"}))) || rolled_over) {
    loggit_->info("{}Old index {} rolled over to new index {}", prefix, old_index,
                  text_or(find_path(result, {"new_index"}), "None"));
  } else {
    loggit_->info("{}Rollover conditions not met. Index {} not rolled over.", prefix, old_index);
  }
}

void Rollover::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  log_result(doit(true));
}

std::string Rollover::write_index() {
  if (target_ == RolloverTarget::data_stream) {
    const auto stream = get_data_stream(*client_, name_);
    return stream ? stream->write_index() : std::string();
  }
  const Value answer = client_->indices().get_alias({{"name", name_}});
  if (!answer.is_object()) return {};
  const Object& indices = answer.get_object();
  for (const auto& entry : indices) {
    const Value* flag = find_path(entry.value(), {"aliases", name_, "is_write_index"});
    if (flag && flag->is_bool() && flag->get_bool()) return std::string(entry.key());
  }
  return indices.size() == 1 ? std::string(indices.begin()->key()) : std::string();
}

void Rollover::do_action() {
  loggit_->info("Performing index rollover");
  try {
    // Read first, so that a rollover whose answer is lost can be told from one that never
    // happened: after it, the alias writes to another index.
    const std::string before = write_index();
    const Value result = change_once(
        loggit_, fmt::format("the rollover of {}", name_), [&] { return doit(false); },
        [&]() -> std::optional<Value> {
          const std::string now = write_index();
          if (now.empty() || now == before) return std::nullopt;
          return Value(Object{{"old_index", before},
                              {"new_index", now},
                              {"rolled_over", true},
                              {"dry_run", false}});
        });
    log_result(result);
  } catch (const std::exception& err) {
    report_failure(err);
  }
}

}  // namespace sorvak
