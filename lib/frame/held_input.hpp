#pragma once
// An input held whole before its format reads it: a format that starts its stream with the
// input's length cannot begin on a pipe, and one that reads its input twice cannot go back on
// one. Up to kHeldInMemory bytes stay in memory; a longer input goes to an unlinked temporary
// file in $TMPDIR (or /tmp), which disappears with the descriptor whatever ends the process.

#include <cstddef>
#include <cstdint>

#include "core/files.hpp"

namespace frame {

inline constexpr std::size_t kHeldInMemory = std::size_t{64} << 20;

class HeldInput {
 public:
  // inMemory: the bytes kept in memory before the rest goes to the temporary file.
  explicit HeldInput(std::size_t inMemory = kHeldInMemory) : inMemory_(inMemory) {}
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput();

  // Reads the source until it ends or limit bytes are held; name is the input's, for messages.
  void take(core::ReadHook source, std::uint64_t limit, const char* name);
  std::uint64_t size() const { return size_; }
  bool inMemory() const { return fd_ < 0; }

  // Adds bytes at the end, as take does.
  void append(const std::uint8_t* data, std::size_t n, const char* name);
  // A write hook that appends (ctx: the HeldInput; messages name the temporary file).
  static int hook(void* ctx, const std::uint8_t* buf, std::size_t n);

  // Opens in on the held bytes, from the first one; in can measure and rewind them.
  void open(core::InputFile& in, const char* name);
  // The same for one of several readers at once: each gets a position of its own.
  void openAnother(core::InputFile& in, const char* name);

 private:
  void spill(const char* name);
  void writeOut(const std::uint8_t* data, std::size_t n, const char* name);
  std::uint8_t* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::uint64_t size_ = 0;
  int fd_ = -1;
  const char* dir_ = nullptr;
  std::size_t inMemory_;
};

}  // namespace frame
