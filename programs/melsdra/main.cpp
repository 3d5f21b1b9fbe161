// melsdra: the command-line front over the library's melsdra format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv,
                           {"melsdra", shell::kMelskUsage, core::findFormat("melsdra")});
}
