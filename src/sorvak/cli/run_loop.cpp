#include "sorvak/cli/run_loop.hpp"

#include "sorvak/actions/alias.hpp"
#include "sorvak/cli/dry_run.hpp"
#include "sorvak/cli/run_metrics.hpp"
#include "sorvak/connection/builder.hpp"
#include "sorvak/connection/stop_aware_client.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/run_end.hpp"
#include "sorvak/helpers/action_validation.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"

#include <cxxabi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <typeinfo>
#include <unistd.h>

namespace sorvak {
namespace {

const Logger& logger() {
  static const Logger log = get_logger("sorvak.cli");
  return log;
}

std::string upper(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Takes `key` out of the named arguments; they configure the list, not the action.
Value take(Object& named_args, std::string_view key) {
  auto it = named_args.find(key);
  if (it == named_args.end()) return nullptr;
  Value v = it->value();
  named_args.erase(it);
  return v;
}

std::string text_option(const Object& options, std::string_view key) {
  const Value* v = options.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

// The request time-out of every client made from here on.
void set_request_timeout(Object& configdict, int64_t seconds) {
  Value& ivantrel = configdict["ivantrel"];
  if (!ivantrel.is_object()) ivantrel = Object{};
  Value& client = ivantrel.get_object()["client"];
  if (!client.is_object()) client = Object{};
  client.get_object()["request_timeout"] = seconds;
}

// The first line of a selection's funnel, in the log and to `watcher` (--explain, or the run's
// listener): what the list searched for and how many it found. The list reports its filters
// to the watcher from here on.
template <class List>
void announce(List& list, const std::string& search, size_t found, SelectionObserver* watcher) {
  logger()->info("Funnel: {}: {} found", search, grouped(found));
  if (!watcher) return;
  list.set_observer(watcher);
  watcher->listed(search, found);
}

// The same for an index list; `block` names the alias action's list.
void listed(IndexList& list, const std::string& search_pattern, std::string_view block,
            SelectionObserver* watcher) {
  announce(list,
           fmt::format("{}{}search_pattern={}", block, block.empty() ? "" : ": ", search_pattern),
           list.all_indices().size(), watcher);
}

// Hands `alias` the filtered lists of its `remove` and `add` blocks. Removal always comes
// before addition, so an index can move between aliases in one request.
void feed_alias(ActionDef& action_def, const Options& options, const ClassArgs& list_args,
                ExplainReport* explain, SelectionObserver* watcher) {
  const ActionPtr built = action_def.action_cls.action();
  auto* alias = dynamic_cast<Alias*>(built.get());
  if (!alias) throw ActionError(fmt::format("No action object built for {}", action_def.action));
  const bool warn = options.get_bool("warn_if_no_indices", false);
  const std::string name = options.get_string("name", "");
  if (action_def.remove.is_object()) {
    logger()->debug("Removing indices from alias \"{}\"", name);
    IndexList& removes = *action_def.alias_removes.index_list();
    listed(removes, list_args.search_pattern, "remove", watcher);
    removes.iterate_filters(action_def.remove.get_object());
    if (explain) explain->selected("remove", removes.indices());
    alias->remove(removes, warn);
  }
  if (action_def.add.is_object()) {
    logger()->debug("Adding indices to alias \"{}\"", name);
    IndexList& adds = *action_def.alias_adds.index_list();
    listed(adds, list_args.search_pattern, "add", watcher);
    adds.iterate_filters(action_def.add.get_object());
    if (explain) explain->selected("add", adds.indices());
    alias->add(adds, warn);
  }
}

// The indices or snapshots an action was left to act on once its filters had run.
size_t acted_on(const ActionDef& action_def) {
  size_t count = 0;
  for (const SlotField* list : {&action_def.list_obj, &action_def.alias_adds, &action_def.alias_removes}) {
    if (const IndexList* indices = list->index_list()) count += indices->indices().size();
    if (const SnapshotList* snapshots = list->snapshot_list()) count += snapshots->snapshots().size();
  }
  return count;
}

// Builds the action's working lists, filters them and builds the action object over them, as
// the action's kind of input asks.
void build_action(ActionDef& action_def, const ClassObject& cls, Object& named_args,
                  ClassArgs& list_args, const DateClock& dates, ExplainReport* explain,
                  SelectionObserver* watcher) {
  const ClientPtr& client = list_args.client;
  ClassArgs action_args;
  action_args.client = client;
  action_args.dates = dates;
  // Watched from a terminal, a long wait keeps one line up to date there, as wide as it is.
  if (status_line_shown())
    action_args.clock = WaitClock().with_progress(
        terminal_progress([](std::string_view line) { show_status(line); },
                          [] { return terminal_columns(STDERR_FILENO); }));
  const Object filter_dict{
      {"filters", action_def.filters.is_array() ? action_def.filters : Value(Array{})}};

  switch (cls.input) {
    case ActionInput::alias_lists:
      action_args.options = Options(named_args);
      action_def.instantiate("action_cls", action_args);
      action_def.instantiate("alias_removes", list_args);
      {
        // Both sides search the same pattern at the same moment: one listing serves both.
        ClassArgs same_listing = list_args;
        same_listing.same_listing_as = action_def.alias_removes.index_list();
        action_def.instantiate("alias_adds", same_listing);
      }
      feed_alias(action_def, action_args.options, list_args, explain, watcher);
      break;
    case ActionInput::client:
      action_args.options = Options(named_args);
      action_def.instantiate("action_cls", action_args);
      break;
    case ActionInput::snapshot_list:
      if (Value repository = take(named_args, "repository"); repository.is_string())
        list_args.repository = std::string(repository.get_string());
      action_def.instantiate("list_obj", list_args);
      action_args.snapshot_list = action_def.list_obj.snapshot_list();
      announce(*action_args.snapshot_list, fmt::format("repository={}", list_args.repository),
               action_args.snapshot_list->all_snapshots().size(), watcher);
      iterate_snapshot_filters(*action_args.snapshot_list, filter_dict);
      if (explain) explain->selected({}, action_args.snapshot_list->snapshots());
      logger()->debug("Action options: {}", literal(Value(password_filter(named_args))));
      action_args.options = Options(named_args);
      action_def.instantiate("action_cls", action_args);
      break;
    case ActionInput::index_list:
      action_def.instantiate("list_obj", list_args);
      action_args.index_list = action_def.list_obj.index_list();
      listed(*action_args.index_list, list_args.search_pattern, {}, watcher);
      action_args.index_list->iterate_filters(filter_dict);
      if (explain) explain->selected({}, action_args.index_list->indices());
      logger()->debug("Action options: {}", literal(Value(password_filter(named_args))));
      action_args.options = Options(named_args);
      action_def.instantiate("action_cls", action_args);
      break;
  }
}

bool empty_list(const std::exception& failure) {
  return dynamic_cast<const NoIndices*>(&failure) != nullptr ||
         dynamic_cast<const NoSnapshots*>(&failure) != nullptr;
}

void announce_dates(const DateClock& dates) {
  if (dates.fixed())
    logger()->info("Dates are computed as of {}, not the current time",
                   epoch2iso(static_cast<double>(*dates.fixed())));
}

// The loop over the actions of one run, with what it remembers between them.
class RunLoop {
 public:
  RunLoop(bool dry_run, Object& configdict, const RunContext& context)
      : dry_run_(dry_run), configdict_(configdict), context_(context) {}

  int run(ActionsFile& all_actions) {
    for (size_t index : run_order(all_actions.actions)) {
      auto& [id, action_def] = all_actions.actions[index];
      if (const auto status = take_action(to_string(id), action_def)) return *status;
    }
    if (stopping()) return stopped("after the last action");
    logger()->info("All actions completed.");
    return 0;
  }

 private:
  // Runs one action; the exit status when the run ends with it, nullopt when it goes on.
  std::optional<int> take_action(const std::string& action_id, ActionDef& action_def) {
    const std::string& action = action_def.action;
    if (stopping()) return stopped(fmt::format("before Action ID: {}, \"{}\"", action_id, action));
    if (context_.metrics) context_.metrics->start(action_id, action);
    if (action_def.disabled) {
      if (context_.metrics) context_.metrics->end(ActionResult::skipped);
      logger()->info(
          "Action ID: {}: \"{}\" not performed because \"disable_action\" is set to True",
          action_id, action);
      if (observer()) observer()->action_disabled(action_id, action);
      return std::nullopt;
    }
    logger()->info("Preparing Action ID: {}, \"{}\"", action_id, action);
    if (observer()) observer()->action_started(action_id, action);
    // Deliberately left in place: later actions without their own override inherit it.
    if (action_def.timeout_override && *action_def.timeout_override != 0)
      set_request_timeout(configdict_, *action_def.timeout_override);

    logger()->info("Creating client object and testing connection");
    if (observer()) observer()->progress_logged();
    ClientPtr client;
    if (const auto status = connect(action_id, action, client)) return status;

    try {
      if (ilm_action_skip(*client, action_def)) {
        end(ActionResult::skipped);
        return std::nullopt;
      }
    } catch (const Interrupted&) {
      return stopped(during(action_id, action));
    }

    logger()->info("Trying Action ID: {}, \"{}\": {}", action_id, action,
                   action_def.description);
    if (observer()) observer()->progress_logged();
    if (const auto status = perform(action_id, client, action_def)) return status;
    logger()->info("Action ID: {}, \"{}\" completed.", action_id, action);
    completed_.push_back(action_id);
    return std::nullopt;
  }

  // The action's client, version-checked; the exit status when none can be had.
  std::optional<int> connect(const std::string& action_id, const std::string& action,
                             ClientPtr& client) {
    try {
      client = context_.connect(configdict_);
      if (!client) throw ClientException("No client was built from the configuration");
      if (context_.stop) client = stop_aware(std::move(client), *context_.stop);
      return std::nullopt;
    } catch (const ClientException& failure) {
      if (stopping()) return stopped(during(action_id, action));
      std::cout << "Unable to establish client connection to Ivantrel!\n"
                << "Exception: " << failure.what() << std::endl;
      log_run_end(logger(), spdlog::level::err,
                  fmt::format("Unable to establish client connection to Ivantrel! Exception: {}",
                              failure.what()));
    } catch (const std::exception& failure) {
      // Logged at ERROR, not DEBUG: a run that ends here must say why at the usual level.
      log_run_end(logger(), spdlog::level::err,
                  fmt::format("Fatal exception encountered: {}: {}", error_kind(failure),
                              failure.what()));
    }
    if (observer()) observer()->action_ended(ActionResult::failed);
    return 1;
  }

  // Selects and acts, and answers for the action's failure as its flags say.
  std::optional<int> perform(const std::string& action_id, const ClientPtr& client,
                             ActionDef& action_def) {
    const std::string& action = action_def.action;
    ExplainReport* const explain = context_.explain;
    if (explain) explain->begin_action(action_id, action);
    ActionResult result = ActionResult::completed;
    try {
      SelectionLimits limits;
      limits.action_id = action_id;
      limits.action = action;
      limits.max_selected = run_wide_max_selected(configdict_);
      process_action(client, action_def, dry_run_, context_.dates, std::move(limits), explain,
                     observer() ? observer()->selection() : nullptr);
      if (explain) explain->end_action();
    } catch (const std::exception& failure) {
      if (explain) explain->end_action(fmt::format("{}: {}", error_kind(failure), failure.what()));
      // Asked to stop: whatever the action made of the refused request, the run ends here.
      if (stopping()) return stopped(during(action_id, action));
      if (!exception_handler(action_def, failure)) return failed();
      result = empty_list(failure) ? ActionResult::skipped : ActionResult::failed;
    } catch (...) {
      if (explain) explain->end_action("unknown failure");
      if (stopping()) return stopped(during(action_id, action));
      if (!exception_handler(action_def, SorvakException("unknown failure"))) return failed();
      result = ActionResult::failed;
    }
    // The first end counts: an action that failed and went on stays failed in the metrics.
    if (result != ActionResult::completed) end(result);
    if (context_.metrics) context_.metrics->end(ActionResult::completed, acted_on(action_def));
    if (observer() && result == ActionResult::completed) observer()->action_ended(result);
    return std::nullopt;
  }

  int failed() {
    if (observer()) observer()->action_ended(ActionResult::failed);
    return 1;
  }

  void end(ActionResult result) {
    if (context_.metrics) context_.metrics->end(result);
    if (observer()) observer()->action_ended(result);
  }

  RunObserver* observer() const { return context_.observer; }
  bool stopping() const { return context_.stop && context_.stop->requested(); }

  static std::string during(const std::string& action_id, const std::string& action) {
    return fmt::format("during Action ID: {}, \"{}\"", action_id, action);
  }

  // The one line a stopped run leaves: what was done and what was not.
  int stopped(const std::string& where) {
    const StopRequest& stop = *context_.stop;
    log_run_end(logger(), spdlog::level::err,
                fmt::format("Interrupted by {} {}; completed actions: {}. No further action was run.",
                            signal_name(stop.signal()), where,
                            completed_.empty() ? std::string("none")
                                               : fmt::to_string(fmt::join(completed_, ", "))));
    return stop.exit_status();
  }

  const bool dry_run_;
  Object& configdict_;
  const RunContext& context_;
  std::vector<std::string> completed_;
};

}  // namespace

std::string error_kind(const std::exception& failure) {
  if (const auto* own = dynamic_cast<const Error*>(&failure)) return own->kind();
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
}

// Whole numbers run in numeric order, texts in character order. The two cannot be ordered
// against each other, and the run must not start with an order that depends on chance.
std::vector<size_t> run_order(const std::vector<std::pair<ActionId, ActionDef>>& actions) {
  std::vector<size_t> order(actions.size());
  std::iota(order.begin(), order.end(), 0);
  const std::string* text_id = nullptr;
  const int64_t* number_id = nullptr;
  for (const auto& entry : actions) {
    if (const auto* n = std::get_if<int64_t>(&entry.first)) number_id = number_id ? number_id : n;
    else text_id = text_id ? text_id : &std::get<std::string>(entry.first);
  }
  if (text_id && number_id) {
    throw ConfigurationError(fmt::format(
        "Action IDs cannot be put in order: {} is a number and {} is a text. Use numbers for "
        "every action ID.",
        *number_id, literal(*text_id)));
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return actions[a].first < actions[b].first; });
  return order;
}

ClientPtr builder_client(const Object& configdict) {
  return get_client(configdict, VERSION_MIN, VERSION_MAX);
}

bool exception_handler(const ActionDef& action_def, const std::exception& failure) {
  const bool empty_list = dynamic_cast<const NoIndices*>(&failure) != nullptr ||
                          dynamic_cast<const NoSnapshots*>(&failure) != nullptr;
  if (empty_list) {
    if (action_def.iel) {
      logger()->info("Skipping action \"{}\" due to empty list: {}", action_def.action,
                     error_kind(failure));
      return true;
    }
    log_run_end(logger(), spdlog::level::err,
                fmt::format("Unable to complete action \"{}\".  No actionable items in list: {}",
                            action_def.action, error_kind(failure)));
    return false;
  }
  const std::string reason = fmt::format("Failed to complete action: {}.  {}: {}",
                                         action_def.action, error_kind(failure), failure.what());
  if (!action_def.cif) {
    log_run_end(logger(), spdlog::level::err, reason);
    return false;
  }
  logger()->error("{}", reason);
  logger()->info(
      "Continuing execution with next action because \"continue_if_exception\" is set to "
      "True for action {}",
      action_def.action);
  return true;
}

bool ilm_action_skip(ClusterClient& client, ActionDef& action_def) {
  if (action_def.allow_ilm) return false;
  if (auto cls = CLASS_MAP.find(action_def.action);
      cls != CLASS_MAP.end() && cls->second.input == ActionInput::snapshot_list)
    return false;
  if (action_def.action == "rollover") {
    const std::string alias = text_option(action_def.options, "name");
    if (ilm_policy_check(client, alias)) {
      logger()->info("Alias {} is associated with ILM policy.", alias);
      return true;
    }
    return false;
  }
  // Added after validation on purpose: the filter's own default removes every index that
  // carries a lifecycle policy.
  Object ilm_filter{{"filtertype", "ilm"}};
  if (action_def.filters.is_array()) {
    action_def.filters.get_array().emplace_back(std::move(ilm_filter));
  } else {
    action_def.filters = Array{std::move(ilm_filter)};
  }
  return false;
}

std::optional<int64_t> run_wide_max_selected(const Object& configdict) {
  const Value* given = find_path(configdict, {"action_defaults", "max_selected"});
  if (!given || !given->is_int64()) return std::nullopt;
  return given->get_int64();
}

void process_action(const ClientPtr& client, ActionDef& action_def, bool dry_run,
                    const DateClock& dates, SelectionLimits limits, ExplainReport* explain,
                    SelectionObserver* selection) {
  SelectionObserver* const watcher = explain ? explain : selection;
  const std::string& action = action_def.action;
  logger()->debug("Configuration dictionary: {}",
                  literal(Value(password_filter(action_def.action_dict))));
  Object named_args = prune_nones(action_def.options);

  ClassArgs list_args;
  list_args.client = client;
  list_args.dates = dates;
  if (Value pattern = take(named_args, "search_pattern"); pattern.is_string())
    list_args.search_pattern = std::string(pattern.get_string());
  if (Value hidden = take(named_args, "include_hidden"); hidden.is_bool())
    list_args.include_hidden = hidden.get_bool();
  // The limits belong to the run loop's guard, not to the action's own arguments.
  if (Value own = take(named_args, "max_selected"); own.is_int64())
    limits.max_selected = own.get_int64();
  if (Value own = take(named_args, "max_selected_percent"); own.is_int64())
    limits.max_selected_percent = own.get_int64();
  if (limits.action.empty()) limits.action = action;
  logger()->debug("Action options: {}", literal(Value(password_filter(named_args))));
  logger()->debug("Running \"{}\"", upper(action));

  auto found = CLASS_MAP.find(action);
  if (found == CLASS_MAP.end())
    throw ConfigurationError(fmt::format("Unknown action: {}", literal(action)));
  const ClassObject& cls = found->second;
  // An action missing from this build fails here, before any list costs a request.
  if (!cls.available) cls.build(ClassArgs{});

  build_action(action_def, cls, named_args, list_args, dates, explain, watcher);

  ActionPtr action_object = action_def.action_cls.action();
  if (!action_object) throw ActionError(fmt::format("No action object built for {}", action));
  action_object->limit_selection(std::move(limits));
  if (dry_run && explain) {
    // The dry run's own lines say what the action would do; the report repeats them.
    LogCapture lines;
    try {
      action_object->do_dry_run();
    } catch (...) {
      explain->dry_run(lines.records());
      throw;
    }
    explain->dry_run(lines.records());
  } else if (dry_run) {
    action_object->do_dry_run();
  } else {
    logger()->debug("Doing the action here.");
    action_object->do_action();
  }
}

int run(const std::string& action_file, bool dry_run, Object& configdict,
        const ConnectFunction& connect, const StopRequest* stop, RunMetrics* metrics,
        const DateClock& dates, ExplainReport* explain) {
  logger()->debug("action_file: {}", action_file);
  announce_dates(dates);
  ActionsFile all_actions(action_file);
  const RunContext context{connect, stop, metrics, dates, explain, nullptr};
  return RunLoop(dry_run, configdict, context).run(all_actions);
}

int run(ActionsFile& all_actions, bool dry_run, Object& configdict, const RunContext& context) {
  announce_dates(context.dates);
  return RunLoop(dry_run, configdict, context).run(all_actions);
}

}  // namespace sorvak
