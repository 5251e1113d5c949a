// The `vn_repo_mgr` command. A failure that no subcommand answers for ends here: its text goes
// to standard error and the exit status is 1.
#include "sorvak/repomgr/repomgrcli.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  try {
    return sorvak::repomgr::repo_mgr_cli(argc, argv);
  } catch (const std::exception& failure) {
    std::cerr << failure.what() << std::endl;
  } catch (...) {
    std::cerr << "Unknown failure" << std::endl;
  }
  return 1;
}
