// melskorin: the command-line front over the library's melskorin format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv,
                           {"melskorin", shell::kMelskUsage, core::findFormat("melskorin")});
}
