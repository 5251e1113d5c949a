/*
 * Gives log lines a name for the two stopping signals, "a signal" for any other.
 */
#include "sorvak/core/stop_request.hpp"

#include <csignal>

namespace sorvak {

const char* signal_name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

}  // namespace sorvak
