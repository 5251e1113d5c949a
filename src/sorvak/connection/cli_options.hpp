// The connection and logging options that both commands put on their command line, and the
// way they are registered on a CLI11 app.
//
// Every option lands in one mapping of option name -> value (the command's `params`): null
// when the option was not given (so it never overrides the configuration file), a plain flag
// false. Names are keyed with underscores ("master-only" and "dry-run" give "master_only" and
// "dry_run"). Values: texts, sequences of texts for options given more than once (`hosts`,
// `blacklist`), numbers (`request_timeout`), booleans (flags, flag pairs, `ssl_assert_hostname`).
//
//   sorvak::CommandContext ctx;                    // config.hpp; must outlive parsing
//   CLI::App app{"Sorvak for Ivantrel indices"};
//   sorvak::context_settings(app);                 // help flags and help layout
//   sorvak::options_from_dict(app, ctx.params);    // the whole table, in its order
//   // or one by one, e.g. for vn_repo_mgr:
//   auto option = sorvak::option_wrapper(app, ctx.params);
//   option("config");
//   option("master-only", nullptr, sorvak::OnOff{});        // --master-only / --no-master-only
//   option("dry-run", &CLICK_DRYRUN);                        // a table of the command's own
//   option("loglevel", &sorvak::LOGGING_SETTINGS);
//   option("bearer_auth", nullptr, std::nullopt, sorvak::SHOW_OPTION);  // shown, not hidden
//   app.parse(argc, argv);                         // ctx.params is filled now
#pragma once

#include "sorvak/core/value.hpp"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvak {

enum class OptionKind {
  Text,      // one text
  Multiple,  // a text, the option may be given more than once; gives a sequence
  Number,    // a number, e.g. seconds
  Boolean,   // a value read as true or false (true/false, yes/no, on/off, 1/0)
  Choice,    // one of `choices`, letter case ignored, stored as the table spells it
  Flag,      // no value; true when given (a pair with `onoff`)
};

// The prefixes of a flag pair: --{on}{name} sets true, --{off}{name} false; the last one
// given wins.
struct OnOff {
  std::string on;
  std::string off = "no-";
};

struct OptionSpec {
  std::string name{};  // as the command line spells it after "--"
  OptionKind kind = OptionKind::Text;
  std::string help{};
  std::string type_name{};      // shown in help: URL, PATH, FLOAT, ...
  std::string shown_default{};  // shown in help only; the parser never applies it
  std::vector<std::string> choices{};
  bool hidden = false;
  std::optional<OnOff> onoff{};  // with Flag: a pair
};

using OptionTable = std::vector<OptionSpec>;

// Changes made to one option as it is put on a command.
struct OptionOverride {
  std::optional<bool> hidden{};
  std::optional<std::string> help{};
  std::optional<std::string> shown_default{};
};

// Shows an option that help otherwise hides.
inline const OptionOverride SHOW_OPTION{.hidden = false};

// The builder's connection and logging options, in the order the commands list them:
// config, hosts, cloud_id, api_token, id, api_key, username, password, bearer_auth,
// opaque_id, request_timeout, http_compress, verify_certs, ca_certs, client_cert, client_key,
// ssl_assert_hostname, ssl_assert_fingerprint, ssl_version, master_only, skip_version_test,
// loglevel, logfile, logformat, blacklist.
extern const OptionTable OPTION_DEFAULTS;
// The logging options alone (loglevel, logfile, logformat, blacklist).
extern const OptionTable LOGGING_SETTINGS;

// The key an option's value is stored under: dashes become underscores.
std::string option_key(std::string_view name);

// One option by name, looked up in `settings` (OPTION_DEFAULTS when null). Dashes and
// underscores match each other in the lookup, and the option keeps the spelling asked for
// ("master-only" gives --master-only). `onoff` makes a flag pair; `override` is applied
// last. An unknown name fails with SorvakException.
OptionSpec cli_opts(std::string_view name, const OptionTable* settings = nullptr,
                    std::optional<OnOff> onoff = std::nullopt,
                    std::optional<OptionOverride> override = std::nullopt);

// Registers `spec` on `app`. `params[option_key(name)]` is set at once (null, or false for a
// plain flag) and receives the parsed value. `params` must outlive the parse.
CLI::Option* add_cli_option(CLI::App& app, Object& params, const OptionSpec& spec);

// Puts options on one app, one call per option, with cli_opts' arguments.
class OptionWrapper {
 public:
  OptionWrapper(CLI::App& app, Object& params) : app_(app), params_(params) {}
  CLI::Option* operator()(std::string_view name, const OptionTable* settings = nullptr,
                          std::optional<OnOff> onoff = std::nullopt,
                          std::optional<OptionOverride> override = std::nullopt) const;

 private:
  CLI::App& app_;
  Object& params_;
};

OptionWrapper option_wrapper(CLI::App& app, Object& params);

// Every option of `table` in its order, each with `override` when given (SHOW_OPTION lists
// the hidden ones too).
void options_from_dict(CLI::App& app, Object& params, const OptionTable& table = OPTION_DEFAULTS,
                       std::optional<OptionOverride> override = std::nullopt);

// The settings every command shares: -h/--help, and a help layout that shows flag pairs as
// "--verify_certs, --no-verify_certs" with their defaults.
void context_settings(CLI::App& app);

}  // namespace sorvak
