/*
 * Builds the vn_repo_mgr command line with CLI11, parses it, and runs the single subcommand
 * chosen. Group-level client options write into the context's params. Each repository kind under
 * create gets its own values object, seeded with that kind's defaults, and delete fills two
 * locals. After parsing, the help and usage cases are answered first, in this order: parser
 * errors, no command, show-all-options, and create without a kind. Only then is the context
 * started and the chosen command handed a RepoCommand built from the resulting configuration and
 * dry-run flag.
 */
#include "sorvak/repomgr/repomgrcli.hpp"

#include "sorvak/cli/dry_run.hpp"
#include "sorvak/connection/builder.hpp"
#include "sorvak/connection/cli_options.hpp"
#include "sorvak/connection/config.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/defaults/settings.hpp"
#include "sorvak/repomgr/commands.hpp"
#include "sorvak/repomgr/repository_kinds.hpp"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <charconv>
#include <map>
#include <memory>

namespace sorvak::repomgr {
namespace {

// SORVAK_VERSION is joined by string-literal concatenation, so it must expand to a string literal.
const char* const VERSION_TEXT = "vn_repo_mgr, version " SORVAK_VERSION;

// The parser's status for something required that was not given.
constexpr int MISSING_COMMAND_STATUS = static_cast<int>(CLI::ExitCodes::RequiredError);

std::string show_all_options_text() {
  return "ALL CLIENT OPTIONS\n"
         "\n"
         "The following is the full list of settings available for configuring a\n"
         "connection using command-line options.\n";
}

// The builder's formatter, with a list of subcommands that shows each one's short help.
class ShortHelpFormatter : public CLI::Formatter {
 public:
  // The column width is copied once here, so a later change to the base formatter's width is not
  // followed.
  explicit ShortHelpFormatter(std::shared_ptr<CLI::Formatter> base) : base_(std::move(base)) {
    column_width(base_->get_column_width());
  }
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    return base_->make_option_name(opt, positional);
  }
  // A subcommand registered through short_help is listed with that text instead of its full
  // description; any other falls back to the stock line. This lets a kind keep a long help for
  // `create <kind> --help` while each line in create's list stays short.
  std::string make_subcommand(const CLI::App* sub) const override {
    auto found = short_help_.find(sub);
    if (found == short_help_.end()) return CLI::Formatter::make_subcommand(sub);
    std::stringstream out;
    CLI::detail::format_help(out, sub->get_display_name(true), found->second,
                             get_column_width());
    return out.str();
  }
  void short_help(const CLI::App* sub, std::string text) { short_help_[sub] = std::move(text); }

 private:
  std::shared_ptr<CLI::Formatter> base_;
  // Keyed by the subcommand's address, so entries mean something only while the App that owns
  // those subcommands lives.
  std::map<const CLI::App*, std::string> short_help_;
};

// The group's client and logging options, in the order the group lists them. With
// `show_hidden` the options that help normally hides are listed too.
void client_options(CLI::App& app, Object& params, bool show_hidden) {
  // The shown override is passed only with show_hidden. With nullopt each option keeps its usual
  // visibility, which is how the group hides the less-used ones while show-all-options lists them
  // all. The call order here is the order help lists them.
  const auto option = option_wrapper(app, params);
  const std::optional<OptionOverride> shown =
      show_hidden ? std::optional<OptionOverride>(SHOW_OPTION) : std::nullopt;
  for (const char* name : {"config", "hosts", "cloud_id", "api_token", "id", "api_key",
                           "username", "password", "bearer_auth", "opaque_id",
                           "request_timeout"})
    option(name, nullptr, std::nullopt, shown);
  option("http_compress", nullptr, OnOff{}, shown);
  option("verify_certs", nullptr, OnOff{}, shown);
  for (const char* name : {"ca_certs", "client_cert", "client_key", "ssl_assert_hostname",
                           "ssl_assert_fingerprint", "ssl_version"})
    option(name, nullptr, std::nullopt, shown);
  option("master-only", nullptr, OnOff{}, shown);
  option("skip_version_test", nullptr, OnOff{}, shown);
  option("dry-run", &CLICK_DRYRUN, std::nullopt, shown);
  for (const char* name : {"loglevel", "logfile", "logformat"})
    option(name, &LOGGING_SETTINGS, std::nullopt, shown);
}

// Accepts only text that from_chars reads completely as a signed 64-bit number. "42" and "-3" give
// numbers, while "", " 5", "+5", "4.0", "12abc" and anything beyond the int64 range give nullopt.
std::optional<int64_t> whole_number(const std::string& text) {
  int64_t number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return number;
}

// Booleans show as on/off and an empty text as "", so help never prints "[default: ]". For
// example, compress shows [default: on].
std::string shown_default(const Value& value) {
  if (value.is_bool()) return value.get_bool() ? "on" : "off";
  if (value.is_string() && value.get_string().empty()) return "\"\"";
  return to_text(value);
}

// Registers one option of a repository kind; its value lands in `values[name]`, which holds
// the option's default until the command line says otherwise.
void add_kind_option(CLI::App& sub, Object& values, const RepoOption& spec) {
  // target and key are captured into callbacks that run during parse, so the Object behind target
  // must stay at the same address until parsing ends. repo_mgr_cli keeps it in a std::map, whose
  // elements do not move.
  Object* target = &values;
  const std::string key = spec.name;
  std::string help = spec.help;
  if (spec.show_default) help += fmt::format("  [default: {}]", shown_default(spec.default_value));
  CLI::Option* opt = nullptr;
  switch (spec.kind) {
    case RepoOptionKind::Flag:
      // The value is true when the flag is given at least once. When the flag is absent the
      // callback does not run, and the value seeded by option_defaults stays.
      opt = sub.add_flag_function(
          "--" + spec.name, [target, key](std::int64_t count) { (*target)[key] = count > 0; },
          help);
      break;
    case RepoOptionKind::FlagPair:
      // "!--no-name" declares a negating form that CLI11 reports with a negative count, so count >
      // 0 is false for it. TakeLast makes the later spelling win: --no-compress --compress leaves
      // true.
      opt = sub.add_flag_function(
          fmt::format("--{0},!--no-{0}", spec.name),
          [target, key](std::int64_t count) { (*target)[key] = count > 0; }, help);
      opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      break;
    default: {
      opt = sub.add_option(
          "--" + spec.name,
          [target, key, kind = spec.kind](const CLI::results_t& results) {
            // With no result the callback reports failure to the parser.
            if (results.empty()) return false;
            // CLI11 runs the Number check on the text before this callback, so whole_number here
            // sees only text the check has already accepted.
            if (kind == RepoOptionKind::Number) (*target)[key] = *whole_number(results.back());
            else (*target)[key] = results.back();
            return true;
          },
          help);
      // One value per occurrence, and repeated occurrences keep the last: --location a --location
      // b stores "b".
      opt->type_size(1)->allow_extra_args(false)->multi_option_policy(
          CLI::MultiOptionPolicy::TakeLast);
      if (spec.kind == RepoOptionKind::Number) {
        opt->option_text("INTEGER");
        // The range is inclusive. For max_snapshots (1 to 2147483647) the text "0" is refused with
        // "0 is not in the range 1 to 2147483647". An empty returned string means the value
        // passes.
        opt->check(CLI::Validator(
            [min = spec.minimum, max = spec.maximum](std::string& given) -> std::string {
              const auto number = whole_number(given);
              if (!number) return fmt::format("{} is not a whole number", given);
              if (*number < min || *number > max)
                return fmt::format("{} is not in the range {} to {}", given, min, max);
              return "";
            },
            ""));
      } else if (spec.kind == RepoOptionKind::Choice) {
        opt->option_text(fmt::format("[{}]", fmt::join(spec.choices, "|")));
        // The comparison is exact and case-sensitive: "Private" is refused for canned_acl although
        // "private" is a choice.
        opt->check(CLI::Validator(
            [choices = spec.choices](std::string& given) -> std::string {
              for (const auto& choice : choices)
                if (choice == given) return "";
              return fmt::format("{} is not one of {}", given, fmt::join(choices, ", "));
            },
            ""));
      } else {
        opt->option_text("TEXT");
      }
      // The "[required]" note is appended so the option list shows which kind options must be
      // given.
      if (spec.required) {
        opt->required();
        opt->description(help + "  [required]");
      }
    }
  }
}

// A repository name for a deletion: one name, never a pattern or a list, so that a typo can
// never remove every repository the cluster has.
CLI::Validator single_repository_name() {
  // Refuses the empty name, the literal _all, and any name containing *, ? or a comma. "logs*" and
  // "a,b" are rejected, while "logs-archive" passes.
  return CLI::Validator(
      [](std::string& given) -> std::string {
        if (given.empty()) return "a repository name is needed";
        if (given == "_all" || given.find_first_of("*?,") != std::string::npos)
          return fmt::format("{} is not a single repository name (no wildcards, lists or _all)",
                             given);
        return "";
      },
      "NAME");
}

void start_context(CommandContext& ctx) {
  // dry_run counts as on only when params holds it as a boolean true; absent or of any other type
  // it gives false. obj["dry_run"] is therefore always a bool, which repo_mgr_cli relies on when
  // it calls as_bool.
  const Value* flag = ctx.params.if_contains("dry_run");
  ctx.obj["dry_run"] = flag && flag->is_bool() && flag->get_bool();
  start_up(ctx);
  get_logger("sorvak.repomgrcli")->debug("Exiting initial command function...");
}

}  // namespace

std::string help_text() {
  return "Repository manager for Ivantrel Sorvak\n"
         "\n"
         "The default $HOME/.sorvak/sorvak.yml configuration file (--config)\n"
         "can be used but is not needed.\n"
         "\n"
         "Command-line settings will always override YAML configuration settings.\n"
         "\n"
         "Some less-frequently used client configuration options are now hidden.\n"
         "To see the full list, run:\n"
         "\n"
         "    vn_repo_mgr show-all-options\n";
}

int repo_mgr_cli(int argc, const char* const* argv, Streams io) {
  CommandContext ctx;
  CLI::App app{help_text(), "vn_repo_mgr"};
  context_settings(app);
  // When the app's formatter is not a CLI::Formatter the cast yields null, and a fresh default
  // formatter is wrapped instead.
  auto base = std::dynamic_pointer_cast<CLI::Formatter>(app.get_formatter());
  auto formatter = std::make_shared<ShortHelpFormatter>(base ? base : std::make_shared<CLI::Formatter>());
  app.formatter(formatter);
  app.footer(footer({"vn_repo_mgr"}));
  app.set_version_flag("-v,--version", VERSION_TEXT, "Show the version and exit.");
  // At most one command is allowed. Zero is let through the parser so that the missing-command
  // case can be answered below with the group's help and a usage status.
  app.require_subcommand(0, 1);
  client_options(app, ctx.params, false);

  CLI::App* create = app.add_subcommand("create", "Create an Ivantrel repository");
  create->require_subcommand(0, 1);
  // Both maps live until this function returns, which is after every parse callback that writes
  // into kind_values. kind_of points into the static table from repository_kinds, which never
  // moves.
  std::map<std::string, Object> kind_values;
  std::map<const CLI::App*, const RepositoryKind*> kind_of;
  for (const auto& kind : repository_kinds()) {
    CLI::App* sub = create->add_subcommand(kind.type, kind.help);
    formatter->short_help(sub, kind.short_help);
    // The reference is taken after insertion; later insertions for other kinds do not move this
    // element.
    Object& values = kind_values[kind.type] = option_defaults(kind);
    for (const auto& option : kind.options) add_kind_option(*sub, values, option);
    kind_of[sub] = &kind;
  }

  CLI::App* show = app.add_subcommand("show", "Show all repositories");

  CLI::App* del = app.add_subcommand("delete", "Delete an Ivantrel repository");
  std::string delete_name;
  bool yes = false;
  del->add_option("--name", delete_name, "Repository name  [required]")
      ->required()
      ->option_text("TEXT")
      ->check(single_repository_name());
  del->add_flag("--yes", yes, "Confirm the action without prompting.");

  CLI::App* info = app.add_subcommand("info", "Show cluster info");

  // Registering the client options again with show_hidden on is what makes this subcommand's help
  // the full list. They write to their own Object, so ctx.params is left alone.
  CLI::App* all_options = app.add_subcommand("show-all-options", show_all_options_text());
  formatter->short_help(all_options, "Show all configuration options");
  Object all_options_params;
  client_options(*all_options, all_options_params, true);
  all_options->set_version_flag("-v,--version", VERSION_TEXT, "Show the version and exit.");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    // app.exit prints the message and returns its status for every ParseError. In CLI11 that
    // includes --help and --version requests, which end here with status 0.
    return app.exit(failure, io.out, io.err);
  }

  // A missing command is a usage error like any other the parser finds: the usage goes to
  // standard error and the status is the parser's, so a script that forgot the command does
  // not pass for one that ran it.
  if (app.get_subcommands().empty()) {
    io.err << app.help();
    return MISSING_COMMAND_STATUS;
  }
  // This is checked before the create test and before start_context, so the full option list
  // prints without starting the context.
  if (all_options->parsed()) {
    io.out << all_options->help("vn_repo_mgr");
    return 0;
  }
  // create needs a kind. Without one, its help goes to standard error with the same status as a
  // missing command.
  if (create->parsed() && create->get_subcommands().empty()) {
    io.err << create->help("vn_repo_mgr");
    return MISSING_COMMAND_STATUS;
  }

  // Every help and usage case has returned before this point, so the context is started only when
  // a real command will run.
  start_context(ctx);
  const RepoCommand command{ctx.configdict, ctx.obj["dry_run"].as_bool(), io.in, io.out, io.err};
  if (show->parsed()) return show_repos(command);
  if (info->parsed()) return show_info(command);
  if (del->parsed()) return delete_repo(command, delete_name, yes);
  // Reached only when create was chosen with a kind: show, info and delete returned above, and
  // both missing-command cases returned earlier. front() therefore has an element, and kind_of.at
  // finds it.
  CLI::App* chosen = create->get_subcommands().front();
  const RepositoryKind& kind = *kind_of.at(chosen);
  return create_repo(command, kind, kind_values.at(kind.type));
}

}  // namespace sorvak::repomgr
