#pragma once
// The messages of one file for standard error, kept until the file's turn comes: files are
// worked on side by side, and their messages come out in the order of the files.

#include <string>

#include "programs/quern/options.hpp"

namespace quern {

inline constexpr int kError = 1, kWarning = 2;

// An error outranks a warning, a warning a success.
inline int worse(int a, int b) {
  return a == kError || b == kError ? kError : a == kWarning || b == kWarning ? kWarning : 0;
}

class Report {
 public:
  explicit Report(const Settings& s) : quiet_(s.verbosity == 0) {}

  // "quern: message"; the exit status it gives.
  int error(const std::string& message);
  // The same, unless -q; the status is a warning's either way.
  int warning(const std::string& message);
  // A line as it is given (the -v summary).
  void note(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::string& text() const { return text_; }
  int status() const { return status_; }

 private:
  bool quiet_;
  std::string text_;
  int status_ = 0;
};

}  // namespace quern
