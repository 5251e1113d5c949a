// The client builder: a connected, version-checked cluster client from the merged
// configuration (`configdict`, see config.hpp).
//
//   auto client = sorvak::get_client(ctx.configdict);          // VERSION_MIN..VERSION_MAX
//
//   sorvak::Builder builder(remote_configdict, {1, 4, 2}, sorvak::VERSION_MAX);
//   builder.version_min = {1, 0, 0};                           // may change before connect
//   builder.connect();
//   use(builder.client);
//
// Tests hand the builder (or get_client) an in-process client through its factory.
#pragma once

#include "sorvak/connection/client.hpp"
#include "sorvak/connection/config.hpp"
#include "sorvak/connection/http_client.hpp"
#include "sorvak/core/value.hpp"

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// A cluster version as three whole numbers.
struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  auto operator<=>(const Version&) const = default;
  std::string str() const;
};

inline constexpr Version VERSION_MIN{7, 14, 0};
inline constexpr Version VERSION_MAX{8, 99, 99};

// The leading major.minor.patch of a version text ("8.11.0-SNAPSHOT" gives 8.11.0); nullopt
// when the text does not start with three whole numbers.
std::optional<Version> parse_version(std::string_view text);

// The settings of a client from `configdict`. Settings no client could use (a bad host
// address, a user name without a password or the other way round, an API key id without its
// key, a request time-out not above 0) fail with ConfigurationError.
ClientSettings client_settings(const Object& configdict);

using ClientFactory = std::function<ClientPtr(const ClientSettings&)>;

class Builder {
 public:
  explicit Builder(Object configdict, Version version_min = VERSION_MIN,
                   Version version_max = VERSION_MAX, ClientFactory factory = make_http_client);

  // Makes the client, then checks the cluster's version (unless skip_version_test) and, with
  // master_only, that the node connected to is the elected master. Every failure is a
  // ClientException saying why.
  void connect();

  Version version_min;
  Version version_max;
  ClientFactory factory;
  ClientPtr client;  // set by connect once every check has passed

 private:
  Object configdict_;
};

// A connected client for `configdict` (Builder + connect); fails with ClientException.
ClientPtr get_client(const Object& configdict, Version version_min = VERSION_MIN,
                     Version version_max = VERSION_MAX, ClientFactory factory = make_http_client);

// The start of every command that reaches a cluster, from its parsed command line
// (`ctx.params`), the configuration file it names or the default one of the environment, to
// the command's settings: reads and checks the file, sets up logging (from the command line
// alone when the file is refused, so the reason reaches the log the operator named), then
// merges the settings into `ctx.configdict`, from which get_client makes the clients.
//
// `logging_ready`, when given, is called once logging is set up and before the settings are
// merged; when it gives false the start stops there and start_up gives false.
bool start_up(CommandContext& ctx, const std::function<bool()>& logging_ready = {});

}  // namespace sorvak
