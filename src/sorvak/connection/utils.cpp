#include "sorvak/connection/utils.hpp"

#include "sorvak/connection/http_support.hpp"
#include "sorvak/core/errors.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace sorvak {
namespace {

// ASCII lower case, byte by byte; the unsigned char cast keeps std::tolower defined for bytes
// above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool valid_host(std::string_view host) {
  if (host.empty()) return false;
  // Only hex digits, ':' and '.' may sit between the brackets, and at least one must, so "[]"
  // fails and "[::1]" passes.
  if (host.front() == '[') {  // an IPv6 address in brackets
    if (host.size() < 3 || host.back() != ']') return false;
    return std::all_of(host.begin() + 1, host.end() - 1, [](unsigned char c) {
      return std::isxdigit(c) || c == ':' || c == '.';
    });
  }
  return std::all_of(host.begin(), host.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_';
  });
}

bool valid_port(std::string_view port) {
  // At most five digits, so std::stoi below cannot overflow; the range check then turns away "0"
  // and "65536".
  if (port.empty() || port.size() > 5) return false;
  if (!std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
    return false;
  const int number = std::stoi(std::string(port));
  return number >= 1 && number <= 65535;
}

}  // namespace


std::string verify_url_schema(std::string_view url) {
  // The address as written may carry user:password@; the message shows it without them.
  const auto invalid = [&](std::string_view why = {}) {
    if (why.empty())
      return ConfigurationError(fmt::format("URL Schema invalid for {}", display_host(url)));
    return ConfigurationError(fmt::format("URL Schema invalid for {}: {}", display_host(url), why));
  };
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) throw invalid();
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") throw invalid();

  std::string_view rest = url.substr(sep + 3);
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  // Credentials in the address would travel and be logged with it; they have settings of
  // their own.
  if (rest.substr(0, rest.find_first_of("/?#")).find('@') != std::string_view::npos)
    throw invalid("an address must not carry user information (user:password@); give "
                  "username and password as settings of their own");
  // A path, query or fragment has no place in a host address.
  if (rest.find_first_of("/?#") != std::string_view::npos)
    throw invalid("an address must not carry a path, query or fragment");

  std::string_view host = rest;
  std::string_view port;
  // The port is split off at the last colon only when that colon comes after any ']'. So
  // "[::1]:9200" gives host "[::1]" and port "9200", while "[::1]" keeps all its colons in the
  // host and gets the default port.
  const auto bracket = rest.rfind(']');
  const auto colon = rest.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (!valid_port(port)) throw invalid();
  }
  if (!valid_host(host)) throw invalid();
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  return fmt::format("{}://{}:{}", scheme, lower(host), port);
}

std::vector<std::string> verify_hosts(const Value& hosts) {
  std::vector<std::string> verified;
  // ensure_list lets a single text stand for a list of one. An empty sequence gives an empty
  // result without error.
  for (const auto& host : ensure_list(hosts)) {
    if (!host.is_string())
      throw ConfigurationError(fmt::format("Host address is not a text: {}", literal(host)));
    verified.push_back(verify_url_schema(host.get_string()));
  }
  return verified;
}

}  // namespace sorvak
