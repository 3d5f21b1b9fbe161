// drunis: the command-line front over the library's drunis format.

#include "programs/shell/shell.hpp"

namespace {

constexpr char kUsage[] =
    "To compress:   druna c input output\n"
    "To decompress: druna d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"drunis", kUsage, core::findFormat("drunis")});
}
