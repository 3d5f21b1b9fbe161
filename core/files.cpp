/*
 * Moves bytes between file descriptors and one heap buffer per open file. Reading hands out the
 * bytes from pos_ up to end_ and fetches more when the two meet; writing collects bytes up to
 * fill_ and drains a full buffer. bufStart_ and written_ count what earlier buffers held, so
 * positions go on across refills and drains. The output opened last is also kept in a file-level
 * pointer, through which abandonRun flushes it.
 */
#include "core/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/errors.hpp"

namespace core {

namespace {

std::uint8_t* newBuffer() {
  auto* p = new (std::nothrow) std::uint8_t[kFileBufferSize];
  if (p == nullptr) fail("cannot obtain %zu bytes for a file buffer", kFileBufferSize);
  return p;
}

OutputFile* gOpenOutput = nullptr;

void flushOpenOutput() {
  if (gOpenOutput != nullptr) gOpenOutput->drain();
}

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
  delete[] buf_;
}

bool InputFile::open(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  fd_ = fd;
  name_ = path;
  buf_ = newBuffer();
  return true;
}

// The old buffer's length moves into bufStart_ and end_ becomes 0, so a repeated call at the end
// of the file returns -1 again and leaves position() unchanged.
int InputFile::refill() {
  bufStart_ += static_cast<std::int64_t>(end_);
  pos_ = end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, buf_, kFileBufferSize);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return buf_[pos_++];
    }
    if (n == 0) return -1;
    if (errno != EINTR) fail("error reading %s: %s", name_, std::strerror(errno));
  }
}

std::size_t InputFile::read(std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == end_) {
      // Large reads go straight into the caller's memory.
      if (n - done >= kFileBufferSize) {
        // The buffer is used up here, so its length is counted before the direct read adds its own
        // bytes.
        bufStart_ += static_cast<std::int64_t>(end_);
        pos_ = end_ = 0;
        ssize_t got = ::read(fd_, dst + done, n - done);
        if (got > 0) {
          bufStart_ += got;
          done += static_cast<std::size_t>(got);
          continue;
        }
        if (got == 0) break;
        if (errno == EINTR) continue;
        fail("error reading %s: %s", name_, std::strerror(errno));
      }
      int c = refill();
      if (c < 0) break;
      // refill has already consumed the byte it returned; stepping back lets the copy below
      // include it.
      --pos_;
    }
    std::size_t take = end_ - pos_;
    if (take > n - done) take = n - done;
    std::memcpy(dst + done, buf_ + pos_, take);
    pos_ += take;
    done += take;
  }
  return done;
}

void InputFile::rewind() {
  if (::lseek(fd_, 0, SEEK_SET) < 0) fail("cannot rewind %s: %s", name_, std::strerror(errno));
  pos_ = end_ = 0;
  bufStart_ = 0;
}

std::int64_t InputFile::fileSize() {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  rewind();
  return static_cast<std::int64_t>(st.st_size);
}

OutputFile::~OutputFile() {
  // A file opened later may have taken over the pointer, and then it must stay registered.
  if (gOpenOutput == this) gOpenOutput = nullptr;
  delete[] buf_;
}

bool OutputFile::open(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  fd_ = fd;
  name_ = path;
  buf_ = newBuffer();
  gOpenOutput = this;
  registerOutputFlush(flushOpenOutput);
  return true;
}

void OutputFile::drain() {
  std::size_t done = 0;
  while (done < fill_) {
    ssize_t n = ::write(fd_, buf_ + done, fill_ - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      fill_ = 0;
      fail("error writing %s: %s", name_, std::strerror(e));
    }
    // write may accept fewer bytes than asked: with 1000 pending and 600 taken, the loop goes on
    // with the 400 at offset 600.
    done += static_cast<std::size_t>(n);
  }
  written_ += static_cast<std::int64_t>(fill_);
  fill_ = 0;
}

void OutputFile::write(const std::uint8_t* src, std::size_t n) {
  while (n > 0) {
    std::size_t take = kFileBufferSize - fill_;
    if (take > n) take = n;
    std::memcpy(buf_ + fill_, src, take);
    fill_ += take;
    src += take;
    n -= take;
    if (fill_ == kFileBufferSize) drain();
  }
}

void OutputFile::close() {
  drain();
  if (fd_ >= 0) {
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) fail("error writing %s: %s", name_, std::strerror(errno));
  }
}

bool sameFile(int fd, const char* path) {
  struct stat a, b;
  // An output path that does not exist yet fails stat and so counts as a different file.
  if (::fstat(fd, &a) != 0 || ::stat(path, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace core
