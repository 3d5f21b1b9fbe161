// melskor: the command-line front over the library's melskor format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv,
                           {"melskor", shell::kMelskUsage, core::findFormat("melskor")});
}
