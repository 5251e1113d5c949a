/*
 * Decides which answers are worth another try and how long to wait before it: transient_status
 * picks the statuses, parse_retry_after reads the pause a Retry-After header asks for, and Backoff
 * draws a jittered exponential pause from its own seeded generator.
 */
#include "sorvak/connection/http_retry.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace sorvak {

bool transient_status(long status) {
  return status == 429 || status == 502 || status == 503 || status == 504;
}

std::optional<double> parse_retry_after(std::string_view value, std::time_t now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  // A leading digit means the seconds form: " 120 " trims to 120.0, while "12a" stops early and
  // reads as nothing.
  if (value.front() >= '0' && value.front() <= '9') {
    std::uint64_t seconds = 0;
    const char* end = value.data() + value.size();
    auto [ptr, ec] = std::from_chars(value.data(), end, seconds);
    // A number too large to hold is still a request to wait very long.
    if (ec == std::errc::result_out_of_range) return 1e18;
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return static_cast<double>(seconds);
  }
  const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
  if (when == -1) return std::nullopt;
  return std::max(0.0, std::difftime(when, now));
}

double Backoff::pause(int retry) {
  // With base 0.5, retry 3 gives 0.5 * 8 = 4 seconds unless cap is smaller, so the pause falls in
  // [2, 4); a negative retry counts as 0.
  const double full = std::min(cap_, base_ * std::ldexp(1.0, std::clamp(retry, 0, 62)));
  std::uniform_real_distribution<double> spread(full / 2, full);
  return full > 0 ? spread(random_) : 0.0;
}

}  // namespace sorvak
