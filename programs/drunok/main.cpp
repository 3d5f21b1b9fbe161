// drunok: the command-line front over the library's drunok format.

#include <cstdio>

#include "programs/shell/shell.hpp"

namespace {

constexpr char kHelp[] =
    "drunok - bit-history file compressor with a successor alphabet.\n"
    "Every byte is coded as its rank among the bytes seen after its predecessor,\n"
    "predicted from counts addressed by the most recently coded bits.\n"
    "Written for this compressor suite.\n"
    "                              INSTRUCTION                                  \n"
    "To compress:   drunok c [memory option] input output \n"
    "To decompress: drunok d input output\n"
    "Compression option  Memory needed to compress/decompress\n"
    "------------------  ------------------------------------\n"
    " 0                   16 MB (fastest)\n"
    " 1                   32 MB\n"
    " 2                   64 MB\n"
    " 3                  128 MB\n"
    " 4                  256 MB\n"
    " 5                  512 MB\n"
    " 6                    1 GB\n"
    " 7                    2 GB (slowest)\n";

constexpr const char* kMemoryLines[] = {
    " Memory : 16 Mb", " Memory : 32 Mb", " Memory : 64 Mb", " Memory :128 Mb",
    " Memory :256 Mb", " Memory :512 Mb", " Memory :  1 Gb", " Memory :  2 Gb",
};

}  // namespace

int main(int argc, char** argv) {
  const shell::Program program{"drunok", kHelp, core::findFormat("drunok")};
  // c option input output, or d input output; only the first character of the mode word and
  // of the option counts.
  int args = argc - 1;
  char mode = args >= 3 ? argv[1][0] : '\0';
  if (mode == 'c' && args == 4 && argv[2][0] >= '0' && argv[2][0] <= '7') {
    std::clock_t start = std::clock();
    unsigned option = static_cast<unsigned>(argv[2][0] - '0');
    // The memory line goes where the shell puts the run's other lines.
    std::fprintf(shell::consoleFor(argv[4]), "%s\n", kMemoryLines[option]);
    return shell::runFiles(program, true, argv[3], argv[4], start, option);
  }
  if (mode == 'd' && args == 3)
    return shell::runFiles(program, false, argv[2], argv[3], std::clock());
  return shell::usageExit(program);
}
