// The configuration of a command: the configuration file, the command line over it, and the
// logging set up from both.
//
// The configuration file (YAML, default ~/.sorvak/sorvak.yml, read only when present):
//
//   ivantrel:
//     client:
//       hosts: http://127.0.0.1:9200    # one URL or a sequence of them (scheme://host:port)
//       cloud_id:                       # instead of hosts
//       request_timeout: 30             # seconds
//       http_compress: false
//       verify_certs: true
//       ca_certs: / client_cert: / client_key:     # paths
//       ssl_assert_hostname: true
//       ssl_assert_fingerprint: / ssl_version:
//       opaque_id:                      # sent as X-Opaque-Id
//     other_settings:
//       master_only: false
//       skip_version_test: false
//       username: / password:
//       api_key: {id: , api_key: , token: }
//       bearer_auth:
//   logging:
//     loglevel: INFO                    # DEBUG, INFO, WARNING, ERROR, CRITICAL
//     logfile:                          # standard error when not set
//     logformat: default                # default, json, ecs
//     blacklist: []                     # logger names whose lines are dropped
//
// Every key is optional and null counts as absent. An unknown key or a value of the wrong
// kind fails with FailedValidation naming the file and the key; an unreadable file fails with
// ConfigurationError naming the file.
//
// A command runs the steps in this order (cli_options.hpp fills `params`); every command
// takes them through start_up (builder.hpp), which does the middle three:
//
//   sorvak::CommandContext ctx;
//   ... register the options on ctx.params and parse ...
//   ctx.default_config = default_config_file();   // a path, or null
//   sorvak::get_config_and_logging(ctx);
//   sorvak::generate_configdict(ctx);
//   auto client = sorvak::get_client(ctx.configdict);      // builder.hpp
//   // a later change of the request time-out for the actions that follow:
//   ctx.configdict["ivantrel"].as_object()["client"].as_object()["request_timeout"] = 600;
#pragma once

#include "sorvak/core/text_positions.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/value.hpp"

#include <optional>
#include <string>

namespace sorvak {

struct CommandContext {
  // The parsed command line: option name (with underscores) -> value, null when not given.
  Object params;
  // The default configuration file's path, or null when there is none.
  Value default_config;
  // The configuration file's content as checked by get_config; null when no file was read.
  Value config;
  // The merged settings, command line over file over defaults (generate_configdict):
  // {ivantrel: {client: {...}, other_settings: {...}}, logging: {...}}.
  Object configdict;
  // Anything else the command keeps in its context (dry_run, ...).
  Object obj;
};

// The default address when neither hosts nor cloud_id is set.
inline constexpr const char* DEFAULT_HOST = "http://127.0.0.1:9200";
inline constexpr double DEFAULT_REQUEST_TIMEOUT = 30;

// The path of sorvak.yml in the folder .sorvak of the user's home folder when that file
// exists, otherwise nullopt.
std::optional<std::string> default_config_file();

// Reads the file named by the `config` option, else `default_config` when that is set, and
// keeps its checked content in `ctx.config`. A named file that does not exist or cannot be
// read fails with ConfigurationError; bad content with FailedValidation. An empty file is
// an empty configuration.
void get_config(CommandContext& ctx);

// Checks configuration content read from `source` (named in errors); gives it back with an
// empty file turned into an empty mapping and single texts of hosts/blacklist kept as written.
// With the `positions` the file was read with, a refusal ends with the line and column.
Value check_config(const Value& content, const std::string& source,
                   const Positions* positions = nullptr);

// The logging settings: the file's `logging` section with the command line's loglevel,
// logfile, logformat and blacklist over it.
LogSettings log_settings(const CommandContext& ctx);

// Applies log_settings(ctx) to every logger. Fails with LoggingException on a log file that
// cannot be opened.
void configure_logging(CommandContext& ctx);

// get_config, then configure_logging. When the configuration file cannot be read or is
// refused, logging is set up from the command line's own settings (--logfile, --logformat,
// --loglevel) before the failure passes on, so that the reason the command ends reaches the
// log the operator named there.
void get_config_and_logging(CommandContext& ctx);

// Merges the command line over the file into `ctx.configdict` and fills in the defaults
// (hosts, request_timeout 30, verify_certs on, the rest off). A command line that names
// hosts or cloud_id replaces both of the file's. Host addresses are checked and written as
// scheme://host:port (ConfigurationError on a bad one); both hosts and cloud_id, or half a
// credential pair, fail with ConfigurationError. Logs the result at DEBUG with every secret
// masked.
void generate_configdict(CommandContext& ctx);

// The merged settings of `configdict` as a configuration file would write them, every key of
// the file in its section, null where nothing set it; each secret set shows as REDACTED. Read
// back as a configuration file, it gives the same settings (the secrets apart).
std::string effective_configuration(const Object& configdict);

}  // namespace sorvak
