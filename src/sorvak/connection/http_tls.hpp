// TLS for the HTTP client: certificate checks, client certificates, the minimum version,
// and pinning the server certificate named by its SHA-256 fingerprint.
//
// A certificate fingerprint can only be compared after a handshake, and by then a normal
// request would already have gone out with its credentials. So the first contact with a
// host is a handshake alone: its certificate is compared with the fingerprint, and the
// certificate's public key is then pinned for every later connection to that host, which
// libcurl checks inside each handshake before anything is sent.
#pragma once

#include "sorvak/connection/http_client.hpp"

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

// Peer and host checks, CA file or folder, client certificate and key, minimum version.
// With a fingerprint asserted the pin takes the place of the chain check.
void apply_tls_settings(CURL* easy, const ClientSettings& settings);

// Lower-case hex without separators. Throws ClientException unless it is 64 hex digits
// (colons between pairs are allowed).
std::string normalise_fingerprint(std::string_view text);

struct PinResult {
  std::string pin;  // "sha256//<base64>", the value of CURLOPT_PINNEDPUBLICKEY
  CURLcode code = CURLE_OK;
  std::string error;  // why the handshake failed, when code is not CURLE_OK
};
// Shakes hands with `host` and checks its certificate against the asserted fingerprint.
// Throws ClusterTransportError when the certificate does not match.
PinResult pin_for_fingerprint(const std::string& host, const ClientSettings& settings);

// The raw 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);
// The DER bytes of the first certificate of a PEM text.
std::optional<std::string> pem_to_der(std::string_view pem);
// The DER bytes of a certificate's SubjectPublicKeyInfo.
std::optional<std::string> certificate_public_key(std::string_view der);

}  // namespace sorvak
