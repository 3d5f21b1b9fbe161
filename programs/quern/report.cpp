/*
 * Gathers one file's messages as text and folds their severities into a status that never
 * improves.
 */
#include "programs/quern/report.hpp"

#include <cstdarg>
#include <cstdio>

namespace quern {

int Report::error(const std::string& message) {
  text_ += "quern: " + message + "\n";
  status_ = worse(status_, kError);
  return kError;
}

int Report::warning(const std::string& message) {
  if (!quiet_) text_ += "quern: " + message + "\n";
  status_ = worse(status_, kWarning);
  return kWarning;
}

void Report::note(const char* format, ...) {
  char line[1024];
  va_list args;
  va_start(args, format);
  // A longer line is cut to 1023 characters, still null-terminated.
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  text_ += line;
  text_ += '\n';
}

}  // namespace quern
