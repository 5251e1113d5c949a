// A request to stop the run, made by a signal (SIGINT, SIGTERM) and honoured between cluster
// requests: the request in flight finishes, nothing new is sent, and the run loop ends with
// 128 plus the signal's number.
#pragma once

#include "sorvak/core/errors.hpp"

#include <atomic>

namespace sorvak {

class StopRequest {
 public:
  // Safe to call from a signal handler.
  void request(int signal) noexcept { signal_.store(signal, std::memory_order_relaxed); }
  bool requested() const noexcept { return signal() != 0; }
  // The signal that asked to stop, or 0.
  int signal() const noexcept { return signal_.load(std::memory_order_relaxed); }
  // The exit status a stopped run ends with: 130 for SIGINT, 143 for SIGTERM.
  int exit_status() const noexcept { return 128 + signal(); }

 private:
  static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may only touch lock-free atomics");
  std::atomic<int> signal_{0};
};

// The name of a stopping signal for log lines ("SIGINT").
const char* signal_name(int signal);

// Thrown in place of a request that a stop request kept from being sent. The run loop looks
// at the StopRequest itself, so whatever an action turns this into still stops the run.
class Interrupted : public Error {
 public:
  using Error::Error;
  const char* kind() const override { return "Interrupted"; }
};

}  // namespace sorvak
