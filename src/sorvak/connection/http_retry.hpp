// When a request the cluster could not take is sent again, and after how long.
//
// Only answers that say "not now" are transient: 429 (too many requests), 502, 503 and 504
// (a node or a proxy in front of it is busy or restarting), and a connection that failed.
// Everything else is the cluster's considered answer and is never repeated.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string_view>

namespace sorvak {

bool transient_status(long status);

// The pause a Retry-After header asks for, in seconds: a whole number of seconds or an HTTP
// date (taken against `now`). Nothing when the value reads as neither; a date in the past
// asks for no pause.
std::optional<double> parse_retry_after(std::string_view value, std::time_t now);

// Exponential back-off with jitter: the n-th retry (from 0) waits between half and all of
// base * 2^n, at most `cap` seconds, so clients turned away together do not return together.
class Backoff {
 public:
  Backoff(double base, double cap, std::uint64_t seed) : base_(base), cap_(cap), random_(seed) {}
  double pause(int retry);

 private:
  double base_;
  double cap_;
  std::mt19937_64 random_;
};

}  // namespace sorvak
