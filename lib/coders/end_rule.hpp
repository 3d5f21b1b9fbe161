#pragma once
// The bit coder's end rule, for every decoder of its stream: the end codes, the end check after
// each bit taken in, the verdict, and the end of the stream with its reads past the end.

#include <cstdint>

#include "core/codec.hpp"
#include "core/files.hpp"

namespace core {

// End codes held by endState once the end check has fired.
inline constexpr std::int32_t CleanEnd = 100;
inline constexpr std::int32_t Overrun = 10;

// The end check, after every bit that the decoder's shift loop takes in: fires once reads have
// gone past the end and the window shows the tail (or only zeros).
inline void checkEnd(std::int32_t& endState, std::uint32_t x) {
  std::int32_t n = endState;
  if (n > 6 || (n >= 1 && (x << 2) == 0))
    endState = (x == 0 || x == 0x80000000u) ? Overrun : CleanEnd;
}

// The verdict of a decompression that the end rule stopped; after a bad input the two marker
// bytes of value 5 go to the output.
template <class Sink>
RunStatus giveVerdict(std::int32_t endState, unsigned c0, Sink& out) {
  if (endState == CleanEnd && c0 <= 3) return RunSuccessful;
  out.put(5);
  out.put(5);
  return RunBadInput;
}

// The end of the stream. Past the end of the file come zero bytes, and each raises endState
// when its first bit is taken, as the bit coder's reads do.
struct StreamEnd {
  InputFile* in;
  bool atEnd = false;
  std::uint32_t pastEndBits = 0;  // bits left of the current zero byte past the end
  std::int32_t endState = 0;
  std::uint32_t loaded = 0;   // bytes of the file taken into the bit buffer
  std::uint32_t pastEnd = 0;  // zero bytes past the end whose first bit has been taken
};

// Bytes whose first bit has been taken, reads past the end included: the bytes loaded less
// those still whole in the buffer, and the zero bytes past the end.
inline std::uint32_t fetchedBytes(const StreamEnd& end, std::uint32_t avail) {
  return end.loaded - avail / 8 + end.pastEnd;
}

// A stream bit past the end of the file: a zero, and each zero byte there counts in endState as
// its first bit is taken.
inline std::uint32_t bitPastEnd(StreamEnd& end) {
  if (end.pastEndBits == 0) {
    ++end.endState;
    ++end.pastEnd;
    end.pastEndBits = 8;
  }
  --end.pastEndBits;
  return 0;
}

}  // namespace core
