// melstane: the command-line front over the library's melstane format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv,
                           {"melstane", shell::kMelskUsage, core::findFormat("melstane")});
}
