// melsvio: the command-line front over the library's melsvio format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv,
                           {"melsvio", shell::kMelskUsage, core::findFormat("melsvio")});
}
