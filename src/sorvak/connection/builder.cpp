/*
 * Turns the ivantrel section of a merged configuration into client settings and then a connected,
 * checked client. client_settings reads ivantrel.client and ivantrel.other_settings through
 * Section, which type-checks each value, and it rejects contradictory or half-set choices.
 * Builder::connect makes the client through the injected factory, checks the cluster's version
 * range and, with master_only, that the single host is the elected master. It reports
 * configuration and cluster failures as ClientException, naming the credentials tried but never
 * their secrets. get_client runs one Builder and returns its client, while start_up prepares
 * configuration and logging before the configdict is generated.
 */
#include "sorvak/connection/builder.hpp"

#include "sorvak/connection/config.hpp"
#include "sorvak/core/schema_check.hpp"
#include "sorvak/connection/utils.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace sorvak {
namespace {

// A function-local static fetches the logger once, on first use; later calls return copies of it.
Logger logger() {
  static Logger instance = get_logger("sorvak.connection.builder");
  return instance;
}

// Typed reads of one settings mapping; a null or absent value keeps the fallback.
class Section {
 public:
  // label_ names the mapping in error messages, such as ivantrel.client.
  Section(Object values, std::string label) : label_(std::move(label)), values_(std::move(values)) {}

  // The mapping at ivantrel.<name> of a configdict.
  static Section of(const Object& configdict, std::string_view name) {
    // A missing ivantrel, a missing section or a section that is not a mapping all give an empty
    // Section, so every read falls back.
    const Value* ivantrel = configdict.if_contains("ivantrel");
    const Value* found = ivantrel ? find_path(*ivantrel, {name}) : nullptr;
    return Section(found && found->is_object() ? found->get_object() : Object{},
                   fmt::format("ivantrel.{}", name));
  }

  const Value* get(std::string_view key) const {
    const Value* v = values_.if_contains(key);
    // An explicit null counts as absent, so it keeps the fallback just like an omitted key.
    return (v && !v->is_null()) ? v : nullptr;
  }

  std::string text(std::string_view key) const {
    const Value* v = get(key);
    if (!v) return {};
    if (!v->is_string()) throw wrong(key, "a text");
    return std::string(v->get_string());
  }

  bool flag(std::string_view key, bool fallback) const {
    const Value* v = get(key);
    if (!v) return fallback;
    if (v->is_bool()) return v->get_bool();
    // A string passes only when schema::boolean_word recognises it; any other string fails like a
    // wrong type.
    if (v->is_string())
      if (auto word = schema::boolean_word(v->get_string())) return *word;
    throw wrong(key, "true or false");
  }

  double number(std::string_view key, double fallback) const {
    const Value* v = get(key);
    if (!v) return fallback;
    // No range check here; callers such as the request_timeout and max_retries reads add their
    // own.
    if (v->is_number()) return v->to_number<double>();
    throw wrong(key, "a number");
  }

  const Object* mapping(std::string_view key) const {
    const Value* v = get(key);
    if (!v) return nullptr;
    if (!v->is_object()) throw wrong(key, "a mapping");
    return &v->get_object();
  }

 private:
  // The value itself stays out of the message: it may be a secret.
  ConfigurationError wrong(std::string_view key, std::string_view expected) const {
    return ConfigurationError(
        fmt::format("Setting {}.{} must be {}", label_, key, expected));
  }

  std::string label_;
  Object values_;
};

void require_pair(const std::string& first, std::string_view first_name, const std::string& second,
                  std::string_view second_name) {
  // Example: a username with an empty password fails, while both empty or both set pass.
  if (first.empty() != second.empty())
    throw ConfigurationError(fmt::format("Both {} and {} must be set, or neither of them",
                                         first_name, second_name));
}

void check_version(ClusterClient& client, Version low, Version high) {
  const Value info = client.info();
  const Value* number = find_path(info, {"version", "number"});
  // An absent or non-string version.number becomes empty text, which parse_version rejects.
  const std::string text = number && number->is_string() ? std::string(number->get_string()) : "";
  const auto version = parse_version(text);
  if (!version)
    throw ClientException(fmt::format(
        "Unable to determine the Ivantrel version from the cluster's answer: {}",
        number ? literal(*number) : "no version number"));
  logger()->debug("Detected version {}", version->str());
  // Both bounds are inclusive: only versions below low or above high are refused.
  if (*version < low || *version > high)
    throw ClientException(fmt::format(
        "Ivantrel version {} is not supported: the accepted versions are {} to {}",
        version->str(), low.str(), high.str()));
}

void check_master(ClusterClient& client) {
  // node_id _local asks about the node this client reaches, and exactly one node must come back.
  const Value local = client.nodes().info({{"node_id", "_local"}});
  const Value* nodes = find_path(local, {"nodes"});
  if (!nodes || !nodes->is_object() || nodes->get_object().size() != 1)
    throw ClientException("Unable to identify the node connected to, needed for master_only");
  const auto& [node_id, node] = *nodes->get_object().begin();
  const Value* name = find_path(node, {"name"});
  const std::string node_name = name && name->is_string() ? std::string(name->get_string()) : "";

  const Value state = client.cluster().state({{"metric", "master_node"}});
  const Value* master = find_path(state, {"master_node"});
  if (!master || !master->is_string())
    throw ClientException("Unable to find the elected master node, needed for master_only");
  // The elected master is matched by node id; the node's name appears only in messages.
  if (master->get_string() != node_id)
    throw ClientException(fmt::format(
        "master_only is set, but the node connected to ({} {}) is not the elected master ({})",
        node_name, std::string_view(node_id), std::string_view(master->get_string())));
  logger()->debug("Connected to the elected master node {}", node_name);
}

// Who the client presented itself as, for a refusal of its credentials. Names only: no
// password, key or token ever reaches the message.
std::string credentials_tried(const ClientSettings& settings) {
  // The first configured kind wins, in the order username, API key id, token, bearer; no secret
  // value is ever read.
  if (!settings.username.empty()) return fmt::format("user \"{}\"", settings.username);
  if (!settings.api_key_id.empty()) return fmt::format("API key id \"{}\"", settings.api_key_id);
  if (!settings.api_token.empty()) return "an API key token";
  if (!settings.bearer_auth.empty()) return "a bearer token";
  return "no credentials (none are configured)";
}

// A 401 or 403 at connection time is almost always the configuration's credentials, whatever
// the cluster's own wording: say so, and which ones were tried.
std::string refusal(const ClusterApiError& error, const ClientSettings& settings) {
  // Only 401 and 403 reach here. Anything other than 401 is worded as Forbidden and also points to
  // the user's privileges.
  const bool unknown = error.status() == 401;
  return fmt::format(
      "Unable to connect to Ivantrel: the cluster refused {} (HTTP {} {}): check the credentials"
      "{}. {}: {}",
      credentials_tried(settings), error.status(), unknown ? "Unauthorized" : "Forbidden",
      unknown ? "" : " and the privileges of that user", error.kind(), error.what());
}

}  // namespace

std::string Version::str() const { return fmt::format("{}.{}.{}", major, minor, patch); }

// Example: "8.11.0-SNAPSHOT" gives 8.11.0, "8.11" fails at the missing third part, and "8.x.0"
// fails the digit test.
std::optional<Version> parse_version(std::string_view text) {
  int parts[3] = {0, 0, 0};
  const char* pos = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (pos == end || *pos != '.') return std::nullopt;
      ++pos;
    }
    // The digit test also keeps from_chars from accepting a leading minus sign.
    if (pos == end || *pos < '0' || *pos > '9') return std::nullopt;
    auto [next, ec] = std::from_chars(pos, end, parts[i]);
    // An overflow of int ends here with nullopt as well.
    if (ec != std::errc()) return std::nullopt;
    pos = next;
  }
  // What follows the patch number must not continue it: "8.11.0-SNAPSHOT", not "8.11.0x".
  if (pos != end && *pos != '-' && *pos != '.' && *pos != '+' && *pos != ' ')
    return std::nullopt;
  return Version{parts[0], parts[1], parts[2]};
}

ClientSettings client_settings(const Object& configdict) {
  const Section client = Section::of(configdict, "client");
  const Section other = Section::of(configdict, "other_settings");
  ClientSettings settings;

  if (const Value* hosts = client.get("hosts")) settings.hosts = verify_hosts(*hosts);
  settings.cloud_id = client.text("cloud_id");
  // An empty cloud_id string counts as unset, so only a real value on both sides clashes.
  if (!settings.hosts.empty() && !settings.cloud_id.empty())
    throw ConfigurationError("Both hosts and cloud_id are set.  Use only one of them.");
  if (settings.hosts.empty() && settings.cloud_id.empty()) settings.hosts.push_back(DEFAULT_HOST);

  settings.request_timeout = client.number("request_timeout", DEFAULT_REQUEST_TIMEOUT);
  // The negated comparison makes NaN fail as well as 0 and negatives.
  if (!(settings.request_timeout > 0))
    throw ConfigurationError("Setting ivantrel.client.request_timeout must be above 0");
  settings.http_compress = client.flag("http_compress", false);
  settings.verify_certs = client.flag("verify_certs", true);
  settings.ca_certs = client.text("ca_certs");
  settings.client_cert = client.text("client_cert");
  settings.client_key = client.text("client_key");
  settings.ssl_assert_hostname = client.flag("ssl_assert_hostname", true);
  settings.ssl_assert_fingerprint = client.text("ssl_assert_fingerprint");
  settings.ssl_version = client.text("ssl_version");
  settings.opaque_id = client.text("opaque_id");
  // The struct's own default is the fallback. Checking as a double rejects fractions such as 2.5,
  // NaN and values beyond int before the cast.
  const double retries = client.number("max_retries", settings.max_retries);
  if (!(retries >= 0 && retries <= 10) || retries != std::floor(retries))
    throw ConfigurationError("Setting ivantrel.client.max_retries must be a whole number from 0 to 10");
  settings.max_retries = static_cast<int>(retries);

  settings.username = other.text("username");
  settings.password = other.text("password");
  // Username and password must come as a pair; bearer_auth and api_key are read independently, so
  // several credential kinds can be set at once.
  require_pair(settings.username, "username", settings.password, "password");
  settings.bearer_auth = other.text("bearer_auth");
  if (const Object* api_key = other.mapping("api_key")) {
    const Section key(*api_key, std::string("ivantrel.other_settings.api_key"));
    settings.api_key_id = key.text("id");
    settings.api_key = key.text("api_key");
    settings.api_token = key.text("token");
    // Only id and api_key must pair; a token is accepted with or without them.
    require_pair(settings.api_key_id, "the API key id", settings.api_key, "the API key");
  }
  return settings;
}

Builder::Builder(Object configdict, Version version_min, Version version_max,
                 ClientFactory make_client)
    : version_min(version_min),
      version_max(version_max),
      factory(std::move(make_client)),
      configdict_(std::move(configdict)) {}

void Builder::connect() {
  // Cleared first, so a failed connect never leaves a client from an earlier call.
  client = nullptr;
  // Logged before any check, so the debug log shows the configuration even when it is rejected.
  logger()->debug("Client configuration: {}", literal(password_filter(configdict_)));
  ClientSettings settings;
  try {
    settings = client_settings(configdict_);
  } catch (const ConfigurationError& e) {
    // A configuration mistake surfaces as a connection failure, with the original kept as the
    // nested cause.
    throw ClientException(e.what(), std::current_exception());
  }
  const Section other = Section::of(configdict_, "other_settings");
  bool master_only = false;
  bool skip_version_test = false;
  try {
    master_only = other.flag("master_only", false);
    skip_version_test = other.flag("skip_version_test", false);
  } catch (const ConfigurationError& e) {
    throw ClientException(e.what(), std::current_exception());
  }
  // With several hosts the requests may land on any of them, so "the node connected to"
  // would not be one node.
  if (master_only && settings.hosts.size() > 1)
    throw ClientException(fmt::format(
        "master_only cannot be used with more than one host: {}", fmt::join(settings.hosts, ", ")));

  ClientPtr made;
  try {
    made = factory(settings);
    // A factory that returns null is a failure rather than an empty client.
    if (!made) throw ClientException("No client could be made from the settings");
    if (skip_version_test)
      logger()->debug("Skipping the version check (skip_version_test is set)");
    else
      check_version(*made, version_min, version_max);
    if (master_only) check_master(*made);
  } catch (const ClientException&) {
    // Rethrown as is, so its message is not wrapped a second time.
    throw;
  } catch (const ClusterApiError& e) {
    // A 401 or 403 gets the credentials message; other API statuses get the generic one.
    if (e.status() == 401 || e.status() == 403)
      throw ClientException(refusal(e, settings), std::current_exception());
    throw ClientException(fmt::format("Unable to connect to Ivantrel: {}: {}", e.kind(), e.what()),
                          std::current_exception());
  } catch (const Error& e) {
    throw ClientException(fmt::format("Unable to connect to Ivantrel: {}: {}", e.kind(), e.what()),
                          std::current_exception());
  }
  // Set only after every check has passed.
  client = std::move(made);
}

bool start_up(CommandContext& ctx, const std::function<bool()>& logging_ready) {
  const auto default_config = default_config_file();
  // With no default config file, null is stored in both ctx.default_config and ctx.obj.
  ctx.default_config = default_config ? Value(*default_config) : Value(nullptr);
  ctx.obj["default_config"] = ctx.default_config;
  get_config_and_logging(ctx);
  // The callback runs after logging is configured and before the configdict is built; false stops
  // start-up there.
  if (logging_ready && !logging_ready()) return false;
  generate_configdict(ctx);
  return true;
}

ClientPtr get_client(const Object& configdict, Version version_min, Version version_max,
                     ClientFactory factory) {
  // The Builder is local, so only the returned client outlives this call.
  Builder builder(configdict, version_min, version_max, std::move(factory));
  builder.connect();
  return builder.client;
}

}  // namespace sorvak
