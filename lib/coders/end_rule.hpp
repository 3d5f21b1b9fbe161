#pragma once
// The bit coder's end rule, for every decoder of its stream: the end codes, the end check after
// each bit taken in, the verdict, and the end of the stream with its reads past the end.
//
// The end check stops the decoder where the window shows a 1 followed by 30 zeros once reads
// have gone past the end of the file. flush() writes exactly one such tail, and a decoder that
// has made the same closing decision sees it; but a cut or damaged file can show the pattern
// too. So before a stop counts as the end of a stream, the verdict redoes what flush() would
// have written from the coder's state at that point: the closing decision must be the one that
// flush() makes with the same prediction, the bit that picks a quarter must be the one flush()
// writes, and the file must end in the byte that holds the final 1. A file that passes is, byte
// for byte, the compressed form of what was decoded, or that followed by up to three zero bytes
// (the end check sees them as the zeros past the end). Whatever else a stream ends with is not
// a stream that flush() wrote.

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

// Whether decision y, which left the interval [x1, x2] before its shifts, is the closing
// decision of flush(): the part that lies in one half, the lower one exactly when the split
// point is below 2^31. For a 1, [x1, x2] is then the lower half's; for a 0 it lies in the upper
// half with x1 = split point + 1 above 2^31. The bounds may also be given less 2^31 together
// (as a decoder that keeps x1 in 31 bits has them).
inline bool closingDecision(std::uint32_t x1, std::uint32_t x2, std::uint32_t y) {
  return (x1 ^ x2) < 0x80000000u && (y == 1 || (x1 & 0x7fffffffu) != 0);
}

// The tail that flush() writes after its closing decision and the shifts it causes: the bit
// that picks a quarter (0 when x1 <= 2^30), the pending bits, which the decoder has taken in
// already, a final 1 and zeros up to a byte boundary. bitsTaken is the number of stream bits
// the decoder has shifted into x, its start's 32 included, so that the top bit of x is stream
// bit bitsTaken - 32. Returns the stream's length in bytes when x shows that tail down to the
// byte boundary (what comes below it is not the stream's), 0 when it does not.
inline std::uint64_t tailLength(std::uint64_t bitsTaken, std::uint32_t x1, std::uint32_t x) {
  std::uint64_t top = bitsTaken - 32;
  auto pad = static_cast<std::uint32_t>(6 - top) & 7;  // zeros after the final 1
  std::uint32_t tail = x1 <= 0x40000000u ? 0x40000000u : 0xC0000000u;
  std::uint32_t below = 30 - pad;                        // bits of x after the stream
  if ((x >> below) != (tail >> below)) return 0;
  return (top + 2 + pad) / 8;
}

// What a decoder knows once the end rule has stopped it: the decision of the stop with the
// interval it left, the state after its shifts, and how much was read.
struct EndView {
  std::uint32_t x1Decided, x2Decided, y;  // the decision of the stop, before its shifts
  std::uint32_t x1, x;                    // after its shifts
  std::uint64_t bitsTaken;                // stream bits shifted into x, the first 32 included
  std::uint64_t fileBytes;                // bytes of the stream's file
};

// The verdict of a decompression that the end rule stopped: successful when the file is what
// flush() writes after the bytes decoded, followed by no more than the zero bytes that the end
// check takes for reads past the end, whose count goes to trailing. After a bad input the two
// marker bytes of value 5 go to the output.
template <class Sink>
RunStatus giveVerdict(std::int32_t endState, unsigned c0, const EndView& v, Sink& out,
                      std::uint64_t* trailing) {
  if (endState == CleanEnd && c0 <= 3 && closingDecision(v.x1Decided, v.x2Decided, v.y)) {
    std::uint64_t length = tailLength(v.bitsTaken, v.x1, v.x);
    if (length > 0 && length <= v.fileBytes) {
      if (trailing != nullptr) *trailing = v.fileBytes - length;
      return RunSuccessful;
    }
  }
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
  std::uint64_t loaded = 0;   // bytes of the file taken into the bit buffer
  std::uint32_t pastEnd = 0;  // zero bytes past the end whose first bit has been taken
  // The last decision decoded on a path with the end check, for the verdict: the bit and the
  // interval it left before its shifts (noteDecision), x1, x and the bits loaded but not taken
  // after them (noteShifts), so that the loops keep nothing for the verdict in their registers.
  std::uint32_t lastX1 = 0, lastX2 = 0, lastY = 0;
  std::uint32_t shiftedX1 = 0, shiftedX = 0, shiftedHeld = 0;
};

// Kept by every decision that may take in bits past the end, before and after its shifts: the
// end rule can stop the loop only on such a decision.
inline void noteDecision(StreamEnd& end, std::uint32_t x1, std::uint32_t x2, std::uint32_t y) {
  end.lastX1 = x1;
  end.lastX2 = x2;
  end.lastY = y;
}
inline void noteShifts(StreamEnd& end, std::uint32_t x1, std::uint32_t x, std::uint32_t held) {
  end.shiftedX1 = x1;
  end.shiftedX = x;
  end.shiftedHeld = held;
}

// Stream bits shifted in so far, past the end included, with `held` bits loaded but not yet
// taken.
inline std::uint64_t bitsTaken(const StreamEnd& end, std::uint32_t held) {
  return 8 * end.loaded - held + 8 * std::uint64_t{end.pastEnd} - end.pastEndBits;
}

// The verdict's view of a decoder over StreamEnd after the decision on which it stopped.
inline EndView endView(const StreamEnd& end) {
  return {end.lastX1,    end.lastX2, end.lastY, end.shiftedX1, end.shiftedX,
          bitsTaken(end, end.shiftedHeld), end.loaded};
}

// Bytes whose first bit has been taken, reads past the end included: the bytes loaded less
// those still whole in the buffer, and the zero bytes past the end.
inline std::uint32_t fetchedBytes(const StreamEnd& end, std::uint32_t avail) {
  return static_cast<std::uint32_t>(end.loaded - avail / 8 + end.pastEnd);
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
