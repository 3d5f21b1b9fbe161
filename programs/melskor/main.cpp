// melskor: the command-line front over the library's melskor format.

#include "programs/shell/shell.hpp"

namespace {

constexpr char kUsage[] =
    "To compress:   melsk c input output\n"
    "To decompress: melsk d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"melskor", kUsage, core::findFormat("melskor")});
}
