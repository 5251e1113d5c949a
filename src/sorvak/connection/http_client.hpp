// The cluster client over HTTP(S), built on libcurl.
#pragma once

#include "sorvak/connection/client.hpp"

#include <functional>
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
  // Transient answers (429, 502, 503, 504, a failed connection) are sent again up to this
  // many times, after an exponential back-off with jitter starting near `retry_backoff`
  // seconds, or after the pause the cluster's Retry-After asks for. A change that must not
  // be carried out twice (its operation is not resendable) is never sent again once its
  // answer may have been lost (502, 504, a dropped connection, a time-out): that ends in
  // ClusterUnclearOutcome instead, and the caller reads what the cluster did.
  int max_retries = 3;
  double retry_backoff = 0.5;
  // Waits the given seconds between tries; a plain sleep when empty. Tests count the pauses
  // here instead of sleeping through them.
  std::function<void(double)> pause;
};

// Builds a client for the settings. Fails with ClientException on settings that cannot work
// (no host, a malformed cloud id, a certificate file that does not exist).
ClientPtr make_http_client(const ClientSettings& settings);

}  // namespace sorvak
