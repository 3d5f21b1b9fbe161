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
  HeldInput() = default;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput();

  // Reads the source until it ends or limit bytes are held; name is the input's, for messages.
  void take(core::ReadHook source, std::uint64_t limit, const char* name);
  std::uint64_t size() const { return size_; }
  bool inMemory() const { return fd_ < 0; }

  // Opens in on the held bytes, from the first one; in can measure and rewind them.
  void open(core::InputFile& in, const char* name);

 private:
  void spill(const char* name);
  void writeOut(const std::uint8_t* data, std::size_t n, const char* name);
  std::uint8_t* memory_ = nullptr;
  std::size_t capacity_ = 0;
  std::uint64_t size_ = 0;
  int fd_ = -1;
  const char* dir_ = nullptr;
};

}  // namespace frame
