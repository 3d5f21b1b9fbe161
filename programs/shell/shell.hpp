#pragma once
// The command-line frame shared by the fifteen programs: argument test, usage exit, opening the
// two files, progress marks and verdict lines on standard output, error messages on standard
// error, the processor-time report line and the exit status. The coding itself is the library's.
//
// An output that is the same file as standard output gets the compressed bytes alone: the
// marks, verdict lines and report line of that run go to standard error. SIGINT, SIGTERM,
// SIGHUP and SIGPIPE during a run remove a partly written regular output file and end the
// program by the signal (status 128 + its number in a shell).

#include <cstdio>
#include <ctime>

#include "core/codec.hpp"

namespace shell {

struct Program {
  const char* name;   // prefix of error messages
  const char* usage;  // printed verbatim on standard output after a failed argument test
  const core::Format* format;
};

// The whole run with the standard argument test: mode word starting with c or d, then the input
// and output names. Returns the exit status.
int runProgram(int argc, char** argv, const Program& program);

// Prints the usage text and returns exit status 1.
int usageExit(const Program& program);

// Where the console lines of a run writing outName go: standard error when outName is the same
// file as standard output, standard output otherwise.
std::FILE* consoleFor(const char* outName);

// The run after the argument test: opens the files (refusing an output that is the input),
// runs the routine with the given option, closes the output and prints the report line.
int runFiles(const Program& program, bool compress, const char* inName, const char* outName,
             std::clock_t start, unsigned option = 0);

}  // namespace shell
