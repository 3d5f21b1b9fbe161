// ondrel: the command-line front over the library's ondrel format.

#include "programs/shell/shell.hpp"

namespace {

constexpr char kUsage[] =
    "                              ONDREL v1.0                                    \n"
    "Fast aritmetic compressor order2, written for this compressor suite\n"
    "\n"
    "To pack   file: ondrel c input output\n"
    "To unpack file: ondrel d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"ondrel", kUsage, core::findFormat("ondrel")});
}
