// The error of a change whose outcome is unknown.
#pragma once

#include "sorvak/core/errors.hpp"

namespace sorvak {

// A change that may or may not have been carried out: its answer was lost (a dropped
// connection, a time-out, a gateway's 502 or 504), and sending it again could carry it out
// twice. The caller asks the cluster what became of it.
class ClusterUnclearOutcome : public ClusterTransportError {
 public:
  using ClusterTransportError::ClusterTransportError;
  const char* kind() const override { return "ClusterUnclearOutcome"; }
};

}  // namespace sorvak
