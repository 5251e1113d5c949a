// The simulator a rehearsal runs against: a child process on a free loopback port, stopped
// when this object goes, whatever way the rehearsal ends. It also dies with Sorvak (a killed
// parent takes it along), so an interrupted rehearsal leaves no simulator behind.
#pragma once

#include "sorvak/core/value.hpp"

#include <string>
#include <sys/types.h>

namespace sorvak {

// Where `sorvak --rehearse` finds the simulator when no --simulator is given: beside the
// running sorvak binary (an installed pair), or in sim/ under it (the build tree). No PATH
// search: a rehearsal must not run whatever program of that name comes first.
std::string find_simulator_binary();

class SimulatorProcess {
 public:
  // Starts `binary` with the scenario and waits until it listens. Fails with
  // ConfigurationError when it cannot start (its own message is quoted).
  SimulatorProcess(const std::string& binary, const std::string& scenario);
  ~SimulatorProcess();
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;

  int port() const { return port_; }
  std::string url() const;
  // One request to the simulator's own /_sim/ endpoints; fails with ClientException on a
  // transport failure or an answer other than 200.
  Value sim_request(const std::string& method, const std::string& path, const std::string& body = "");
  // Idempotent.
  void stop();

 private:
  std::string workdir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace sorvak
