// The `sorvak` command. Every failure that escapes the command ends here: its message goes
// to standard output and the exit status is 1.
#include "sorvak/cli/cli.hpp"

#include <exception>
#include <iostream>

int main(int argc, char** argv) {
  try {
    return sorvak::sorvak_cli(argc, argv);
  } catch (const std::exception& failure) {
    std::cout << sorvak::failure_report(failure) << std::flush;
  } catch (...) {
    std::cout << "Unknown failure" << std::endl;
  }
  return 1;
}
