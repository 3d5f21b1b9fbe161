// tarvel: the command-line front over the library's tarvel format.

#include "programs/shell/shell.hpp"

namespace {

constexpr char kUsage[] =
    "tarvo - Stationary order 0 file compressor.\n"
    "Order-2 context counts, one end flag per byte.\n"
    "Written for this compressor suite.\n"
    "Help:\n"
    "To compress:   tarvo c input output\n"
    "To decompress: tarvo d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return shell::runProgram(argc, argv, {"tarvel", kUsage, core::findFormat("tarvel")});
}
