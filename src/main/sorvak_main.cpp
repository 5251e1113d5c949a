// The `sorvak` command. Every failure that escapes the command ends here: its message goes
// to standard output and the exit status is 1.
#include "sorvak/cli/cli.hpp"
#include "sorvak/core/errors.hpp"

#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace {

// Text handling that trips over a non-Unicode locale says "ASCII"; tell the operator how to
// fix the environment rather than leave them with the bare failure.
void locale_hint() {
  std::cout << "\n"
               "Sorvak needs the locale to be a Unicode one. Any Unicode definition is\n"
               "accepted. Either export LC_ALL before running sorvak, for example:\n"
               "\n"
               "    export LC_ALL=en_US.utf8\n"
               "    sorvak ...\n"
               "\n"
               "or give it on the same command line:\n"
               "\n"
               "    LC_ALL=en_US.utf8 sorvak ...\n"
               "\n"
               "substituting your own Unicode variant for en_US.utf8.\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return sorvak::sorvak_cli(argc, argv);
  } catch (const std::exception& failure) {
    std::cout << failure.what() << std::endl;
    // A bare runtime_error comes from the platform, never from the program's own code.
    const bool own_kind = dynamic_cast<const sorvak::Error*>(&failure) != nullptr;
    const bool platform_runtime = !own_kind && dynamic_cast<const std::runtime_error*>(&failure);
    if (!platform_runtime && std::strstr(failure.what(), "ASCII")) locale_hint();
  } catch (...) {
    std::cout << "Unknown failure" << std::endl;
  }
  return 1;
}
