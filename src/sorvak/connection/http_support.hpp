// Small pieces the HTTP client needs: base64, gzip, and reading a cloud id.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sorvak {

std::string base64_encode(std::string_view bytes);
// Standard alphabet; missing '=' padding is tolerated. Nothing when the text is not base64.
std::optional<std::string> base64_decode(std::string_view text);

// A gzip member holding `bytes`.
std::string gzip_compress(std::string_view bytes);

// The host URL a cloud id names ("label:BASE64" of "domain[:port]$cluster_id$..."), as
// https://<cluster_id>.<domain>[:<port>]. Throws ClientException on a malformed id.
std::string resolve_cloud_id(std::string_view cloud_id);

// The URL with any user:password@ taken out, fit for a log line.
std::string display_host(std::string_view url);

}  // namespace sorvak
