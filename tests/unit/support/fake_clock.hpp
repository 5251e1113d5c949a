// A clock for waits that never really sleeps: sleeping moves the time forward, and each
// sleep is recorded so a test can check the pacing.
#pragma once

#include "sorvak/helpers/waiters.hpp"

#include <cstdint>
#include <vector>

namespace sorvak::testing {

struct FakeClock {
  double now = 1000.0;  // any fixed start; waits only look at differences
  std::vector<int64_t> sleeps;

  // Time a check spends talking to the cluster.
  void advance(double seconds) { now += seconds; }

  WaitClock clock() {
    return WaitClock([this] { return now; },
                     [this](int64_t seconds) {
                       sleeps.push_back(seconds);
                       now += static_cast<double>(seconds);
                     });
  }
};

}  // namespace sorvak::testing
