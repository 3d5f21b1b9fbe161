#pragma once
// Errors of a codec run. The library never prints and never exits: a failure unwinds the run to
// its entry point (the C API or a program's front), which turns it into an error code and a
// message, releases the run's tables and keeps the caller's process going.

#include <cstdint>

namespace core {

// Kinds of failure, in the order of the C API's error codes.
enum class Error : int {
  Damaged = 1,   // the compressed input is damaged, truncated or not of this format
  Memory,        // a table or buffer could not be obtained
  Read,          // the caller's input failed or changed while it was read
  Write,         // the caller's output failed
  Argument,      // a bad argument (an option out of range, an input that cannot be measured)
  Limit,         // the decoded output passed the caller's bound
  Cancelled,     // the caller's progress callback asked to stop
  Internal,      // a coder's interval check failed: a model returned a value out of range
};

struct Failure {
  Error code;
  // The decoder stops at the error and what it wrote so far stands (ondrel's decoder): the
  // program keeps its output and ends with a status of its own.
  bool abandoned = false;
  char message[480];
};

[[noreturn]] void fail(Error code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The coders' interval check: a breach means a model returned a value out of range.
[[noreturn]] void splitBroken();

}  // namespace core
