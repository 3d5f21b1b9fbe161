// borvin: the command-line front over the library's borvin format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"borvin", shell::kMelskUsage, core::findFormat("borvin")});
}
