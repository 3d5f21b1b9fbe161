// tarvena: the command-line front over the library's tarvena format.

#include <cstdio>

#include "programs/shell/shell.hpp"

namespace {

// Four pieces padded with blanks to 82, 80, 79 and 82 characters, with no line breaks, then
// the two command lines.
char usage[82 + 80 + 79 + 82 + 72 + 1];

}  // namespace

int main(int argc, char** argv) {
  std::snprintf(usage, sizeof usage, "%-82s%-80s%-79s%-82s%s\n",
                "tarvo - Stationary order 0 file compressor.",
                "Counts per two bytes and three bits of the third, quick to forget.",
                "Written for this compressor suite.", "Help:",
                "To compress:   tarvo c input output\nTo decompress: tarvo d input output");
  return shell::runProgram(argc, argv, {"tarvena", usage, core::findFormat("tarvena")});
}
