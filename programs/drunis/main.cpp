// drunis: the command-line front over the library's drunis format.

#include "programs/shell/shell.hpp"
#include "programs/shell/usage.hpp"

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"drunis", shell::kDrunaUsage, core::findFormat("drunis")});
}
