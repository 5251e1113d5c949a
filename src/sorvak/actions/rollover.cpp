#include "sorvak/actions/rollover.hpp"

#include "sorvak/core/errors.hpp"
#include "sorvak/helpers/date_ops.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/utils.hpp"

#include <fmt/format.h>

namespace sorvak {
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

std::string text_of(const Value& result, std::string_view key) {
  const Value* v = result.is_object() ? result.get_object().if_contains(key) : nullptr;
  return v ? to_text(*v) : std::string("None");
}

}  // namespace

Rollover::Rollover(ClientPtr client, const Options& opts, DateClock dates)
    : client_(std::move(client)),
      name_(opts.get_string("name", "")),
      conditions_(conditions_of(opts)),
      settings_(settings_of(opts)),
      wait_for_active_shards_(opts.has("wait_for_active_shards")
                                  ? opts.get_value("wait_for_active_shards")
                                  : Value(1)),
      loggit_(get_logger("sorvak.actions.rollover")) {
  loggit_->debug("\"conditions\" is {}", literal(Value(conditions_)));
  verify_client_object(client_);
  if (name_.empty()) throw MissingArgument("No value for \"name\" provided.");
  if (auto new_index = opts.opt_string("new_index"); new_index && !new_index->empty())
    new_index_ = parse_date_pattern(*new_index, dates);
  const RolloverTarget target = rollover_target(*client_, name_);
  if (target == RolloverTarget::none)
    throw InvalidValueError(fmt::format(
        "Unable to perform index rollover with alias \"{}\". See previous logs for more details.",
        name_));
  if (target == RolloverTarget::data_stream && new_index_)
    throw ConfigurationError(fmt::format(
        "\"{}\" is a data stream: its rollover names the next backing index itself, so "
        "\"new_index\" cannot be given",
        name_));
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
  const Value* rolled = result.is_object() ? result.get_object().if_contains("rolled_over") : nullptr;
  const bool rolled_over = rolled && rolled->is_bool() && rolled->get_bool();
  const Value* conditions = result.is_object() ? result.get_object().if_contains("conditions") : nullptr;
  if ((dry_run && would_roll_over(conditions)) || rolled_over) {
    loggit_->info("{}Old index {} rolled over to new index {}", prefix,
                  text_of(result, "old_index"), text_of(result, "new_index"));
  } else {
    loggit_->info("{}Rollover conditions not met. Index {} not rolled over.", prefix,
                  text_of(result, "old_index"));
  }
}

void Rollover::do_dry_run() {
  loggit_->info("DRY-RUN MODE.  No changes will be made.");
  log_result(doit(true));
}

void Rollover::do_action() {
  loggit_->info("Performing index rollover");
  try {
    log_result(doit(false));
  } catch (const std::exception& err) {
    report_failure(err);
  }
}

}  // namespace sorvak
