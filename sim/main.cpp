// ivantrel-sim: an in-memory Ivantrel cluster speaking the REST contract on 127.0.0.1.
//
//   ivantrel-sim --port 0 --scenario FILE [--now ISO] [--port-file F] [--request-log FILE]
//   ivantrel-sim capture [sorvak's connection options] --output FILE
#include "scenario.hpp"
#include "sorvak/rehearsal/capture.hpp"
#include "server.hpp"
#include "text.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <pthread.h>
#include <string>

namespace {

// --help prints this to stdout and exits with 0. Argument errors print it to stderr and exit with
// 2.
const char* kUsage =
    "Usage: ivantrel-sim [--port N] [--host ADDR] [--scenario FILE] [--now ISO-DATE]\n"
    "                    [--port-file FILE] [--request-log FILE]\n"
    "\n"
    "Serves a simulated Ivantrel cluster. --port 0 picks a free port; --port-file receives it.\n"
    "--now fixes the cluster's clock (date math, ages, creation dates), e.g. 2024-01-31T00:00:00Z.\n"
    "--request-log appends one JSON line per request. SIGTERM or SIGINT stop it cleanly.\n"
    "Inspection and faults live under /_sim/: see simulator.md in /usr/share/doc/sorvak\n"
    "(docs/ in the source tree).\n"
    "\n"
    "       ivantrel-sim capture [--config FILE] [connection options] --output SCENARIO\n"
    "writes a scenario from a live cluster's metadata (read-only requests; see --help there).\n";

}  // namespace

int main(int argc, char** argv) {
  // The capture reads a live cluster through Sorvak's own client builder; the simulator
  // proper never sees it.
  if (argc > 1 && std::strcmp(argv[1], "capture") == 0) return sorvak::capture_main(argc - 1, argv + 1);
  sim::SimOptions options;
  std::string scenario_path, port_file;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Takes the next argument and advances i past it. A flag given as the last argument exits with
    // 2 after printing the usage.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "ivantrel-sim: %s needs a value\n%s", arg.c_str(), kUsage);
        std::exit(2);
      }
      return argv[++i];
    };
    // atoi gives 0 for text that is not a number, the same as --port 0.
    if (arg == "--port") options.port = std::atoi(value().c_str());
    else if (arg == "--host") options.host = value();
    else if (arg == "--scenario") scenario_path = value();
    else if (arg == "--port-file") port_file = value();
    else if (arg == "--request-log") options.request_log_path = value();
    else if (arg == "--now") {
      std::string text = value();
      auto ms = sim::parse_iso(text);
      if (!ms) {
        std::fprintf(stderr, "ivantrel-sim: --now takes a date such as 2024-01-31T00:00:00Z, not %s\n", text.c_str());
        return 2;
      }
      options.now = *ms;
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "ivantrel-sim: unknown argument %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }

  // Signals are taken by sigwait below; every thread started later inherits the block.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  try {
    // Without --scenario the cluster starts from an empty object.
    sorvak::Value scenario = scenario_path.empty() ? sorvak::Value(sorvak::Object{}) : sim::read_scenario_file(scenario_path);
    sim::SimServer server(std::move(scenario), options);
    int port = server.start();
    if (!port_file.empty()) {
      // The port is written under a temporary name and then renamed, so a process watching
      // port_file only sees a complete number.
      std::string temporary = port_file + ".tmp";
      {
        std::ofstream out(temporary);
        out << port << "\n";
      }
      std::rename(temporary.c_str(), port_file.c_str());
    }
    std::fprintf(stderr, "ivantrel-sim: listening on http://%s:%d\n", options.host.c_str(), port);
    int received = 0;
    // Blocks until SIGTERM or SIGINT arrives, then stops the server before it is destroyed.
    sigwait(&signals, &received);
    std::fprintf(stderr, "ivantrel-sim: stopping (signal %d)\n", received);
    server.stop();
  } catch (const std::exception& e) {
    // A failure to read the scenario or to start the server prints its message and exits with 1.
    std::fprintf(stderr, "ivantrel-sim: %s\n", e.what());
    return 1;
  }
  return 0;
}
