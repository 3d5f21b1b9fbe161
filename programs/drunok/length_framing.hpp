#pragma once
// What drunok and drunel share around their models: the 32-bit length header, the 1 MiB block
// buffer and the coder under the settle-all rule.

#include <cstddef>
#include <cstdint>

#include "core/byte_coder.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/tables.hpp"

namespace drunok {

inline constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

inline std::uint8_t* blockBuffer() {
  return core::zeroTable<std::uint8_t>(kBlockBytes, "block buffer");
}

inline void writeLength(core::OutputFile& out, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) out.put(static_cast<std::uint8_t>(length >> (8 * i)));
}

// Reads the n header bytes of a compressed file; a shorter file is not one of ours.
inline void readHeader(core::InputFile& in, std::uint8_t* header, int n) {
  for (int i = 0; i < n; ++i) {
    int c = in.get();
    if (c < 0)
      core::fail(
          "%s is not a compressed file: it is %d bytes long, shorter than its %d-byte header",
          in.name(), i, n);
    header[i] = static_cast<std::uint8_t>(c);
  }
}

// The stored length; the format's field is signed, so a value of 2^31 or more is damage.
inline std::uint32_t lengthFromHeader(const core::InputFile& in, const std::uint8_t* header) {
  std::uint32_t length =
      header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (length > 0x7fffffff)
    core::fail("%s is damaged: its header gives a negative length (%d bytes)", in.name(),
               static_cast<std::int32_t>(length));
  return length;
}

using Encoder = core::ByteCoder<core::ShiftRule::SettleAll>;
// The decoder stops the run when it reads further past the end of its input than any valid
// stream can make it, so a header promising more bytes than the stream holds fails quickly.
using Decoder = core::ByteCoder<core::ShiftRule::SettleAll>;

}  // namespace drunok
