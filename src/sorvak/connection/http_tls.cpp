#include "sorvak/connection/http_tls.hpp"

#include "sorvak/connection/http_support.hpp"
#include "sorvak/core/errors.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>

namespace sorvak {
namespace {

constexpr std::array<uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress_block(std::array<uint32_t, 8>& h, const unsigned char* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i)
    w[i] = (uint32_t{block[4 * i]} << 24) | (uint32_t{block[4 * i + 1]} << 16) |
           (uint32_t{block[4 * i + 2]} << 8) | uint32_t{block[4 * i + 3]};
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a; h[1] += b; h[2] += c; h[3] += d;
  h[4] += e; h[5] += f; h[6] += g; h[7] += k;
}

std::string to_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// One DER element: where its content starts and how long it is.
struct Element {
  unsigned char tag = 0;
  size_t content = 0;
  size_t length = 0;
  size_t end() const { return content + length; }
};

std::optional<Element> read_element(std::string_view der, size_t at) {
  if (at + 2 > der.size()) return std::nullopt;
  Element e;
  e.tag = static_cast<unsigned char>(der[at]);
  size_t pos = at + 1;
  const auto first = static_cast<unsigned char>(der[pos++]);
  if (first < 0x80) {
    e.length = first;
  } else {
    const int bytes = first & 0x7F;
    if (bytes == 0 || bytes > 4 || pos + bytes > der.size()) return std::nullopt;
    for (int i = 0; i < bytes; ++i) e.length = (e.length << 8) | static_cast<unsigned char>(der[pos++]);
  }
  e.content = pos;
  if (e.end() > der.size()) return std::nullopt;
  return e;
}

}  // namespace

std::string sha256(std::string_view bytes) {
  std::array<uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t full = bytes.size() / 64 * 64;
  for (size_t i = 0; i < full; i += 64) compress_block(h, data + i);
  unsigned char tail[128] = {};
  const size_t rest = bytes.size() - full;
  std::copy(data + full, data + bytes.size(), tail);
  tail[rest] = 0x80;
  const size_t tail_size = rest < 56 ? 64 : 128;
  const uint64_t bits = static_cast<uint64_t>(bytes.size()) * 8;
  for (int i = 0; i < 8; ++i) tail[tail_size - 1 - i] = static_cast<unsigned char>(bits >> (8 * i));
  for (size_t i = 0; i < tail_size; i += 64) compress_block(h, tail + i);
  std::string digest;
  for (uint32_t word : h)
    for (int shift = 24; shift >= 0; shift -= 8) digest.push_back(static_cast<char>(word >> shift));
  return digest;
}

std::optional<std::string> pem_to_der(std::string_view pem) {
  constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view end = "-----END CERTIFICATE-----";
  const size_t start = pem.find(begin);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t stop = pem.find(end, start);
  if (stop == std::string_view::npos) return std::nullopt;
  std::string text;
  for (char c : pem.substr(start + begin.size(), stop - start - begin.size()))
    if (!std::isspace(static_cast<unsigned char>(c))) text.push_back(c);
  return base64_decode(text);
}

std::optional<std::string> certificate_public_key(std::string_view der) {
  // Certificate ::= SEQUENCE { tbsCertificate SEQUENCE { [0] version OPTIONAL, serial,
  //   signature, issuer, validity, subject, subjectPublicKeyInfo, ... }, ... }
  const auto cert = read_element(der, 0);
  if (!cert || cert->tag != 0x30) return std::nullopt;
  const auto tbs = read_element(der, cert->content);
  if (!tbs || tbs->tag != 0x30) return std::nullopt;
  size_t at = tbs->content;
  auto field = read_element(der, at);
  if (field && field->tag == 0xA0) {
    at = field->end();
    field = read_element(der, at);
  }
  for (int skip = 0; skip < 5; ++skip) {  // serial, signature, issuer, validity, subject
    if (!field) return std::nullopt;
    at = field->end();
    field = read_element(der, at);
  }
  if (!field || field->tag != 0x30) return std::nullopt;
  return std::string(der.substr(at, field->end() - at));
}

std::string normalise_fingerprint(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (c == ':') continue;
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
  const bool verify = s.verify_certs && !pinned;
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, verify && s.ssl_assert_hostname ? 2L : 0L);
  if (!s.ca_certs.empty()) {
    struct stat info {};
    const bool folder = ::stat(s.ca_certs.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    curl_easy_setopt(easy, folder ? CURLOPT_CAPATH : CURLOPT_CAINFO, s.ca_certs.c_str());
  }
  if (!s.client_cert.empty()) curl_easy_setopt(easy, CURLOPT_SSLCERT, s.client_cert.c_str());
  if (!s.client_key.empty()) curl_easy_setopt(easy, CURLOPT_SSLKEY, s.client_key.c_str());
  if (!s.ssl_version.empty()) {
    std::string v;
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
  curl_easy_setopt(probe, CURLOPT_PROXY, "");
  curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(probe, CURLOPT_CERTINFO, 1L);
  if (settings.request_timeout > 0)
    curl_easy_setopt(probe, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::llround(settings.request_timeout * 1000)));
  apply_tls_settings(probe, settings);
  result.code = curl_easy_perform(probe);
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
  result.pin = "sha256//" + base64_encode(sha256(*key));
  return result;
}

}  // namespace sorvak
