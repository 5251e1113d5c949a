// The `sorvak` command. Every failure that escapes the command ends here: its reason is
// logged, its message goes to standard output and the exit status is 1. Here, above both, the
// command is handed the rehearsal that --rehearse runs.
#include "sorvak/cli/cli.hpp"
#include "sorvak/rehearsal/rehearse.hpp"
#include "sorvak/core/errors.hpp"
#include "sorvak/core/logging.hpp"
#include "sorvak/core/stop_request.hpp"

#include <csignal>
#include <exception>
#include <iostream>

namespace {

// A signal handler reaches no object but through a static; this is the one the run is given.
sorvak::StopRequest stop_request;

extern "C" void request_stop(int signal) { stop_request.request(signal); }

// SIGINT and SIGTERM let the request in flight finish and the run end between two requests;
// a second one ends the process at once (the handler is reset after the first). SIGPIPE is
// ignored: a closed output pipe must not kill a run between two deletes, and the write that
// fails is reported instead.
void install_signal_handlers() {
  struct sigaction action {};
  action.sa_handler = request_stop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace

int main(int argc, char** argv) {
  install_signal_handlers();
  int status = 1;
  try {
    const sorvak::RehearseFunction rehearse =
        [](const sorvak::RehearsalOptions& options, sorvak::ActionsFile& actions,
           const sorvak::Object& configdict, const sorvak::StopRequest* stop) {
          return sorvak::rehearse(options, actions, configdict, stop, std::cout);
        };
    status = sorvak::sorvak_cli(argc, argv, &stop_request, rehearse);
  } catch (const std::exception& failure) {
    sorvak::log_escaped_failure(failure);
    std::cout << sorvak::failure_report(failure) << std::flush;
  } catch (...) {
    sorvak::log_escaped_failure(sorvak::SorvakException("Unknown failure"));
    std::cout << "Unknown failure" << std::endl;
  }
  // Lines lost to a log that could not be written make an otherwise good run a failed one.
  if (sorvak::log_write_failed() && status == 0) status = 1;
  return status;
}
