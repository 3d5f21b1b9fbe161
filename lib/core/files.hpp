#pragma once
// Buffered input and output streams with 64-bit positions. The bytes come from a file
// descriptor, a caller's memory or a caller's read callback, and go to a descriptor or a write
// callback; the callbacks are called once per buffer, never per byte. A read or write error
// ends the run with a message naming the stream.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace core {

inline constexpr std::size_t kFileBufferSize = 1 << 20;

// A caller's source: fills buf with up to n bytes and returns how many, 0 at the end, -1 on an
// error.
struct ReadHook {
  ssize_t (*read)(void* ctx, std::uint8_t* buf, std::size_t n);
  void* ctx;
};

// A caller's destination: takes all n bytes; 0 on success, -1 on an error.
struct WriteHook {
  int (*write)(void* ctx, const std::uint8_t* buf, std::size_t n);
  void* ctx;
};

class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Opens a file for reading; false with errno set on failure.
  bool open(const char* path);
  // Reads a descriptor the caller keeps open, from its current offset. length is what fileSize
  // gives when the descriptor is not a regular file (a pipe), -1 if unknown.
  void openDescriptor(int fd, const char* name, std::int64_t length = -1);
  // Reads the caller's memory in place.
  void openMemory(const std::uint8_t* data, std::size_t size, const char* name);
  // Reads through a callback; length is the input's length, -1 if unknown.
  void openHook(ReadHook hook, std::int64_t length, const char* name);

  int descriptor() const { return fd_; }
  const char* name() const { return name_; }

  // The next byte, or -1 at the end of the input.
  int get() {
    if (pos_ < end_) return buf_[pos_++];
    return refill();
  }

  // Reads up to n bytes; fewer only at the end of the input.
  std::size_t read(std::uint8_t* dst, std::size_t n);

  // Bytes consumed so far (the stream position).
  std::int64_t position() const { return bufStart_ + static_cast<std::int64_t>(pos_); }

  // Length of the input in bytes, -1 if it cannot be measured (a pipe). Rewinds to the start.
  std::int64_t fileSize();
  // Back to the first byte: a file is sought, memory read again; a callback cannot go back.
  void rewind();
  // True when rewind() can go back to the start once bytes have been read.
  bool canRewind() const;

 private:
  int refill();
  ssize_t fill(std::uint8_t* dst, std::size_t n);
  int fd_ = -1;
  bool ownFd_ = false;
  bool inMemory_ = false;
  bool atEnd_ = false;  // the source has said it is at its end: it is not asked again
  std::size_t memorySize_ = 0;
  ReadHook hook_{nullptr, nullptr};
  std::int64_t givenLength_ = -1;  // of a callback or a pipe
  off_t base_ = 0;                 // a regular file's offset when it was opened
  const char* name_ = "";
  std::uint8_t* own_ = nullptr;
  const std::uint8_t* buf_ = nullptr;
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
  void openDescriptor(int fd, const char* name);
  void openHook(WriteHook hook, const char* name);
  const char* name() const { return name_; }

  // Decoded output beyond this many bytes ends the run with Error::Limit.
  void setLimit(std::uint64_t bytes) { limit_ = bytes; }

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
  // Gives up a file without writing the buffer (after a failed run).
  void abandon();

 private:
  int fd_ = -1;
  bool ownFd_ = false;
  WriteHook hook_{nullptr, nullptr};
  const char* name_ = "";
  std::uint8_t* buf_ = nullptr;
  std::size_t fill_ = 0;
  std::int64_t written_ = 0;
  std::uint64_t limit_ = ~std::uint64_t{0};
};

// True when both paths name the same file (same device and inode).
bool sameFile(int fd, const char* path);

}  // namespace core
