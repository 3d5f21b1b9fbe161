#pragma once
// The progress line on standard error, drawn only when it is a terminal: one line redrawn in
// place with the file's name, the percentage, MB/s and the time left (bytes and MB/s alone when
// the input's length is not known), and wiped when the file is done.

#include <cstdint>
#include <string>

namespace quern {

// Seconds on the monotonic clock.
double now();

class ProgressLine {
 public:
  // A line for one file; enabled only when asked for and standard error is a terminal.
  ProgressLine(bool wanted, std::string name, std::int64_t total);
  ~ProgressLine() { wipe(); }

  // done bytes of the input are taken; redraws at most five times a second.
  void update(std::uint64_t done);
  // Removes the line, before a message or the next file.
  void wipe();

  static bool report(void* ctx, std::uint64_t done) {
    static_cast<ProgressLine*>(ctx)->update(done);
    return true;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  std::string name_;
  std::int64_t total_;
  double start_;
  double lastDraw_;
};

// True while a progress line is on the screen (for the signal handler, which wipes it).
bool progressShown();

}  // namespace quern
