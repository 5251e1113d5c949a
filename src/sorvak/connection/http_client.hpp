// The cluster client over HTTP(S), built on libcurl.
#pragma once

#include "sorvak/connection/client.hpp"

#include <string>
#include <vector>

namespace sorvak {

// Everything a connection needs. The client builder fills it from the configuration.
struct ClientSettings {
  std::vector<std::string> hosts;  // full URLs, scheme://host:port; tried in order
  std::string cloud_id;            // when set, resolved to the one host it names
  double request_timeout = 30;     // seconds
  bool http_compress = false;      // gzip request bodies and ask for gzip answers
  bool verify_certs = true;
  std::string ca_certs;
  std::string client_cert;
  std::string client_key;
  bool ssl_assert_hostname = true;
  std::string ssl_assert_fingerprint;  // SHA-256 of the server certificate, hex
  std::string ssl_version;             // minimum TLS version, e.g. "TLSv1.2"
  std::string username;
  std::string password;
  std::string api_key_id;   // with api_key: sent as base64(id:api_key)
  std::string api_key;
  std::string api_token;    // the already encoded form, sent unchanged
  std::string bearer_auth;
  std::string opaque_id;    // sent as X-Opaque-Id
};

// Builds a client for the settings. Fails with ClientException on settings that cannot work
// (no host, a malformed cloud id, a certificate file that does not exist).
ClientPtr make_http_client(const ClientSettings& settings);

}  // namespace sorvak
