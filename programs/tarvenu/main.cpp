// tarvenu: the command-line front over the library's tarvenu format.

#include "programs/shell/shell.hpp"

namespace {

constexpr char kUsage[] =
    "To compress:   tarvo c input output\n"
    "To decompress: tarvo d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"tarvenu", kUsage, core::findFormat("tarvenu")});
}
