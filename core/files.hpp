#pragma once
// Buffered input and output files with 64-bit positions. These are the only types that touch
// file descriptors; a read or write error ends the run with a message naming the file.

#include <cstddef>
#include <cstdint>

namespace core {

inline constexpr std::size_t kFileBufferSize = 1 << 20;

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens for reading; false with errno set on failure.
  bool open(const char* path);
  int descriptor() const { return fd_; }
  const char* name() const { return name_; }

  // The next byte, or -1 at the end of the file.
  int get() {
    if (pos_ < end_) return buf_[pos_++];
    return refill();
  }

  // Reads up to n bytes; fewer only at the end of the file.
  std::size_t read(std::uint8_t* dst, std::size_t n);

  // Bytes consumed so far (the stream position).
  std::int64_t position() const { return bufStart_ + static_cast<std::int64_t>(pos_); }

  // Length of the file in bytes, -1 if it cannot be measured (a pipe). Rewinds to the start.
  std::int64_t fileSize();
  void rewind();

 private:
  int refill();
  int fd_ = -1;
  const char* name_ = "";
  std::uint8_t* buf_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::int64_t bufStart_ = 0;
};

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  bool open(const char* path);
  const char* name() const { return name_; }

  void put(std::uint8_t b) {
    buf_[fill_++] = b;
    if (fill_ == kFileBufferSize) drain();
  }
  void write(const std::uint8_t* src, std::size_t n);

  // Bytes written so far, including those still in the buffer.
  std::int64_t position() const { return written_ + static_cast<std::int64_t>(fill_); }

  // Writes out the buffer; a failure ends the run.
  void drain();
  // Drains and closes the file; a failure (a full disk, say) ends the run.
  void close();

 private:
  int fd_ = -1;
  const char* name_ = "";
  std::uint8_t* buf_ = nullptr;
  std::size_t fill_ = 0;
  std::int64_t written_ = 0;
};

// True when both paths name the same file (same device and inode).
bool sameFile(int fd, const char* path);

}  // namespace core
