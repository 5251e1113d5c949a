#include "sorvak/cli/cli.hpp"

#include "sorvak/actions/alias.hpp"
#include "sorvak/cli/dry_run.hpp"
#include "sorvak/rehearsal/rehearse.hpp"
#include "sorvak/cli/run_metrics.hpp"
#include "sorvak/connection/builder.hpp"
#include "sorvak/connection/cli_options.hpp"
#include "sorvak/connection/config.hpp"
#include "sorvak/connection/stop_aware_client.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/yaml.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/run_end.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/action_validation.hpp"
#include "sorvak/helpers/testers.hpp"
#include "sorvak/helpers/waiters.hpp"
#include "sorvak/indexlist/index_list.hpp"
#include "sorvak/snapshotlist/snapshot_list.hpp"
#include "sorvak/validators/filter_manual.hpp"
#include "sorvak/validators/json_schema.hpp"

#include <CLI/CLI.hpp>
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

// The log is the record of what a run changes. Its first line is written through at once; a
// destination that does not take it (a full disk, a closed pipe) ends the run before any
// request reaches the cluster. Where INFO lines are not logged there is nothing to record.
bool log_takes_first_line(const std::string& action_file, const LogSettings& settings) {
  logger()->info("Sorvak {} starting with action file {}", SORVAK_VERSION, action_file);
  if (!log_write_failed()) return true;
  // The stream that is not the broken log, as the note about the failed write chose.
  (settings.logfile.empty() ? std::cout : std::cerr)
      << "The log cannot be written, so nothing is run: no request was sent to the cluster "
         "and nothing was changed."
      << std::endl;
  return false;
}

// The name of a failure's kind as the log lines show it. The program's own kinds name
// themselves; anything else is named by its type.
std::string error_kind(const std::exception& failure) {
  if (const auto* own = dynamic_cast<const Error*>(&failure)) return own->kind();
  const char* mangled = typeid(failure).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(mangled);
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

// Whole numbers run in numeric order, texts in character order. The two cannot be ordered
// against each other, and the run must not start with an order that depends on chance.
std::vector<size_t> ordered(const std::vector<std::pair<ActionId, ActionDef>>& actions) {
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

// The request time-out of every client made from here on.
void set_request_timeout(Object& configdict, int64_t seconds) {
  Value& ivantrel = configdict["ivantrel"];
  if (!ivantrel.is_object()) ivantrel = Object{};
  Value& client = ivantrel.get_object()["client"];
  if (!client.is_object()) client = Object{};
  client.get_object()["request_timeout"] = seconds;
}

// The first line of a selection's funnel, in the log and to --explain: what the list searched
// for and how many it found. With --explain the list reports its filters from here on.
template <class List>
void announce(List& list, const std::string& search, size_t found, ExplainReport* explain) {
  logger()->info("Funnel: {}: {} found", search, grouped(found));
  if (!explain) return;
  list.set_observer(explain);
  explain->listed(search, found);
}

// The same for an index list; `block` names the alias action's list.
void listed(IndexList& list, const std::string& search_pattern, std::string_view block,
            ExplainReport* explain) {
  announce(list,
           fmt::format("{}{}search_pattern={}", block, block.empty() ? "" : ": ", search_pattern),
           list.all_indices().size(), explain);
}

// Hands `alias` the filtered lists of its `remove` and `add` blocks. Removal always comes
// before addition, so an index can move between aliases in one request.
void feed_alias(ActionDef& action_def, const Options& options, const ClassArgs& list_args,
                ExplainReport* explain) {
  const ActionPtr built = action_def.action_cls.action();
  auto* alias = dynamic_cast<Alias*>(built.get());
  if (!alias) throw ActionError(fmt::format("No action object built for {}", action_def.action));
  const bool warn = options.get_bool("warn_if_no_indices", false);
  const std::string name = options.get_string("name", "");
  if (action_def.remove.is_object()) {
    logger()->debug("Removing indices from alias \"{}\"", name);
    IndexList& removes = *action_def.alias_removes.index_list();
    listed(removes, list_args.search_pattern, "remove", explain);
    removes.iterate_filters(action_def.remove.get_object());
    if (explain) explain->selected("remove", removes.indices());
    alias->remove(removes, warn);
  }
  if (action_def.add.is_object()) {
    logger()->debug("Adding indices to alias \"{}\"", name);
    IndexList& adds = *action_def.alias_adds.index_list();
    listed(adds, list_args.search_pattern, "add", explain);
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

// A whole number of at least 0, written in digits only.
std::optional<int64_t> whole_count(const std::string& text) {
  int64_t number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || ptr != end || number < 0) return std::nullopt;
  return number;
}

bool empty_list(const std::exception& failure) {
  return dynamic_cast<const NoIndices*>(&failure) != nullptr ||
         dynamic_cast<const NoSnapshots*>(&failure) != nullptr;
}

}  // namespace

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
                    const DateClock& dates, SelectionLimits limits, ExplainReport* explain) {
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
      feed_alias(action_def, action_args.options, list_args, explain);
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
               action_args.snapshot_list->all_snapshots().size(), explain);
      iterate_snapshot_filters(*action_args.snapshot_list, filter_dict);
      if (explain) explain->selected({}, action_args.snapshot_list->snapshots());
      logger()->debug("Action options: {}", literal(Value(password_filter(named_args))));
      action_args.options = Options(named_args);
      action_def.instantiate("action_cls", action_args);
      break;
    case ActionInput::index_list:
      action_def.instantiate("list_obj", list_args);
      action_args.index_list = action_def.list_obj.index_list();
      listed(*action_args.index_list, list_args.search_pattern, {}, explain);
      action_args.index_list->iterate_filters(filter_dict);
      if (explain) explain->selected({}, action_args.index_list->indices());
      logger()->debug("Action options: {}", literal(Value(password_filter(named_args))));
      action_args.options = Options(named_args);
      action_def.instantiate("action_cls", action_args);
      break;
  }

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
  if (dates.fixed())
    logger()->info("Dates are computed as of {}, not the current time",
                   epoch2iso(static_cast<double>(*dates.fixed())));
  ActionsFile all_actions(action_file);
  std::vector<std::string> completed;
  // The one line a stopped run leaves: what was done and what was not.
  const auto stopped = [&](const std::string& where) {
    log_run_end(logger(), spdlog::level::err,
                fmt::format("Interrupted by {} {}; completed actions: {}. No further action was run.",
                            signal_name(stop->signal()), where,
                            completed.empty() ? std::string("none")
                                              : fmt::to_string(fmt::join(completed, ", "))));
    return stop->exit_status();
  };
  const auto during = [](const std::string& action_id, const std::string& action) {
    return fmt::format("during Action ID: {}, \"{}\"", action_id, action);
  };
  for (size_t index : ordered(all_actions.actions)) {
    auto& [id, action_def] = all_actions.actions[index];
    const std::string action_id = to_string(id);
    const std::string& action = action_def.action;
    if (stop && stop->requested())
      return stopped(fmt::format("before Action ID: {}, \"{}\"", action_id, action));
    if (metrics) metrics->start(action_id, action);
    if (action_def.disabled) {
      if (metrics) metrics->end(ActionResult::skipped);
      logger()->info(
          "Action ID: {}: \"{}\" not performed because \"disable_action\" is set to True",
          action_id, action);
      continue;
    }
    logger()->info("Preparing Action ID: {}, \"{}\"", action_id, action);
    // Deliberately left in place: later actions without their own override inherit it.
    if (action_def.timeout_override && *action_def.timeout_override != 0)
      set_request_timeout(configdict, *action_def.timeout_override);

    logger()->info("Creating client object and testing connection");
    ClientPtr client;
    try {
      client = connect(configdict);
      if (!client) throw ClientException("No client was built from the configuration");
      if (stop) client = stop_aware(std::move(client), *stop);
    } catch (const ClientException& failure) {
      if (stop && stop->requested()) return stopped(during(action_id, action));
      std::cout << "Unable to establish client connection to Ivantrel!\n"
                << "Exception: " << failure.what() << std::endl;
      log_run_end(logger(), spdlog::level::err,
                  fmt::format("Unable to establish client connection to Ivantrel! Exception: {}",
                              failure.what()));
      return 1;
    } catch (const std::exception& failure) {
      // Logged at ERROR, not DEBUG: a run that ends here must say why at the usual level.
      log_run_end(logger(), spdlog::level::err,
                  fmt::format("Fatal exception encountered: {}: {}", error_kind(failure),
                              failure.what()));
      return 1;
    }

    try {
      if (ilm_action_skip(*client, action_def)) {
        if (metrics) metrics->end(ActionResult::skipped);
        continue;
      }
    } catch (const Interrupted&) {
      return stopped(during(action_id, action));
    }

    logger()->info("Trying Action ID: {}, \"{}\": {}", action_id, action,
                   action_def.description);
    if (explain) explain->begin_action(action_id, action);
    try {
      SelectionLimits limits;
      limits.action_id = action_id;
      limits.action = action;
      limits.max_selected = run_wide_max_selected(configdict);
      process_action(client, action_def, dry_run, dates, std::move(limits), explain);
      if (explain) explain->end_action();
    } catch (const std::exception& failure) {
      if (explain) explain->end_action(fmt::format("{}: {}", error_kind(failure), failure.what()));
      // Asked to stop: whatever the action made of the refused request, the run ends here.
      if (stop && stop->requested()) return stopped(during(action_id, action));
      if (!exception_handler(action_def, failure)) return 1;
      if (metrics) metrics->end(empty_list(failure) ? ActionResult::skipped : ActionResult::failed);
    } catch (...) {
      if (explain) explain->end_action("unknown failure");
      if (stop && stop->requested()) return stopped(during(action_id, action));
      if (!exception_handler(action_def, SorvakException("unknown failure"))) return 1;
      if (metrics) metrics->end(ActionResult::failed);
    }
    if (metrics) metrics->end(ActionResult::completed, acted_on(action_def));
    logger()->info("Action ID: {}, \"{}\" completed.", action_id, action);
    completed.push_back(action_id);
  }
  if (stop && stop->requested()) return stopped("after the last action");
  logger()->info("All actions completed.");
  return 0;
}

int validate_action_file(const std::string& path, std::ostream& out) {
  try {
    const YamlDocument content = get_yaml_document(path);
    const Value checked = validate_actions(content.value, &content.positions);
    std::vector<std::pair<ActionId, ActionDef>> actions;
    if (const Value* listed = find_path(checked, {"actions"}); listed && listed->is_object())
      for (const auto& kv : listed->get_object()) {
        ActionId id = std::string(kv.key());
        if (auto number = integer_key(kv.key())) id = *number;
        actions.emplace_back(std::move(id), ActionDef(kv.value().get_object()));
      }
    ordered(actions);
  } catch (const std::exception& failure) {
    out << path << ": " << failure.what() << std::endl;
    return 1;
  }
  out << path << ": valid" << std::endl;
  return 0;
}

void log_escaped_failure(const std::exception& failure) {
  const std::string message = failure.what();
  if (message.empty()) return;
  const bool configuration = dynamic_cast<const ConfigurationError*>(&failure) != nullptr ||
                             dynamic_cast<const FailedValidation*>(&failure) != nullptr ||
                             dynamic_cast<const LoggingException*>(&failure) != nullptr;
  if (configuration)
    log_run_end(logger(), spdlog::level::critical, fmt::format("Configuration Error: {}", message));
  else
    log_run_end(logger(), spdlog::level::err,
                fmt::format("Fatal exception encountered: {}: {}", error_kind(failure), message));
}

std::string failure_report(const std::exception& failure) {
  std::string report = failure.what();
  report += '\n';
  // A bare runtime_error comes from the platform, never from the program's own code; text
  // handling that trips over a non-Unicode locale says "ASCII" in anything else.
  const bool own_kind = dynamic_cast<const Error*>(&failure) != nullptr;
  const bool platform_runtime = !own_kind && dynamic_cast<const std::runtime_error*>(&failure);
  if (platform_runtime || report.find("ASCII") == std::string::npos) return report;
  report +=
      "\n"
      "Sorvak needs the locale to be a Unicode one. Any Unicode definition is\n"
      "accepted. Either export LC_ALL before running sorvak, for example:\n"
      "\n"
      "    export LC_ALL=en_US.utf8\n"
      "    sorvak ...\n"
      "\n"
      "or give it on the same command line:\n"
      "\n"
      "    LC_ALL=en_US.utf8 sorvak ...\n"
      "\n"
      "substituting your own Unicode variant for en_US.utf8.\n";
  return report;
}

std::string help_text() {
  return "Sorvak for Ivantrel indices\n"
         "\n"
         "The default $HOME/.sorvak/sorvak.yml configuration file (--config)\n"
         "can be used but is not needed.\n"
         "\n"
         "Command-line settings will always override YAML configuration settings.\n"
         "\n"
         "Some less-frequently used client configuration options are now hidden. To see the\n"
         "full list,\n"
         "\n"
         "run:\n"
         "\n"
         "    sorvak -h\n";
}

int sorvak_cli(int argc, const char* const* argv, const StopRequest* stop) {
  CommandContext ctx;
  CLI::App app{help_text(), "sorvak"};
  context_settings(app);
  app.footer(footer({"sorvak", "sorvak-actions"}));
  app.set_version_flag("-v,--version", std::string("sorvak, version ") + SORVAK_VERSION);

  std::string action_file;
  app.add_option("ACTION_FILE", action_file, "The action file to run")
      ->required()
      ->check(CLI::ExistingPath);
  option_wrapper(app, ctx.params)("dry-run", &CLICK_DRYRUN);
  options_from_dict(app, ctx.params);
  RehearsalOptions rehearsal;
  app.add_option("--rehearse", rehearsal.scenario,
                 "Run the action file against a simulator started with this scenario, then print the plan")
      ->type_name("SCENARIO")
      ->check(CLI::ExistingFile);
  app.add_option("--plan-json", rehearsal.plan_json, "With --rehearse: also write the plan as JSON")
      ->type_name("FILE");
  app.add_option("--simulator", rehearsal.simulator,
                 "With --rehearse: the ivantrel-sim binary (default: the one beside sorvak)")
      ->type_name("PATH");
  std::string now;
  app.add_option("--now", now,
                 "Compute every date of the run (ages, periods, dated names) as of this moment, "
                 "ISO 8601 in UTC such as 2024-02-01T00:00:00Z; date math in names "
                 "(<logs-{now/d}>) is then rendered from it by sorvak, not by the cluster")
      ->type_name("TIMESTAMP")
      ->check(CLI::Validator(
          [](std::string& given) -> std::string {
            if (parse_utc_timestamp(given)) return "";
            return fmt::format("{} is not a timestamp in UTC such as 2024-02-01T00:00:00Z", given);
          },
          "TIMESTAMP"));
  bool explain = false;
  std::string explain_format = "text";
  ExplainSettings explain_settings;
  CLI::Option* explain_flag =
      app.add_flag("--explain", explain,
                   "Show how each action's filters narrow its list and why each item left, then "
                   "what the action would do; implies --dry-run");
  app.add_option("--explain-format", explain_format, "With --explain: text or json (one object per line)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "json"}))
      ->needs(explain_flag);
  app.add_flag("--explain-all", explain_settings.all,
               "With --explain: list every removed and selected item, not the first and last 20")
      ->needs(explain_flag);
  std::string metrics_file;
  app.add_option("--metrics-file", metrics_file,
                 "Write the run's metrics for a textfile collector to this file")
      ->type_name("PATH");
  std::string max_selected;
  app.add_option("--max-selected", max_selected,
                 "Fail, before any change, every action on a list that selected more than N "
                 "indices or snapshots, unless its own max_selected says otherwise")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& given) -> std::string {
            if (whole_count(given)) return "";
            return fmt::format("{} is not a whole number of at least 0", given);
          },
          "N"));
  // Both act instead of a run; they are read before the parse, which wants an action file.
  app.add_flag("--print-schema")->description("Print the action file's JSON Schema and exit.");
  app.add_option("--validate", "Check an action file without connecting and exit.")
      ->type_name("ACTION_FILE");

  // Help, like the version, comes before the action file is looked at.
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    if (word == "-h" || word == "--help") {
      std::cout << app.help();
      return 0;
    }
    if (word == "--print-schema") {
      std::cout << boost::json::serialize(action_file_json_schema().schema) << std::endl;
      return 0;
    }
    // Not in the help: scripts/gen-docs.sh writes its output into the manual page.
    if (word == "--print-man-filters") {
      std::cout << filter_manual_blocks();
      return 0;
    }
    if (word == "--validate") {
      if (i + 1 >= argc) {
        std::cout << "--validate needs the path of an action file" << std::endl;
        return 106;  // the parser's status for a missing argument
      }
      return validate_action_file(argv[i + 1], std::cout);
    }
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    return app.exit(failure);
  }
  ctx.params["action_file"] = action_file;
  const Value* dry_run_flag = ctx.params.if_contains("dry_run");
  const bool dry_run =
      explain || (dry_run_flag && dry_run_flag->is_bool() && dry_run_flag->get_bool());
  explain_settings.json = explain_format == "json";
  std::optional<ExplainReport> report;
  if (explain) report.emplace(std::cout, explain_settings);
  ExplainReport* const explained = report ? &*report : nullptr;

  ctx.obj = Object{};
  const auto default_config = default_config_file();
  ctx.default_config = default_config ? Value(*default_config) : Value(nullptr);
  ctx.obj["default_config"] = ctx.default_config;
  get_config_and_logging(ctx);
  if (!log_takes_first_line(action_file, log_settings(ctx))) return 1;
  generate_configdict(ctx);
  // The command line wins over the file; either reaches the run loop through configdict.
  if (!max_selected.empty())
    ctx.configdict["action_defaults"] = Object{{"max_selected", *whole_count(max_selected)}};
  else if (const Value* file = find_path(ctx.config, {"action_defaults", "max_selected"});
           file && file->is_int64())
    ctx.configdict["action_defaults"] = Object{{"max_selected", file->get_int64()}};
  const DateClock dates = now.empty() ? DateClock() : DateClock(*parse_utc_timestamp(now));
  if (!rehearsal.scenario.empty()) {
    rehearsal.now = dates.fixed();
    rehearsal.action_file = action_file;
    return rehearse(rehearsal, ctx.configdict, stop, std::cout);
  }
  if (metrics_file.empty())
    if (const Value* file = find_path(ctx.config, {"metrics", "file"}); file && file->is_string())
      metrics_file = std::string(file->get_string());
  if (metrics_file.empty())
    return run(action_file, dry_run, ctx.configdict, builder_client, stop, nullptr, dates,
               explained);
  RunMetrics metrics(metrics_file);
  const auto written = [&](int status) {
    if (std::string problem = metrics.finish(status); !problem.empty()) logger()->error("{}", problem);
    return status;
  };
  try {
    return written(
        run(action_file, dry_run, ctx.configdict, builder_client, stop, &metrics, dates, explained));
  } catch (...) {
    written(1);
    throw;
  }
}

}  // namespace sorvak
