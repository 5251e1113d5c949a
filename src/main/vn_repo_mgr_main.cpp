// The `vn_repo_mgr` command. A failure that no subcommand answers for ends here: it is logged,
// its text goes to standard error and the exit status is 1.
#include "sorvak/core/logging.hpp"
#include "sorvak/repomgr/repomgrcli.hpp"

#include <exception>
#include <iostream>

namespace {

// The reason reaches the log as well (standard error gets its own line below), so a log file
// does not end without saying why the command failed.
void log_reason(const char* reason) {
  if (reason[0] == '\0') return;
  const sorvak::Logger log = sorvak::get_logger("sorvak.repomgrcli");
  log->error("{}", reason);
  log->flush();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return sorvak::repomgr::repo_mgr_cli(argc, argv);
  } catch (const std::exception& failure) {
    log_reason(failure.what());
    std::cerr << failure.what() << std::endl;
  } catch (...) {
    log_reason("Unknown failure");
    std::cerr << "Unknown failure" << std::endl;
  }
  return 1;
}
