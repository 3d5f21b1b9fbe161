// melsgar: the command-line front over the library's melsgar format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv,
                           {"melsgar", shell::kMelskUsage, core::findFormat("melsgar")});
}
