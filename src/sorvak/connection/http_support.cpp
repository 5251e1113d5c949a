#include "sorvak/connection/http_support.hpp"

#include "sorvak/core/errors.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <vector>

namespace sorvak {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(kAlphabet[(n >> 6) & 63]);
    out.push_back(kAlphabet[n & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(n >> 18) & 63]);
    out.push_back(kAlphabet[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(n >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const int v = sextet(c);
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::string gzip_compress(std::string_view bytes) {
  z_stream zs{};
  // 15 window bits plus 16 asks zlib for a gzip header and trailer.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ClientException("Unable to start gzip compression");
  std::string out(deflateBound(&zs, bytes.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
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
  const size_t end = url.find_first_of("/?#", authority);
  const std::string_view host_part = url.substr(authority, end == url.npos ? url.npos : end - authority);
  const size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

}  // namespace sorvak
