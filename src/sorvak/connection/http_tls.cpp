/*
 * Sets libcurl's TLS options from ClientSettings and pins a server named by certificate
 * fingerprint. pin_for_fingerprint shakes hands without sending a request, takes the first
 * certificate libcurl reports, compares the hex SHA-256 of its DER bytes with
 * ssl_assert_fingerprint, and returns the base64 SHA-256 of its public key in libcurl's sha256//
 * form. OpenSSL objects sit in unique_ptr with deleters, so every early return frees them. to_hex
 * writes lower-case hex, so the comparison matches only a fingerprint in the form
 * normalise_fingerprint returns.
 */
#include "sorvak/connection/http_tls.hpp"

#include "sorvak/connection/http_support.hpp"
#include "sorvak/core/errors.hpp"

#include <fmt/format.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <memory>

namespace sorvak {
namespace {

std::string to_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Owners of the library's objects, freed whichever way a function leaves.
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using CertificatePtr = std::unique_ptr<X509, X509Free>;

// The certificate of `der`, or null when the bytes are not one.
CertificatePtr read_certificate(std::string_view der) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
  // d2i_X509 moves the pointer it is given past what it read, so a copy is passed; the result is
  // null when the bytes are no certificate.
  CertificatePtr cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
  return cert;
}

// The DER encoding of an object the library can write: `encode(object, &out)`.
template <class Object, class Encode>
std::optional<std::string> der_of(Object* object, Encode encode) {
  unsigned char* buffer = nullptr;
  // A null buffer makes the library allocate one, which is copied and then released with
  // OPENSSL_free.
  const int size = encode(object, &buffer);
  if (size <= 0 || !buffer) return std::nullopt;
  std::string der(reinterpret_cast<const char*>(buffer), static_cast<size_t>(size));
  OPENSSL_free(buffer);
  return der;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) != 1)
    throw ClientException("Unable to compute a SHA-256 digest");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

std::optional<std::string> pem_to_der(std::string_view pem) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::nullopt;
  CertificatePtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!cert) return std::nullopt;
  return der_of(cert.get(), i2d_X509);
}

std::optional<std::string> certificate_public_key(std::string_view der) {
  const CertificatePtr cert = read_certificate(der);
  if (!cert) return std::nullopt;
  // The key belongs to the certificate and is not freed here; cert stays alive until the DER copy
  // is made.
  return der_of(X509_get_X509_PUBKEY(cert.get()), i2d_X509_PUBKEY);
}

std::string normalise_fingerprint(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
    // Any other character empties the result so the length check throws: 32 pairs with colons (95
    // characters) give 64 digits and pass.
    if (!std::isxdigit(static_cast<unsigned char>(c))) {
      hex.clear();
      break;
    }
    hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  if (hex.size() != 64)
    throw ClientException(
        "ssl_assert_fingerprint must be the SHA-256 fingerprint of the server certificate: 64 "
        "hex digits");
  return hex;
}

void apply_tls_settings(CURL* easy, const ClientSettings& s) {
  const bool pinned = !s.ssl_assert_fingerprint.empty();
  // An asserted fingerprint turns the chain and host checks off; the pin then carries the trust.
  const bool verify = s.verify_certs && !pinned;
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify && s.ssl_assert_hostname ? 2L : 0L);
  if (!s.ca_certs.empty()) {
    struct stat info {};
    // A directory goes to CAPATH, anything else, including a path stat cannot read, to CAINFO.
    const bool folder = ::stat(s.ca_certs.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    curl_easy_setopt(easy, folder ? CURLOPT_CAPATH : CURLOPT_CAINFO, s.ca_certs.c_str());
  }
  if (!s.client_cert.empty()) curl_easy_setopt(easy, CURLOPT_SSLCERT, s.client_cert.c_str());
  if (!s.client_key.empty()) curl_easy_setopt(easy, CURLOPT_SSLKEY, s.client_key.c_str());
  if (!s.ssl_version.empty()) {
    std::string v;
    // Only digits count: "TLSv1.2" gives "12", "TLSv1" gives "1", and anything else unknown
    // throws.
    for (char c : s.ssl_version)
      if (std::isdigit(static_cast<unsigned char>(c))) v.push_back(c);
    long version = 0;
    if (v == "1" || v == "10") version = CURL_SSLVERSION_TLSv1_0;
    else if (v == "11") version = CURL_SSLVERSION_TLSv1_1;
    else if (v == "12") version = CURL_SSLVERSION_TLSv1_2;
    else if (v == "13") version = CURL_SSLVERSION_TLSv1_3;
    else
      throw ClientException(fmt::format(
          "Unknown ssl_version \"{}\": expected one of TLSv1, TLSv1.1, TLSv1.2, TLSv1.3",
          s.ssl_version));
    curl_easy_setopt(easy, CURLOPT_SSLVERSION, version);
  }
}

PinResult pin_for_fingerprint(const std::string& host, const ClientSettings& settings) {
  PinResult result;
  CURL* probe = curl_easy_init();
  if (!probe) throw ClientException("Unable to create an HTTP handle");
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(probe, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(probe, CURLOPT_URL, host.c_str());
  curl_easy_setopt(probe, CURLOPT_PROTOCOLS_STR, "https");
  // An empty proxy turns proxies off, environment ones too, so the handshake reaches the host
  // itself.
  curl_easy_setopt(probe, CURLOPT_PROXY, "");
  // Connect-only stops after the handshake, so no request and no credentials go to a host not yet
  // checked.
  curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
  // 30 seconds becomes 30000 ms; zero or less sets no time limit.
  if (settings.request_timeout > 0)
    curl_easy_setopt(probe, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::llround(settings.request_timeout * 1000)));
  apply_tls_settings(probe, settings);
  result.code = curl_easy_perform(probe);
  // A failed handshake is reported through code and error, not thrown, and leaves pin empty.
  if (result.code != CURLE_OK) {
    result.error = error[0] ? error : curl_easy_strerror(result.code);
    curl_easy_cleanup(probe);
    return result;
  }
  std::optional<std::string> der;
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(probe, CURLINFO_CERTINFO, &info) == CURLE_OK && info &&
      info->num_of_certs > 0) {
    for (curl_slist* item = info->certinfo[0]; item; item = item->next) {
      const std::string_view line(item->data);
      // The PEM text of the certificate follows "Cert:"; if several lines start so, the last one
      // wins.
      if (line.rfind("Cert:", 0) == 0) der = pem_to_der(line.substr(5));
    }
  }
  curl_easy_cleanup(probe);

  const std::string shown = display_host(host);
  if (!der)
    throw ClusterTransportError(
        fmt::format("Unable to read the certificate of {} to check its fingerprint", shown),
        {"certificate unavailable"});
  const std::string found = to_hex(sha256(*der));
  if (found != settings.ssl_assert_fingerprint)
    throw ClusterTransportError(
        fmt::format("The certificate of {} does not match ssl_assert_fingerprint: its "
                    "fingerprint is {}",
                    shown, found),
        {"certificate fingerprint mismatch"});
  const auto key = certificate_public_key(*der);
  if (!key)
    throw ClusterTransportError(
        fmt::format("Unable to read the public key of the certificate of {}", shown),
        {"certificate unreadable"});
  // The fingerprint covers the whole certificate, the pin only its public key.
  result.pin = "sha256//" + base64_encode(sha256(*key));
  return result;
}

}  // namespace sorvak
