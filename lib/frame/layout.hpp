#pragma once
// The bytes of a quern frame: its header, the chunks that carry each block's stream, the end of
// a block and the end of the frame. All numbers are little-endian.
//
//   frame  = header, block, block..., frame end
//   header = magic (4), version (1), format number (1), option (1), flags (1), block size (8),
//            header check (4)
//   block  = chunk..., block end
//   chunk  = size (4, 1 to kChunkMax), that many bytes of the format's stream
//   block end = 0 (4), original bytes of the block (8), XXH3-64 of the block's stream (8)
//   frame end = kEndMarker (4), block count (4), original bytes of the frame (8),
//               XXH3-64 of the frame's original data (8), end check (4)
//
// A check is the low 32 bits of XXH3-64 of the bytes before it in its record. The writer cuts
// a stream into chunks of kChunkBytes, the last one shorter, so that a frame can go to a pipe
// as it is made; a reader takes any size up to kChunkMax.

#include <cstddef>
#include <cstdint>

#include "core/codec.hpp"

namespace frame {

inline constexpr std::uint8_t kMagic[4] = {0x9e, 'Q', 'R', 'N'};
inline constexpr unsigned kVersion = 1;
inline constexpr std::size_t kHeaderBytes = 20;
inline constexpr std::size_t kBlockEndBytes = 20;  // with its 0 word
inline constexpr std::size_t kFrameEndBytes = 28;  // with its marker
inline constexpr std::uint32_t kChunkBytes = std::uint32_t{1} << 20;
inline constexpr std::uint32_t kChunkMax = std::uint32_t{1} << 24;
inline constexpr std::uint32_t kEndMarker = 0xffffffff;
// The largest block of a format that stores its input's length in 31 bits.
inline constexpr std::uint64_t kLengthHeaderBlock = 0x7fffffff;

// The numbers of the formats in a header, 1 to 15; fixed for all versions of the frame.
inline constexpr const char* kFormatNumbers[] = {
    "tarvel", "tarvena", "tarvenu", "drunel",  "drunok",   "melskor", "melskorin", "melsdra",
    "druna",  "drunis",  "borvin",  "melstane", "melsvio", "melsgar", "ondrel",
};
// The format of a frame when none is asked for (see quern(1) for why).
inline constexpr const char kDefaultFormat[] = "melsgar";
inline constexpr unsigned kFormatNumberCount = sizeof kFormatNumbers / sizeof kFormatNumbers[0];

// The number of a format, 0 if it has none; the format of a number, nullptr if there is none.
unsigned formatNumber(const core::Format& format);
const core::Format* formatOfNumber(unsigned number);

struct Header {
  const core::Format* format = nullptr;
  unsigned option = 0;
  std::uint64_t blockSize = 0;  // original bytes per block but the last; 0: the data is one block
};

// What is wrong with a header, or nullptr when it is sound. The magic number is checked apart.
const char* headerProblem(const std::uint8_t* bytes);

void encodeHeader(const Header& header, std::uint8_t* bytes);
// Reads a header that headerProblem passed.
Header decodeHeader(const std::uint8_t* bytes);

struct BlockEnd {
  std::uint64_t original = 0;
  std::uint64_t streamChecksum = 0;
};
void encodeBlockEnd(const BlockEnd& end, std::uint8_t* bytes);
BlockEnd decodeBlockEnd(const std::uint8_t* bytes);

struct FrameEnd {
  std::uint32_t blocks = 0;
  std::uint64_t original = 0;
  std::uint64_t checksum = 0;
};
void encodeFrameEnd(const FrameEnd& end, std::uint8_t* bytes);
// False when the end check does not match.
bool decodeFrameEnd(const std::uint8_t* bytes, FrameEnd& end);

// Little-endian fields.
inline void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void put64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get32(const std::uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t get64(const std::uint8_t* p) {
  return get32(p) | static_cast<std::uint64_t>(get32(p + 4)) << 32;
}

}  // namespace frame
