#include "sorvak/connection/config.hpp"

#include "sorvak/connection/builder.hpp"
#include "sorvak/core/schema_check.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/yaml.hpp"
#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cctype>
#include <filesystem>
#include <fstream>

namespace sorvak {
namespace {

Logger logger() {
  static Logger logger = get_logger("sorvak.connection.config");
  return logger;
}

using namespace schema;

// Secrets are refused without showing them: a refusal message may end up on the screen.
Schema secret() {
  return custom("a text", [](const Value& v) -> Value {
           if (!v.is_string()) throw Invalid("expected a text (the value is not shown)");
           return v;
         }).or_null();
}

Schema texts() { return any_of({text(), sequence_of(text())}).or_null(); }

// Below a millisecond the transfer library rounds a time-out to 0, which means none at all.
constexpr double kShortestTimeout = 0.001;

Schema seconds() {
  return custom("a number of seconds of at least 0.001", [](const Value& v) -> Value {
           const Value n = number().validate(v);
           if (!(n.as_double() >= kShortestTimeout))
             throw Invalid("expected a number of seconds of at least 0.001");
           return n;
         }).or_null();
}

// The command line's time-out does not pass the file's schema, so the merged value is held
// to the same bound.
void check_request_timeout(const Object& client) {
  const Value* timeout = client.if_contains("request_timeout");
  if (!timeout || !timeout->is_number()) return;
  const double seconds = timeout->to_number<double>();
  if (!(seconds >= kShortestTimeout))
    throw ConfigurationError(fmt::format(
        "Setting request_timeout must be a number of seconds of at least 0.001, not {}",
        seconds));
}

// A word of a fixed list, letter case ignored, written as the list spells it.
template <size_t N>
Schema word(const std::array<std::string_view, N>& words) {
  std::string description = fmt::format("one of {}", fmt::join(words, ", "));
  return custom(description, [words, description](const Value& v) -> Value {
           if (v.is_string()) {
             std::string given(v.get_string());
             for (const auto& w : words)
               if (std::equal(w.begin(), w.end(), given.begin(), given.end(), [](char a, char b) {
                     return std::tolower(static_cast<unsigned char>(a)) ==
                            std::tolower(static_cast<unsigned char>(b));
                   }))
                 return Value(std::string(w));
           }
           throw Invalid(fmt::format("expected {}, found {}", description, literal(v)));
         }).or_null();
}

// Every setting of the file's ivantrel and logging sections, in the order the file's schema
// and the effective configuration list them, with the command-line option that overrides it.
// The reader (config_schema) and the writer (generate_configdict, log_settings) both walk it.
enum class Section { client, other_settings, api_key, logging };

struct Setting {
  Section section;
  std::string_view key;
  Schema (*schema)();
  std::string_view option;  // the command line's key; empty when only the file sets it
};

Schema plain_text() { return text().or_null(); }
Schema flag() { return boolean().or_null(); }
Schema retries() { return integer().range(0, 10).or_null(); }
Schema log_level() { return word(LOG_LEVEL_NAMES); }
Schema log_format() { return word(LOG_FORMAT_NAMES); }

const Setting kSettings[] = {
    {Section::client, "hosts", texts, "hosts"},
    {Section::client, "cloud_id", plain_text, "cloud_id"},
    {Section::client, "request_timeout", seconds, "request_timeout"},
    {Section::client, "http_compress", flag, "http_compress"},
    {Section::client, "verify_certs", flag, "verify_certs"},
    {Section::client, "ca_certs", plain_text, "ca_certs"},
    {Section::client, "client_cert", plain_text, "client_cert"},
    {Section::client, "client_key", plain_text, "client_key"},
    {Section::client, "ssl_assert_hostname", flag, "ssl_assert_hostname"},
    {Section::client, "ssl_assert_fingerprint", plain_text, "ssl_assert_fingerprint"},
    {Section::client, "ssl_version", plain_text, "ssl_version"},
    {Section::client, "opaque_id", plain_text, "opaque_id"},
    {Section::client, "max_retries", retries, ""},
    {Section::api_key, "id", plain_text, "id"},
    {Section::api_key, "api_key", secret, "api_key"},
    {Section::api_key, "token", secret, "api_token"},
    {Section::other_settings, "master_only", flag, "master_only"},
    {Section::other_settings, "skip_version_test", flag, "skip_version_test"},
    {Section::other_settings, "username", plain_text, "username"},
    {Section::other_settings, "password", secret, "password"},
    {Section::other_settings, "bearer_auth", secret, "bearer_auth"},
    {Section::logging, "loglevel", log_level, "loglevel"},
    {Section::logging, "logfile", plain_text, "logfile"},
    {Section::logging, "logformat", log_format, "logformat"},
    {Section::logging, "blacklist", texts, "blacklist"},
};

// The keys of one section, for its mapping in the file's schema.
std::vector<Key> keys_of(Section section) {
  std::vector<Key> keys;
  for (const Setting& setting : kSettings)
    if (setting.section == section) keys.push_back(optional(std::string(setting.key), setting.schema()));
  return keys;
}

Schema config_schema() {
  std::vector<Key> other_settings = keys_of(Section::other_settings);
  // The API key sits inside other_settings, after the user's credentials.
  other_settings.insert(other_settings.end() - 1,
                        optional("api_key", mapping(keys_of(Section::api_key)).or_null()));
  return mapping({
      optional("ivantrel", mapping({optional("client", mapping(keys_of(Section::client)).or_null()),
                                    optional("other_settings", mapping(std::move(other_settings)).or_null())})
                               .or_null()),
      optional("logging", mapping(keys_of(Section::logging)).or_null()),
      // Read by the sorvak command alone (--metrics-file overrides it).
      optional("metrics", mapping({optional("file", text().or_null())}).or_null()),
      // Read by the sorvak command alone (--max-selected overrides it): what every action
      // on a list takes when its own options set no limit.
      optional("action_defaults",
               mapping({optional("max_selected", integer().at_least(0).or_null())}).or_null()),
  });
}

// A mapping of the checked configuration, empty when absent or null.
Object section(const Value& root, std::initializer_list<std::string_view> keys) {
  const Value* found = find_path(root, keys);
  if (!found || !found->is_object()) return {};
  return prune_nones(found->get_object());
}

bool given(const Object& params, std::string_view key) {
  const auto* value = params.if_contains(key);
  return value && !value->is_null();
}

void take(Object& target, std::string_view target_key, const Object& params,
          std::string_view param_key) {
  if (given(params, param_key)) target[target_key] = params.at(param_key);
}

void set_default(Object& target, std::string_view key, Value fallback) {
  if (!target.contains(key)) target[key] = std::move(fallback);
}

// The hosts as a sequence of scheme://host:port; an empty sequence counts as none.
void normalise_hosts(Object& client) {
  const Value* hosts = client.if_contains("hosts");
  if (!hosts) return;
  const std::vector<std::string> normalised = verify_hosts(*hosts);
  if (normalised.empty())
    client.erase("hosts");
  else
    client["hosts"] = to_array(normalised);
}

// Takes over `target` the command line's values for the settings of `section`, but `skipped`.
void take_section(Object& target, Section section, const Object& params,
                  std::initializer_list<std::string_view> skipped = {}) {
  for (const Setting& setting : kSettings) {
    if (setting.section != section || setting.option.empty()) continue;
    if (std::find(skipped.begin(), skipped.end(), setting.key) != skipped.end()) continue;
    take(target, setting.key, params, setting.option);
  }
}

// The mapping under `key` of `parent`, or null.
const Object* mapping_at(const Object* parent, std::string_view key) {
  const Value* found = parent ? parent->if_contains(key) : nullptr;
  return found && found->is_object() ? &found->get_object() : nullptr;
}

// The merged mapping of one section in `configdict`, or null.
const Object* merged_section(const Object& configdict, Section section) {
  const Object* cluster = mapping_at(&configdict, "ivantrel");
  switch (section) {
    case Section::client: return mapping_at(cluster, "client");
    case Section::other_settings: return mapping_at(cluster, "other_settings");
    case Section::api_key: return mapping_at(mapping_at(cluster, "other_settings"), "api_key");
    case Section::logging: return mapping_at(&configdict, "logging");
  }
  return nullptr;
}

// A value as YAML writes it in flow style: texts double-quoted with JSON's escapes (YAML
// reads them alike), numbers as a person writes them (12.5, not 1.25E1, which YAML would
// take for a text), sequences in brackets.
std::string flow_value(const Value& value) {
  if (value.is_double()) return fmt::format("{}", value.get_double());
  if (!value.is_array()) return json::serialize(value);
  std::string out = "[";
  for (const auto& item : value.get_array()) {
    if (out.size() > 1) out += ", ";
    out += flow_value(item);
  }
  return out + "]";
}

// One setting's line: its value in flow style, a secret that is set as REDACTED.
void write_setting(std::string& out, const Setting& setting, const Object* values,
                   std::string_view indent) {
  const Value* value = values ? values->if_contains(setting.key) : nullptr;
  std::string shown = "null";
  if (value && !value->is_null())
    shown = setting.schema == secret ? std::string("REDACTED") : flow_value(*value);
  out.append(indent).append(setting.key).append(": ").append(shown).append("\n");
}

void write_section(std::string& out, const Object& configdict, Section section,
                   std::string_view indent) {
  for (const Setting& setting : kSettings)
    if (setting.section == section)
      write_setting(out, setting, merged_section(configdict, section), indent);
}

}  // namespace

std::string effective_configuration(const Object& configdict) {
  std::string out = "ivantrel:\n  client:\n";
  write_section(out, configdict, Section::client, "    ");
  out += "  other_settings:\n";
  write_section(out, configdict, Section::other_settings, "    ");
  out += "    api_key:\n";
  write_section(out, configdict, Section::api_key, "      ");
  out += "logging:\n";
  write_section(out, configdict, Section::logging, "  ");
  return out;
}

std::optional<std::string> default_config_file() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return std::nullopt;
  std::filesystem::path path = std::filesystem::path(home) / ".sorvak" / "sorvak.yml";
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  return path.string();
}

Value check_config(const Value& content, const std::string& source,
                   const Positions* positions) {
  if (content.is_null()) return Object{};
  return SchemaCheck(content, config_schema(), "configuration file", source)
      .located(positions, DocPath())
      .result();
}

void get_config(CommandContext& ctx) {
  std::string path;
  if (given(ctx.params, "config")) {
    path = to_text(ctx.params.at("config"));
  } else if (ctx.default_config.is_string()) {
    path = std::string(ctx.default_config.get_string());
  } else {
    ctx.config = nullptr;
    return;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    throw ConfigurationError(fmt::format("Configuration file {} does not exist or is not a file", path));
  if (!std::ifstream(path))
    throw ConfigurationError(fmt::format("Unable to read configuration file {}", path));
  logger()->debug("Reading configuration file {}", path);
  const YamlDocument content = get_yaml_document(path);
  ctx.config = check_config(content.value, path, &content.positions);
}

LogSettings log_settings(const CommandContext& ctx) {
  Object logging = section(ctx.config, {"logging"});
  take_section(logging, Section::logging, ctx.params);

  LogSettings settings;
  if (const auto* level = logging.if_contains("loglevel"))
    settings.loglevel = parse_log_level(to_text(*level));
  if (const auto* file = logging.if_contains("logfile")) settings.logfile = to_text(*file);
  if (const auto* format = logging.if_contains("logformat"))
    settings.logformat = parse_log_format(to_text(*format));
  if (const auto* names = logging.if_contains("blacklist"))
    for (const auto& name : ensure_list(*names))
      if (name.is_string()) settings.blacklist.emplace_back(name.get_string());
  return settings;
}

void configure_logging(CommandContext& ctx) { configure_logging(log_settings(ctx)); }

void get_config_and_logging(CommandContext& ctx) {
  try {
    get_config(ctx);
  } catch (const std::exception&) {
    ctx.config = nullptr;
    try {
      configure_logging(ctx);
    } catch (const LoggingException&) {
      // Not even the command line's log can be opened: the reason goes to standard error,
      // where the log still is.
    }
    throw;
  }
  configure_logging(ctx);
}

void generate_configdict(CommandContext& ctx) {
  const Object& params = ctx.params;
  Object client = section(ctx.config, {"ivantrel", "client"});
  Object other = section(ctx.config, {"ivantrel", "other_settings"});
  Object api_key = section(ctx.config, {"ivantrel", "other_settings", "api_key"});

  // Hosts and a cloud id are two ways to name the one cluster: the command line's choice
  // replaces the file's whole, or a file with hosts could never be pointed at a cloud id.
  if (given(params, "hosts") || given(params, "cloud_id")) {
    client.erase("hosts");
    client.erase("cloud_id");
    take(client, "hosts", params, "hosts");
  }
  // The cloud id comes last, where a command line that names the cluster by it put it.
  take_section(client, Section::client, params, {"hosts", "cloud_id"});
  take(client, "cloud_id", params, "cloud_id");
  take_section(other, Section::other_settings, params);
  take_section(api_key, Section::api_key, params);
  if (!api_key.empty()) other["api_key"] = api_key;
  else other.erase("api_key");

  normalise_hosts(client);
  if (client.contains("hosts") && client.contains("cloud_id"))
    throw ConfigurationError("Both hosts and cloud_id are set.  Use only one of them.");
  if (!client.contains("hosts") && !client.contains("cloud_id"))
    client["hosts"] = Array{DEFAULT_HOST};
  set_default(client, "request_timeout", DEFAULT_REQUEST_TIMEOUT);
  check_request_timeout(client);
  set_default(client, "http_compress", false);
  set_default(client, "verify_certs", true);
  set_default(client, "ssl_assert_hostname", true);
  set_default(other, "master_only", false);
  set_default(other, "skip_version_test", false);

  const LogSettings logs = log_settings(ctx);
  Object logging{{"loglevel", name_of(logs.loglevel)},
                 {"logfile", logs.logfile.empty() ? Value(nullptr) : Value(logs.logfile)},
                 {"logformat", name_of(logs.logformat)},
                 {"blacklist", to_array(logs.blacklist)}};

  Object configdict{{"ivantrel", Object{{"client", client}, {"other_settings", other}}},
                    {"logging", logging}};
  client_settings(configdict);  // refuses settings no client could use, before any action runs
  logger()->debug("Client and logging configuration options: {}",
               literal(password_filter(configdict)));
  ctx.configdict = std::move(configdict);
}

}  // namespace sorvak
