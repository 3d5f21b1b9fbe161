// drunel: the command-line front over the library's drunel format.

#include "programs/shell/shell.hpp"

namespace {

constexpr char kUsage[] =
    "To compress:   drunel c input output\n"
    "To decompress: drunel d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"drunel", kUsage, core::findFormat("drunel")});
}
