// TLS of the HTTP client: certificate checks and the asserted certificate fingerprint.
#include "sorvak/connection/http_client.hpp"
#include "sorvak/connection/http_support.hpp"
#include "sorvak/connection/http_tls.hpp"
#include "sorvak/core/errors.hpp"

#include "connection/http_test_server.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace sorvak {
namespace {

// Both paths are joined by literal concatenation, so SORVAK_TEST_DATA must expand to a string
// literal.
const std::string kCert = SORVAK_TEST_DATA "/http_tls/server.pem";
const std::string kKey = SORVAK_TEST_DATA "/http_tls/server.key";
// Taken with the openssl tool from server.pem: the certificate's SHA-256 fingerprint and
// the base64 SHA-256 of its public key.
const std::string kFingerprint =
    "F3:2D:0D:1C:01:90:09:BA:5A:67:B6:F8:BB:5E:7C:0F:89:CD:DD:7C:B0:90:8D:FE:20:BA:E5:C5:C8:29:ED:0A";
const std::string kPublicKeyPin = "YpqjmmhDP0kE6IWcHP2gBOJjyHiDBQi9YtIxaPR+Vjs=";

// Gives two lowercase hex digits for each byte, so 32 digest bytes become 64 characters. Taking
// each byte as unsigned char keeps bytes from 0x80 upward from being sign-extended.
std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
  return out;
}

// Reads the whole file as text. A file that cannot be opened gives an empty string rather than
// throwing.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The inputs cover an empty message, one block, a 56-byte message and a million bytes over many
// blocks. The 56-byte message needs 9 bytes of padding, and 56 + 9 = 65 spills into a second
// 64-byte block.
TEST(HttpTls, Sha256KnownAnswers) {
  struct Row {
    std::string input;
    const char* digest;
  };
  const Row rows[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& row : rows) EXPECT_EQ(hex(sha256(row.input)), row.digest);
}

TEST(HttpTls, CertificateFingerprintAndPublicKeyMatchTheOpensslTool) {
  const auto der = pem_to_der(read_file(kCert));
  ASSERT_TRUE(der.has_value());
  // normalise_fingerprint must turn the tool's colon-separated upper-case form into the bare
  // lower-case hex that hex() gives.
  EXPECT_EQ(hex(sha256(*der)), normalise_fingerprint(kFingerprint));
  const auto key = certificate_public_key(*der);
  ASSERT_TRUE(key.has_value());
  // The pin is the base64 of SHA-256 over the key bytes that certificate_public_key returns, not
  // over the whole certificate.
  EXPECT_EQ(base64_encode(sha256(*key)), kPublicKeyPin);
  // Bytes that hold no public key give an empty optional instead of an exception.
  EXPECT_FALSE(certificate_public_key("\x30\x03\x02\x01\x01").has_value());
}

// Each row builds a fresh client against one TLS server and changes a single setting, so no row
// inherits another's connection.
TEST(HttpTls, CertificateChecksDecideTheConnection) {
  testing::TestServer server(kCert, kKey);
  struct Row {
    const char* what;
    std::function<void(ClientSettings&)> set;
    bool connects;
  };
  std::string wrong = kFingerprint;
  // Changing the last character turns the final hex digit from A to B, so the two fingerprints
  // differ in only one digit.
  wrong.back() = 'B';
  const Row rows[] = {
      {"trusted by its CA file", [](ClientSettings& s) { s.ca_certs = kCert; }, true},
      {"unknown issuer", [](ClientSettings&) {}, false},
      {"checks switched off", [](ClientSettings& s) { s.verify_certs = false; }, true},
      {"minimum version", [](ClientSettings& s) {
         s.ca_certs = kCert;
         s.ssl_version = "TLSv1.3";
       }, true},
      {"fingerprint matches", [](ClientSettings& s) { s.ssl_assert_fingerprint = kFingerprint; },
       true},
      {"fingerprint differs", [&](ClientSettings& s) { s.ssl_assert_fingerprint = wrong; }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ClientSettings s;
    s.hosts = {server.url("https")};
    s.request_timeout = 10;
    row.set(s);
    auto client = make_http_client(s);
    // Requests counted before this row are taken as the baseline, since the server keeps every
    // earlier row's requests.
    const size_t before = server.seen().size();
    if (row.connects) {
      EXPECT_NO_THROW(client->info());
      EXPECT_NO_THROW(client->cluster().health());  // again, on the kept connection
    } else {
      EXPECT_THROW(client->info(), ClusterTransportError);
      // Refused in the handshake: no request, and so no credentials, went out.
      EXPECT_EQ(server.seen().size(), before);
    }
  }
}

}  // namespace
}  // namespace sorvak
