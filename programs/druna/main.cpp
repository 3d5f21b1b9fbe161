// druna: the command-line front over the library's druna format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"druna", shell::kDrunaUsage, core::findFormat("druna")});
}
