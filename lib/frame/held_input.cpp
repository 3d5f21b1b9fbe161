/*
 * Collects a stream of bytes of any length so that it can be read again from the start. Bytes stay
 * in one heap buffer until they would pass inMemory_; then spill moves them to a temporary file
 * and fd_ becomes non-negative, which every later step tests to choose between memory and file.
 * Filling comes first, by take from a read hook or by append and hook from a writer, and open or
 * openAnother then presents the held bytes as an InputFile. size_ counts the bytes held in either
 * place.
 */
#include "frame/held_input.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.hpp"

namespace frame {

namespace {

const char* temporaryDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

// Reads until n bytes or the end; what the source gave.
std::size_t readFull(core::ReadHook source, std::uint8_t* dst, std::size_t n, const char* name) {
  // The source may give fewer bytes than asked, so the loop goes on until it gives 0. A result
  // below n therefore means the end of the input, which take relies on to stop.
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = source.read(source.ctx, dst + done, n - done);
    if (got < 0) core::fail(core::Error::Read, "error reading %s", name);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

}  // namespace

HeldInput::~HeldInput() {
  std::free(memory_);
  if (fd_ >= 0) ::close(fd_);
}

void HeldInput::take(core::ReadHook source, std::uint64_t limit, const char* name) {
  constexpr std::size_t kStep = std::size_t{1} << 20;
  for (;;) {
    // The limit is tested before reading, so bytes beyond it stay in the source.
    if (size_ == limit) return;
    std::size_t want = limit - size_ < kStep ? static_cast<std::size_t>(limit - size_) : kStep;
    if (fd_ < 0 && size_ + want > capacity_ && capacity_ < inMemory_) {
      // Memory grows by doubling up to its bound; past it the bytes go to a file.
      std::size_t grown = capacity_ == 0 ? kStep : 2 * capacity_;
      // With a bound of 3 MiB the capacity goes 1, 2, then 3 MiB instead of 4.
      if (grown > inMemory_) grown = inMemory_;
      void* p = std::realloc(memory_, grown);
      if (p == nullptr)
        core::fail(core::Error::Memory, "cannot obtain %zu bytes to hold %s", grown, name);
      memory_ = static_cast<std::uint8_t*>(p);
      capacity_ = grown;
    }
    if (fd_ < 0 && size_ + want <= capacity_) {
      std::size_t got = readFull(source, memory_ + size_, want, name);
      size_ += got;
      if (got < want) return;
      continue;
    }
    // Memory is full: one more piece decides whether the input needs the file.
    if (fd_ < 0) {
      // The piece needs a buffer of its own, since memory_ is still full of held bytes. An input
      // that ends exactly at the bound gives 0 bytes here, and no file is made.
      std::uint8_t* piece = static_cast<std::uint8_t*>(std::malloc(kStep));
      if (piece == nullptr) core::fail(core::Error::Memory, "cannot obtain %zu bytes to hold %s", kStep, name);
      std::size_t got;
      try {
        got = readFull(source, piece, want, name);
        if (got > 0) {
          spill(name);
          writeOut(piece, got, name);
        }
      } catch (...) {
        std::free(piece);
        throw;
      }
      std::free(piece);
      if (got < want) return;
      continue;
    }
    // The held bytes are in the file by now, so memory_ can be overwritten with each piece.
    std::size_t got = readFull(source, memory_, want, name);
    writeOut(memory_, got, name);
    if (got < want) return;
  }
}

// Moves the bytes held in memory to a new temporary file; memory_ stays as the copy buffer.
void HeldInput::spill(const char* name) {
  dir_ = temporaryDirectory();
  fd_ = ::open(dir_, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A missing or forbidden directory would stop a named file as well, so those two errors go
  // straight to the failure below.
  if (fd_ < 0 && errno != ENOENT && errno != EACCES) {
    // A file system without unnamed files: a named one, unlinked at once.
    std::string path = std::string(dir_) + "/quern-XXXXXX";
    // mkstemp fills in the X's within path itself, so the unlink below gets the real name.
    fd_ = ::mkstemp(path.data());
    if (fd_ >= 0) ::unlink(path.c_str());
  }
  if (fd_ < 0)
    core::fail(core::Error::Write, "cannot make a temporary file in %s to hold %s: %s", dir_, name,
               std::strerror(errno));
  std::uint64_t held = size_;
  // writeOut adds what it writes to size_, so counting restarts at 0 to avoid counting the held
  // bytes twice.
  size_ = 0;
  writeOut(memory_, static_cast<std::size_t>(held), name);
  // From here on memory_ only carries one piece at a time.
  if (void* p = std::realloc(memory_, std::size_t{1} << 20)) memory_ = static_cast<std::uint8_t*>(p);
  capacity_ = std::size_t{1} << 20;
}

void HeldInput::writeOut(const std::uint8_t* data, std::size_t n, const char* name) {
  for (std::size_t done = 0; done < n;) {
    ssize_t w = ::write(fd_, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      core::fail(core::Error::Write, "cannot hold %s in a temporary file in %s: %s", name, dir_,
                 std::strerror(errno));
    }
    done += static_cast<std::size_t>(w);
  }
  size_ += n;
}

void HeldInput::append(const std::uint8_t* data, std::size_t n, const char* name) {
  if (fd_ < 0 && size_ + n > inMemory_) spill(name);
  if (fd_ >= 0) {
    writeOut(data, n, name);
    return;
  }
  if (size_ + n > capacity_) {
    std::size_t grown = capacity_ == 0 ? std::size_t{1} << 16 : capacity_;
    while (grown < size_ + n) grown *= 2;
    // The cap still leaves room for the new bytes, because a total above inMemory_ has already
    // gone to the file.
    if (grown > inMemory_) grown = inMemory_;
    void* p = std::realloc(memory_, grown);
    if (p == nullptr) core::fail(core::Error::Memory, "cannot obtain %zu bytes to hold %s", grown, name);
    memory_ = static_cast<std::uint8_t*>(p);
    capacity_ = grown;
  }
  std::memcpy(memory_ + size_, data, n);
  size_ += n;
}

int HeldInput::hook(void* ctx, const std::uint8_t* buf, std::size_t n) {
  static_cast<HeldInput*>(ctx)->append(buf, n, "the output");
  return 0;
}

void HeldInput::openAnother(core::InputFile& in, const char* name) {
  if (fd_ < 0) {
    in.openMemory(memory_, static_cast<std::size_t>(size_), name);
    return;
  }
  // The file opened anew through the process's descriptor: an offset of its own.
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  if (!in.open(path.c_str()))
    core::fail(core::Error::Read, "cannot open the temporary copy of %s again: %s", name, std::strerror(errno));
}

void HeldInput::open(core::InputFile& in, const char* name) {
  if (fd_ < 0) {
    in.openMemory(memory_, static_cast<std::size_t>(size_), name);
    return;
  }
  // Writing left the descriptor's offset at the end. The reader shares that offset, unlike one
  // from openAnother.
  if (::lseek(fd_, 0, SEEK_SET) < 0)
    core::fail(core::Error::Read, "cannot rewind the temporary copy of %s: %s", name, std::strerror(errno));
  in.openDescriptor(fd_, name);
}

}  // namespace frame
