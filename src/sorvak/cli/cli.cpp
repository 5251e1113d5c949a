#include "sorvak/cli/cli.hpp"

#include "sorvak/cli/dry_run.hpp"
#include "sorvak/actions/registry.hpp"
#include "sorvak/connection/builder.hpp"
#include "sorvak/connection/cli_options.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/run_end.hpp"
#include "sorvak/core/yaml.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/helpers/action_validation.hpp"
#include "sorvak/validators/filter_manual.hpp"
#include "sorvak/validators/json_schema.hpp"
#include "sorvak/validators/man_options.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>
#include <stdexcept>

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

// A whole number of at least 0, written in digits only.
std::optional<int64_t> whole_count(const std::string& text) {
  int64_t number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (text.empty() || ec != std::errc() || ptr != end || number < 0) return std::nullopt;
  return number;
}

}  // namespace

int validate_action_file(const std::string& path, std::ostream& out) {
  try {
    const YamlDocument content = get_yaml_document(path);
    const Value checked = validate_actions(action_catalogue(), content.value, &content.positions);
    std::vector<std::pair<ActionId, ActionDef>> actions;
    if (const Value* listed = find_path(checked, {"actions"}); listed && listed->is_object())
      for (const auto& kv : listed->get_object()) {
        ActionId id = std::string(kv.key());
        if (auto number = integer_key(kv.key())) id = *number;
        actions.emplace_back(std::move(id), ActionDef(kv.value().get_object()));
      }
    run_order(actions);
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

namespace {

// The help's list of the actions an action file may name.
std::string action_names_line(const ActionCatalogue& actions) {
  std::string out = "Actions:";
  for (const auto& name : actions.names()) out.append(" ").append(name);
  return out;
}

// The generated blocks of sorvak-actions(5) (the common option table and every action's
// section), each between its marker lines, for scripts/gen-docs.sh to put into the page.
void print_man_options(std::ostream& out) {
  for (const auto& block : man_blocks(action_catalogue())) out << man_block_text(block);
}

// The command's own options, beside the connection and logging ones, as the parse leaves them.
struct CommandLine {
  std::string action_file{};
  RehearsalOptions rehearsal{};
  std::string now{};
  bool explain = false;
  std::string explain_format = "text";
  ExplainSettings explain_settings{};
  std::string metrics_file{};
  std::string max_selected{};
  bool print_config = false;
};

// The action file, the dry run, the connection and logging options, the rehearsal and --now.
void add_run_options(CLI::App& app, Object& params, CommandLine& line) {
  app.add_option("ACTION_FILE", line.action_file, "The action file to run")
      ->required()
      ->check(CLI::ExistingPath);
  option_wrapper(app, params)("dry-run", &CLICK_DRYRUN);
  options_from_dict(app, params);
  app.add_option("--rehearse", line.rehearsal.scenario,
                 "Run the action file against a simulator started with this scenario, then print the plan")
      ->type_name("SCENARIO")
      ->check(CLI::ExistingFile);
  app.add_option("--plan-json", line.rehearsal.plan_json, "With --rehearse: also write the plan as JSON")
      ->type_name("FILE");
  app.add_option("--simulator", line.rehearsal.simulator,
                 "With --rehearse: the ivantrel-sim binary (default: the one beside sorvak)")
      ->type_name("PATH");
  app.add_option("--now", line.now,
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
}

// --explain and its companions, the metrics file, the run-wide limit, and the two options
// that act instead of a run.
void add_report_options(CLI::App& app, CommandLine& line) {
  CLI::Option* explain_flag =
      app.add_flag("--explain", line.explain,
                   "Show how each action's filters narrow its list and why each item left, then "
                   "what the action would do; implies --dry-run");
  app.add_option("--explain-format", line.explain_format, "With --explain: text or json (one object per line)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "json"}))
      ->needs(explain_flag);
  app.add_flag("--explain-all", line.explain_settings.all,
               "With --explain: list every removed and selected item, not the first and last 20")
      ->needs(explain_flag);
  app.add_option("--metrics-file", line.metrics_file,
                 "Write the run's metrics for a textfile collector to this file")
      ->type_name("PATH");
  app.add_option("--max-selected", line.max_selected,
                 "Fail, before any change, every action on a list that selected more than N "
                 "indices or snapshots, unless its own max_selected says otherwise")
      ->type_name("N")
      ->check(CLI::Validator(
          [](std::string& given) -> std::string {
            if (whole_count(given)) return "";
            return fmt::format("{} is not a whole number of at least 0", given);
          },
          "N"));
  app.add_flag("--print-config", line.print_config,
               "Print the connection and logging settings in effect (the configuration file "
               "with the command line over it, secrets hidden) and exit");
  // Both act instead of a run; they are read before the parse, which wants an action file.
  app.add_flag("--print-schema")->description("Print the action file's JSON Schema and exit.");
  app.add_option("--validate", "Check an action file without connecting and exit.")
      ->type_name("ACTION_FILE");
}

// Help, like the version, comes before the action file is looked at; so do the schema and a
// check of an action file. The exit status when one of them answers the command.
std::optional<int> answered_before_parse(const CLI::App& app, int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    if (word == "-h" || word == "--help") {
      std::cout << app.help();
      return 0;
    }
    if (word == "--print-man-options") {
      print_man_options(std::cout);
      return 0;
    }
    if (word == "--print-schema") {
      std::cout << boost::json::serialize(action_file_json_schema(action_catalogue()).schema) << std::endl;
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
  return std::nullopt;
}

// The run-wide limit: the command line's over the file's; either reaches the run loop through
// configdict.
void set_max_selected(CommandContext& ctx, const std::string& given) {
  if (!given.empty())
    ctx.configdict["action_defaults"] = Object{{"max_selected", *whole_count(given)}};
  else if (const Value* file = find_path(ctx.config, {"action_defaults", "max_selected"});
           file && file->is_int64())
    ctx.configdict["action_defaults"] = Object{{"max_selected", file->get_int64()}};
}

// The run itself, with the metrics recorder when a file is named for it.
int run_with_metrics(CommandContext& ctx, CommandLine& line, const StopRequest* stop,
                     const DateClock& dates) {
  const Value* dry_run_flag = ctx.params.if_contains("dry_run");
  const bool dry_run =
      line.explain || (dry_run_flag && dry_run_flag->is_bool() && dry_run_flag->get_bool());
  line.explain_settings.json = line.explain_format == "json";
  std::optional<ExplainReport> report;
  if (line.explain) report.emplace(std::cout, line.explain_settings);
  ExplainReport* const explained = report ? &*report : nullptr;

  std::string metrics_file = line.metrics_file;
  if (metrics_file.empty())
    if (const Value* file = find_path(ctx.config, {"metrics", "file"}); file && file->is_string())
      metrics_file = std::string(file->get_string());
  if (metrics_file.empty())
    return run(line.action_file, dry_run, ctx.configdict, builder_client, stop, nullptr, dates,
               explained);
  RunMetrics metrics(metrics_file);
  const auto written = [&](int status) {
    if (std::string problem = metrics.finish(status); !problem.empty()) logger()->error("{}", problem);
    return status;
  };
  try {
    return written(run(line.action_file, dry_run, ctx.configdict, builder_client, stop, &metrics,
                       dates, explained));
  } catch (...) {
    written(1);
    throw;
  }
}

}  // namespace

int sorvak_cli(int argc, const char* const* argv, const StopRequest* stop,
               const RehearseFunction& rehearse) {
  CommandContext ctx;
  CLI::App app{help_text(), "sorvak"};
  context_settings(app);
  app.footer(action_names_line(action_catalogue()) + "\n\n" +
             footer({"sorvak", "sorvak-actions"}));
  app.set_version_flag("-v,--version", std::string("sorvak, version ") + SORVAK_VERSION);
  CommandLine line;
  add_run_options(app, ctx.params, line);
  add_report_options(app, line);
  if (const auto status = answered_before_parse(app, argc, argv)) return *status;
  // The settings in effect need no action file.
  if (std::find(argv + 1, argv + argc, std::string_view("--print-config")) != argv + argc)
    app.get_option("ACTION_FILE")->required(false);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    return app.exit(failure);
  }
  if (line.print_config) {
    if (!start_up(ctx)) return 1;
    std::cout << effective_configuration(ctx.configdict);
    return 0;
  }
  ctx.params["action_file"] = line.action_file;
  const auto first_line = [&] { return log_takes_first_line(line.action_file, log_settings(ctx)); };
  if (!start_up(ctx, first_line)) return 1;
  set_max_selected(ctx, line.max_selected);
  const DateClock dates =
      line.now.empty() ? DateClock() : DateClock(*parse_utc_timestamp(line.now));
  if (line.rehearsal.scenario.empty()) return run_with_metrics(ctx, line, stop, dates);
  if (!rehearse) throw ConfigurationError("This build of sorvak cannot rehearse");
  line.rehearsal.now = dates.fixed();
  logger()->debug("action_file: {}", line.action_file);
  ActionsFile actions(line.action_file);
  return rehearse(line.rehearsal, actions, ctx.configdict, stop);
}

}  // namespace sorvak
