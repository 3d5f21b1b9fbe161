/*
 * Turns the fixed-size records of a frame into bytes and back, and maps formats to the numbers
 * stored for them. A header's bytes go through headerProblem before decodeHeader, which tests
 * nothing itself. The header and the frame end finish with a check over their own earlier bytes,
 * so it is computed after those are written; a block end has none.
 */
#include "frame/layout.hpp"

#include <cstring>

#include "frame/checksum.hpp"

namespace frame {

unsigned formatNumber(const core::Format& format) {
  for (unsigned i = 0; i < kFormatNumberCount; ++i)
    if (std::strcmp(kFormatNumbers[i], format.name) == 0) return i + 1;
  return 0;
}

const core::Format* formatOfNumber(unsigned number) {
  // Number 1 is entry 0 and 15 the last; 0 must stop here, or number - 1 would wrap.
  if (number < 1 || number > kFormatNumberCount) return nullptr;
  return core::findFormat(kFormatNumbers[number - 1]);
}

void encodeHeader(const Header& header, std::uint8_t* bytes) {
  std::memcpy(bytes, kMagic, 4);
  bytes[4] = kVersion;
  bytes[5] = static_cast<std::uint8_t>(formatNumber(*header.format));
  bytes[6] = static_cast<std::uint8_t>(header.option);
  bytes[7] = 0;
  put64(bytes + 8, header.blockSize);
  put32(bytes + 16, check32(bytes, 16));
}

const char* headerProblem(const std::uint8_t* bytes) {
  // The check first: a damaged version or format byte is damage, not a newer frame.
  if (get32(bytes + 16) != check32(bytes, 16)) return "its header check does not match";
  if (bytes[4] != kVersion) return "its frame version is not 1, the only one this quern reads";
  const core::Format* format = formatOfNumber(bytes[5]);
  if (format == nullptr) return "its header names no known format";
  // A format without an option accepts only 0 here.
  unsigned optionMax = format->hasOption ? format->optionMax : 0;
  if (bytes[6] > optionMax) return "its header gives an option out of the format's range";
  if (bytes[7] != 0) return "its header sets flags that frame version 1 does not have";
  return nullptr;
}

Header decodeHeader(const std::uint8_t* bytes) {
  return {formatOfNumber(bytes[5]), bytes[6], get64(bytes + 8)};
}

void encodeBlockEnd(const BlockEnd& end, std::uint8_t* bytes) {
  // Stands where a chunk's size would; those start at 1, so 0 ends the block.
  put32(bytes, 0);
  put64(bytes + 4, end.original);
  put64(bytes + 12, end.streamChecksum);
}

BlockEnd decodeBlockEnd(const std::uint8_t* bytes) { return {get64(bytes + 4), get64(bytes + 12)}; }

void encodeFrameEnd(const FrameEnd& end, std::uint8_t* bytes) {
  put32(bytes, kEndMarker);
  put32(bytes + 4, end.blocks);
  put64(bytes + 8, end.original);
  put64(bytes + 16, end.checksum);
  put32(bytes + 24, check32(bytes, 24));
}

bool decodeFrameEnd(const std::uint8_t* bytes, FrameEnd& end) {
  // Filled before the check is compared, so after false end holds unverified values.
  end = {get32(bytes + 4), get64(bytes + 8), get64(bytes + 16)};
  return get32(bytes + 24) == check32(bytes, 24);
}

}  // namespace frame
