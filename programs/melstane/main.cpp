// melstane: the command-line front over the library's melstane format.

#include "programs/shell/shell.hpp"

namespace {

constexpr char kUsage[] =
    "To compress:   melsk c input output\n"
    "To decompress: melsk d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"melstane", kUsage, core::findFormat("melstane")});
}
