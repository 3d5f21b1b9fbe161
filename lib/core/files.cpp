/*
 * Streams bytes through buffers of 1 MiB and ends the run through fail on an error. On input, get
 * and read take bytes from the window between pos_ and end_, and when it is empty refill asks fill
 * for more from the descriptor or callback; a caller's memory is one window, full from the start.
 * On output, write collects bytes and drain passes them on when the buffer is full. An output
 * needs an open call first, since that provides its buffer, and close at the end, because the
 * destructor discards what is still buffered.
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
  if (p == nullptr) fail(Error::Memory, "cannot obtain %zu bytes for a file buffer", kFileBufferSize);
  return p;
}

}  // namespace

InputFile::~InputFile() {
  if (ownFd_) ::close(fd_);
  delete[] own_;
}

bool InputFile::open(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  openDescriptor(fd, path);
  ownFd_ = true;
  return true;
}

void InputFile::openDescriptor(int fd, const char* name, std::int64_t length) {
  fd_ = fd;
  name_ = name;
  givenLength_ = length;
  // A descriptor handed over may stand past the start of its file; that is where reading starts.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    off_t at = ::lseek(fd, 0, SEEK_CUR);
    // With the offset at 100 in a 1000-byte file, base_ becomes 100, so fileSize gives 900 and
    // rewind returns to byte 100.
    if (at > 0) base_ = at;
  }
  own_ = newBuffer();
  buf_ = own_;
}

void InputFile::openMemory(const std::uint8_t* data, std::size_t size, const char* name) {
  inMemory_ = true;
  memorySize_ = size;
  name_ = name;
  buf_ = data;
  // The whole block counts as one filled buffer; own_ stays null, so the destructor frees nothing
  // of the caller's.
  end_ = size;
}

void InputFile::openHook(ReadHook hook, std::int64_t length, const char* name) {
  hook_ = hook;
  givenLength_ = length;
  name_ = name;
  own_ = newBuffer();
  buf_ = own_;
}

// One read of the source into dst: bytes read, 0 at the end; errors end the run.
ssize_t InputFile::fill(std::uint8_t* dst, std::size_t n) {
  if (inMemory_ || atEnd_ || (fd_ < 0 && hook_.read == nullptr)) return 0;
  for (;;) {
    ssize_t got = hook_.read != nullptr ? hook_.read(hook_.ctx, dst, n) : ::read(fd_, dst, n);
    atEnd_ = got == 0;
    if (got >= 0) return got;
    if (hook_.read != nullptr) fail(Error::Read, "error reading %s: the read callback failed", name_);
    if (errno != EINTR) fail(Error::Read, "error reading %s: %s", name_, std::strerror(errno));
  }
}

int InputFile::refill() {
  if (inMemory_) return -1;
  // position() is bufStart_ plus pos_, so the spent buffer's length moves into bufStart_ before
  // pos_ goes to 0: 0 + 1048576 becomes 1048576 + 0.
  bufStart_ += static_cast<std::int64_t>(end_);
  pos_ = end_ = 0;
  ssize_t n = fill(own_, kFileBufferSize);
  if (n == 0) return -1;
  end_ = static_cast<std::size_t>(n);
  return buf_[pos_++];
}

std::size_t InputFile::read(std::uint8_t* dst, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    if (pos_ == end_) {
      if (inMemory_) break;
      // Large reads go straight into the caller's memory.
      if (n - done >= kFileBufferSize) {
        bufStart_ += static_cast<std::int64_t>(end_);
        pos_ = end_ = 0;
        ssize_t got = fill(dst + done, n - done);
        if (got == 0) break;
        // These bytes bypass the buffer, so bufStart_ alone counts them, and the empty window
        // makes the next get refill.
        bufStart_ += got;
        done += static_cast<std::size_t>(got);
        continue;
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

bool InputFile::canRewind() const {
  if (inMemory_) return true;
  if (hook_.read != nullptr) return false;
  struct stat st;
  return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

void InputFile::rewind() {
  if (inMemory_) {
    pos_ = 0;
    return;
  }
  if (hook_.read != nullptr) {
    if (position() != 0 || end_ != 0)
      fail(Error::Argument, "cannot read %s twice: a read callback cannot go back", name_);
    return;
  }
  if (::lseek(fd_, base_, SEEK_SET) < 0)
    fail(Error::Read, "cannot rewind %s: %s", name_, std::strerror(errno));
  // Without this, fill would go on returning 0 after a first pass that reached the end.
  atEnd_ = false;
  pos_ = end_ = 0;
  bufStart_ = 0;
}

std::int64_t InputFile::fileSize() {
  if (inMemory_) {
    rewind();
    return static_cast<std::int64_t>(memorySize_);
  }
  if (hook_.read != nullptr) return givenLength_;
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return givenLength_;
  rewind();
  return st.st_size > base_ ? static_cast<std::int64_t>(st.st_size - base_) : 0;
}

OutputFile::~OutputFile() {
  if (ownFd_ && fd_ >= 0) ::close(fd_);
  delete[] buf_;
}

bool OutputFile::open(const char* path) {
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  openDescriptor(fd, path);
  ownFd_ = true;
  return true;
}

void OutputFile::openDescriptor(int fd, const char* name) {
  fd_ = fd;
  name_ = name;
  buf_ = newBuffer();
}

void OutputFile::openHook(WriteHook hook, const char* name) {
  hook_ = hook;
  name_ = name;
  buf_ = newBuffer();
}

void OutputFile::drain() {
  std::uint64_t total = static_cast<std::uint64_t>(written_) + fill_;
  // Checked before the buffer goes out: with a limit of 1500000, the first full buffer is written,
  // the second makes the total 2097152 and fails, leaving 1048576 bytes written.
  if (total > limit_) {
    fill_ = 0;
    fail(Error::Limit, "%s: the output passes the bound of %llu bytes", name_,
         static_cast<unsigned long long>(limit_));
  }
  if (hook_.write != nullptr) {
    if (fill_ > 0 && hook_.write(hook_.ctx, buf_, fill_) != 0) {
      fill_ = 0;
      fail(Error::Write, "error writing %s: the write callback failed", name_);
    }
  } else {
    std::size_t done = 0;
    while (done < fill_) {
      ssize_t n = ::write(fd_, buf_ + done, fill_ - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        fill_ = 0;
        fail(Error::Write, "error writing %s: %s", name_, std::strerror(e));
      }
      done += static_cast<std::size_t>(n);
    }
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
    // Draining as soon as the buffer is full leaves room for the byte that put stores before it
    // checks.
    if (fill_ == kFileBufferSize) drain();
  }
}

void OutputFile::close() {
  drain();
  if (ownFd_ && fd_ >= 0) {
    int fd = fd_;
    // Cleared first, so that the destructor does not close the descriptor again when fail throws.
    fd_ = -1;
    if (::close(fd) != 0) fail(Error::Write, "error writing %s: %s", name_, std::strerror(errno));
  }
}

void OutputFile::abandon() { fill_ = 0; }

// stat follows symbolic links, so a link to the open file matches too; a path that does not exist
// gives false.
bool sameFile(int fd, const char* path) {
  struct stat a, b;
  if (::fstat(fd, &a) != 0 || ::stat(path, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace core
