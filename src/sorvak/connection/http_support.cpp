/*
 * Small byte-level helpers for the HTTP client: base64 through OpenSSL's block routines, one-pass
 * gzip through zlib, the URL a cloud id names, and URLs with their credentials cut out for
 * display. resolve_cloud_id builds on base64_decode and split, and reports every malformed id as a
 * ClientException.
 */
#include "sorvak/connection/http_support.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <vector>

namespace sorvak {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Empty pieces are kept: "a$$b" gives "a", "", "b", and an empty text gives one empty piece.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    parts.push_back(text.substr(start, at == text.npos ? text.npos : at - start));
    if (at == text.npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // Four characters per three bytes, rounded up: 5 bytes need 8 characters, plus one for the NUL,
  // which the resize then drops.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // the library ends it with a NUL
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(bytes.data()),
                                      static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(written));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Padding may be left out (cloud ids often do); anything outside the alphabet is refused,
  // where the library itself would pass over white space.
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // A length of 4n+1 cannot be base64, since one lone character carries only 6 bits.
  if (text.size() % 4 == 1 || text.find_first_not_of(kAlphabet) != std::string_view::npos)
    return std::nullopt;
  std::string padded(text);
  // Six characters get two '=' back: 8 characters, 6 bytes written, 6 - 2 = 4 bytes kept.
  const size_t pad = (4 - padded.size() % 4) % 4;
  padded.append(pad, '=');
  std::string out(padded.size() / 4 * 3, '\0');
  const int decoded = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                      reinterpret_cast<const unsigned char*>(padded.data()),
                                      static_cast<int>(padded.size()));
  if (decoded < 0) return std::nullopt;
  // The library counts the bytes the padding stands for as decoded zeros.
  out.resize(static_cast<size_t>(decoded) - pad);
  return out;
}

std::string gzip_compress(std::string_view bytes) {
  z_stream zs{};
  // 15 window bits plus 16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ClientException("Unable to start gzip compression");
  // deflateBound is the worst-case size, so the single Z_FINISH call can finish; a stream that
  // does not end is refused below.
  std::string out(deflateBound(&zs, bytes.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  // Freed before the result is checked, so a failed compression does not leave zlib state behind.
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) throw ClientException("Unable to gzip the request body");
  out.resize(written);
  return out;
}

std::string resolve_cloud_id(std::string_view cloud_id) {
  const auto fail = [&](std::string_view why) {
    return ClientException(fmt::format("Invalid cloud_id: {}", why));
  };
  // The label may itself hold colons; base64 never does, so the last one separates.
  const size_t colon = cloud_id.rfind(':');
  if (colon == std::string_view::npos)
    throw fail("expected \"label:base64\", found no \":\"");
  const auto decoded = base64_decode(cloud_id.substr(colon + 1));
  if (!decoded || decoded->empty()) throw fail("the part after the last \":\" is not base64");
  const auto parts = split(*decoded, '$');
  if (parts.size() < 2 || parts[0].empty() || parts[1].empty())
    throw fail("the decoded text does not hold \"domain$cluster_id\"");
  std::string_view domain = parts[0];
  std::string port;
  if (const size_t p = domain.rfind(':'); p != std::string_view::npos) {
    port = std::string(domain.substr(p + 1));
    domain = domain.substr(0, p);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos)
      throw fail("the port in the decoded text is not a number");
  }
  if (port.empty() || port == "443") return fmt::format("https://{}.{}", parts[1], domain);
  return fmt::format("https://{}.{}:{}", parts[1], domain, port);
}

std::string display_host(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string_view::npos ? 0 : scheme + 3;
  // Only the authority is searched, so an '@' in the path or query is left alone.
  const size_t end = url.find_first_of("/?#", authority);
  const std::string_view host_part = url.substr(authority, end == url.npos ? url.npos : end - authority);
  const size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

}  // namespace sorvak
