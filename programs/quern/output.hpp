#pragma once
// Where a file's output goes: standard output, or a file made for it. A file that quern made is
// removed again when its run fails, and when SIGINT, SIGTERM, SIGHUP or SIGPIPE ends the process while
// it is being written. Outputs are opened, kept and discarded by the main thread only.

#include <sys/stat.h>

#include <string>

namespace quern {

// Outputs open at once, at most: the files worked on side by side.
inline constexpr int kMaxOutputsAtOnce = 64;

// Removes the partial output and wipes the progress line on those signals, then ends the
// process by the signal (a signal that was ignored at start stays ignored).
void installSignalHandlers();

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { discard(); }

  // Opens the file, refusing an existing one unless force is set; false with a message.
  bool open(const std::string& path, bool force, std::string& error);
  void openStdout() { fd_ = 1; }
  int fd() const { return fd_; }

  // Gives the file the input's permissions and times.
  void copyMetadata(const struct stat& input);
  // Closes a finished file and keeps it; false with a message if closing failed.
  bool keep(std::string& error);
  // Closes a file quern made and removes it.
  void discard();

 private:
  int fd_ = -1;
  bool ownFd_ = false;
  bool made_ = false;
  int slot_ = -1;  // of the signal handler's list of partial files
  std::string path_;
};

}  // namespace quern
