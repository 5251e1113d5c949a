/*
 * Builds the table of connection and logging options and registers its entries on a CLI11 app, so
 * that parsing writes typed values into one params mapping. cli_opts finds an entry by name,
 * copies it and applies a flag pair or an override; add_cli_option seeds params with null or
 * false, registers a flag or a valued option whose callback converts the parsed text, and attaches
 * a validator so bad text is refused while parsing. OptionWrapper and options_from_dict only chain
 * these two steps. The callbacks write through a captured pointer to params, so params must
 * outlive app.parse.
 */
#include "sorvak/connection/cli_options.hpp"

#include "sorvak/core/schema_check.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <memory>

namespace sorvak {
namespace {

// A Text option by default; `hidden` later moves it into the empty help group in add_cli_option.
OptionSpec text(std::string name, std::string help, std::string type_name = "TEXT",
                bool hidden = false) {
  return {.name = std::move(name), .help = std::move(help), .type_name = std::move(type_name),
          .hidden = hidden};
}

// The empty OnOff makes add_cli_option register both --name and --no-name; shown_default is only
// help text.
OptionSpec flag_pair(std::string name, std::string help, std::string shown_default,
                     bool hidden) {
  return {.name = std::move(name), .kind = OptionKind::Flag, .help = std::move(help),
          .shown_default = std::move(shown_default), .hidden = hidden, .onoff = OnOff{}};
}

// Copies any range of words, such as the log level or format names, into the vector a Choice
// needs.
std::vector<std::string> names(const auto& words) { return {words.begin(), words.end()}; }

OptionTable logging_table() {
  return {
      {.name = "loglevel", .kind = OptionKind::Choice, .help = "Log level",
       .shown_default = "INFO", .choices = names(LOG_LEVEL_NAMES)},
      text("logfile", "Log file (standard error when not set)", "PATH"),
      {.name = "logformat", .kind = OptionKind::Choice, .help = "Log output format",
       .shown_default = "default", .choices = names(LOG_FORMAT_NAMES)},
      {.name = "blacklist", .kind = OptionKind::Multiple,
       .help = "Logger whose lines are dropped (with its children). May be given more than once.",
       .type_name = "NAME"},
  };
}

OptionTable option_table() {
  OptionTable table = {
      text("config", "Path to configuration file.", "PATH"),
      {.name = "hosts", .kind = OptionKind::Multiple,
       .help = "Ivantrel URL to connect to (scheme://host:port). May be given more than once.",
       .type_name = "URL", .shown_default = "http://127.0.0.1:9200"},
      text("cloud_id", "Ivantrel Cloud instance id"),
      text("api_token", "The base64 encoded API Key token"),
      text("id", "API Key \"id\" value"),
      text("api_key", "API Key \"api_key\" value"),
      text("username", "Ivantrel username"),
      text("password", "Ivantrel password"),
      text("bearer_auth", "Bearer authentication token", "TEXT", true),
      text("opaque_id", "X-Opaque-Id HTTP header value", "TEXT", true),
      {.name = "request_timeout", .kind = OptionKind::Number,
       .help = "Request timeout in seconds", .type_name = "FLOAT", .shown_default = "30"},
      flag_pair("http_compress", "Enable HTTP compression", "off", true),
      flag_pair("verify_certs", "Verify SSL/TLS certificate(s)", "on", false),
      text("ca_certs", "Path to Certificate Authority file", "PATH"),
      text("client_cert", "Path to client certificate file", "PATH"),
      text("client_key", "Path to client key file", "PATH"),
      {.name = "ssl_assert_hostname", .kind = OptionKind::Boolean,
       .help = "Check that the server certificate names the host connected to",
       .type_name = "BOOLEAN", .shown_default = "true", .hidden = true},
      text("ssl_assert_fingerprint", "SHA-256 fingerprint of the server certificate (hex)",
           "TEXT", true),
      text("ssl_version", "Lowest TLS version to accept, e.g. TLSv1.2", "TEXT", true),
      flag_pair("master_only", "Only run if the single host provided is the elected master",
                "off", true),
      flag_pair("skip_version_test", "Do not check the cluster's version", "off", true),
  };
  // The logging options go last, so OPTION_DEFAULTS lists them after the connection options, from
  // the same source as LOGGING_SETTINGS.
  for (auto& spec : logging_table()) table.push_back(std::move(spec));
  return table;
}

// Goes through unsigned char because std::tolower on a negative char is undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns a pointer into `choices`, so converted stores the table's spelling: given "debug" with a
// choice "DEBUG", the value is "DEBUG"; nullptr when nothing matches.
const std::string* find_choice(const std::vector<std::string>& choices, std::string_view given) {
  for (const auto& choice : choices)
    if (lower(choice) == lower(given)) return &choice;
  return nullptr;
}

std::optional<double> parse_number(const std::string& text) {
  double number = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  // The whole text must be one finite number: "30" gives 30, "30s" fails because ptr stops before
  // end, "inf" and "nan" fail isfinite, and an empty text fails in from_chars.
  if (ec != std::errc() || ptr != end || !std::isfinite(number)) return std::nullopt;
  return number;
}

// Checks a value while parsing, so a bad one is a usage error naming the option.
CLI::Validator value_check(const OptionSpec& spec) {
  // CLI11 takes an empty message as acceptance; Text, Multiple and Flag fall to the default, which
  // accepts anything.
  switch (spec.kind) {
    case OptionKind::Number:
      return CLI::Validator(
          [](std::string& value) -> std::string {
            return parse_number(value) ? "" : fmt::format("{} is not a number", value);
          },
          "");
    case OptionKind::Boolean:
      return CLI::Validator(
          [](std::string& value) -> std::string {
            return schema::boolean_word(value) ? ""
                                               : fmt::format("{} is not true or false", value);
          },
          "");
    case OptionKind::Choice:
      return CLI::Validator(
          [choices = spec.choices](std::string& value) -> std::string {
            if (find_choice(choices, value)) return "";
            return fmt::format("{} is not one of {}", value, fmt::join(choices, ", "));
          },
          "");
    default:
      return CLI::Validator([](std::string&) { return std::string(); }, "");
  }
}

// CLI11 validates before it runs the option's callback, so value_check has already passed here;
// dereferencing the optionals and the choice pointer rests on that order.
Value converted(const OptionSpec& spec, const std::string& given) {
  switch (spec.kind) {
    case OptionKind::Number: return *parse_number(given);
    case OptionKind::Boolean: return *schema::boolean_word(given);
    case OptionKind::Choice: return Value(*find_choice(spec.choices, given));
    default: return Value(given);
  }
}

// Flag pairs read "--verify_certs, --no-verify_certs" in help, without CLI11's markers.
class HelpFormatter : public CLI::Formatter {
 public:
  // Joins the short and long names itself, so the "!" of a pair's off form is not shown;
  // positional arguments keep CLI11's layout.
  std::string make_option_name(const CLI::Option* opt, bool positional) const override {
    if (positional) return CLI::Formatter::make_option_name(opt, positional);
    std::vector<std::string> names;
    for (const auto& s : opt->get_snames()) names.push_back("-" + s);
    for (const auto& l : opt->get_lnames()) names.push_back("--" + l);
    return fmt::format("{}", fmt::join(names, ", "));
  }
};

}  // namespace

const OptionTable OPTION_DEFAULTS = option_table();
const OptionTable LOGGING_SETTINGS = logging_table();

// "master-only" gives "master_only"; underscores are left as they are.
std::string option_key(std::string_view name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '-', '_');
  return key;
}

OptionSpec cli_opts(std::string_view name, const OptionTable* settings, std::optional<OnOff> onoff,
                    std::optional<OptionOverride> override) {
  const OptionTable& table = settings ? *settings : OPTION_DEFAULTS;
  const std::string key = option_key(name);
  // Both sides are reduced to keys, so "master-only" finds the entry "master_only"; the first
  // match in the table wins.
  const auto found = std::find_if(table.begin(), table.end(),
                                  [&](const OptionSpec& s) { return option_key(s.name) == key; });
  if (found == table.end())
    throw SorvakException(fmt::format("Unknown command-line option: {}", name));
  OptionSpec spec = *found;
  // The asked-for spelling becomes the option's name on the command line, while the params key
  // stays the underscore form.
  spec.name = std::string(name);
  // A pair turns any entry into a Flag, whatever kind the table gave it.
  if (onoff) {
    spec.kind = OptionKind::Flag;
    spec.onoff = std::move(onoff);
  }
  if (override) {
    // Only the fields the override sets replace the table's.
    if (override->hidden) spec.hidden = *override->hidden;
    if (override->help) spec.help = *override->help;
    if (override->shown_default) spec.shown_default = *override->shown_default;
  }
  return spec;
}

CLI::Option* add_cli_option(CLI::App& app, Object& params, const OptionSpec& spec) {
  const std::string key = option_key(spec.name);
  Object* target = &params;
  std::string help = spec.help;
  if (!spec.shown_default.empty()) help += fmt::format("  [default: {}]", spec.shown_default);

  CLI::Option* opt = nullptr;
  if (spec.kind == OptionKind::Flag) {
    // A pair starts null, so leaving it out never overrides the file; a plain flag starts false.
    params[key] = spec.onoff ? Value(nullptr) : Value(false);
    std::string names = "--" + spec.name;
    if (spec.onoff)
      names = fmt::format("--{}{},!--{}{}", spec.onoff->on, spec.name, spec.onoff->off, spec.name);
    opt = app.add_flag_function(
        names, [target, key](std::int64_t count) { (*target)[key] = count > 0; }, help);
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  } else {
    params[key] = nullptr;
    const bool many = spec.kind == OptionKind::Multiple;
    opt = app.add_option(
        "--" + spec.name,
        [target, key, spec, many](const CLI::results_t& results) {
          // Returning false makes CLI11 report the option as failed.
          if (results.empty()) return false;
          if (many) {
            // Repeated options store every text as given, never through converted.
            Array all;
            for (const auto& r : results) all.emplace_back(r);
            (*target)[key] = std::move(all);
          } else {
            (*target)[key] = converted(spec, results.back());
          }
          return true;
        },
        help);
    // Each occurrence takes exactly one value, so in "--hosts a b" the "b" is not taken by
    // --hosts.
    opt->type_size(1)->allow_extra_args(false)->check(value_check(spec));
    // A repeated single-valued option keeps its last value: "--loglevel INFO --loglevel DEBUG"
    // stores DEBUG.
    opt->multi_option_policy(many ? CLI::MultiOptionPolicy::TakeAll
                                  : CLI::MultiOptionPolicy::TakeLast);
    std::string type_name = spec.type_name;
    // A Choice without a type name shows its choices, e.g. choices A and B give "[A|B]".
    if (type_name.empty() && spec.kind == OptionKind::Choice)
      type_name = fmt::format("[{}]", fmt::join(spec.choices, "|"));
    if (type_name.empty()) type_name = "TEXT";
    // The " ..." suffix marks an option that may be repeated.
    opt->option_text(many ? type_name + " ..." : type_name);
  }
  // CLI11 leaves options of the empty group out of help.
  if (spec.hidden) opt->group("");
  return opt;
}

CLI::Option* OptionWrapper::operator()(std::string_view name, const OptionTable* settings,
                                       std::optional<OnOff> onoff,
                                       std::optional<OptionOverride> override) const {
  // add_cli_option copies the spec it needs into its callbacks, so the temporary from cli_opts may
  // die after this call.
  return add_cli_option(app_, params_, cli_opts(name, settings, std::move(onoff), override));
}

OptionWrapper option_wrapper(CLI::App& app, Object& params) { return OptionWrapper(app, params); }

void options_from_dict(CLI::App& app, Object& params, const OptionTable& table,
                       std::optional<OptionOverride> override) {
  // Each entry goes through cli_opts again, looked up in this same table, so that `override` is
  // applied to it.
  for (const auto& spec : table) add_cli_option(app, params, cli_opts(spec.name, &table, std::nullopt, override));
}

void context_settings(CLI::App& app) {
  app.set_help_flag("-h,--help", "Show this message and exit.");
  auto formatter = std::make_shared<HelpFormatter>();
  formatter->column_width(38);
  app.formatter(formatter);
}

}  // namespace sorvak
