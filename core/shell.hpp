#pragma once
// The command-line frame shared by every program: argument test, usage exit, opening the two
// files, the processor-time report line and the exit status.

#include <ctime>

#include "core/files.hpp"

namespace core {

// What a routine reports back to the shell.
enum RunStatus : int {
  RunOk = 0,        // report line, exit status 0
  RunBadInput = 1,  // the program printed its bad-input verdict: report line, exit status 1
};

using Routine = RunStatus (*)(InputFile& in, OutputFile& out);

struct Program {
  const char* name;   // prefix of error messages
  const char* usage;  // printed verbatim on standard output after a failed argument test
  Routine compress;
  Routine decompress;
};

// The whole run with the standard argument test: mode word starting with c or d, then the input
// and output names. Returns the exit status.
int runProgram(int argc, char** argv, const Program& program);

// Prints the usage text and returns exit status 1.
int usageExit(const Program& program);

// The run after the argument test: opens the files (refusing an output that is the input),
// runs the routine, closes the output and prints the report line.
int runFiles(const Program& program, bool compress, const char* inName, const char* outName,
             std::clock_t start);

}  // namespace core
