#pragma once
// What drunok and drunel share around their models: the 1 MiB block buffer and the coder under
// the settle-all rule.

#include <utility>
#include <cstddef>
#include <cstdint>

#include "coders/byte_coder.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/tables.hpp"

namespace drunok {

inline constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

inline core::Table<std::uint8_t> blockBuffer() {
  return core::zeroTable<std::uint8_t>(kBlockBytes, "block buffer");
}

using Encoder = core::ByteCoder<core::ShiftRule::SettleAll>;
// The decoder stops the run when it reads further past the end of its input than any valid
// stream can make it, so a header promising more bytes than the stream holds fails quickly.
using Decoder = core::ByteCoder<core::ShiftRule::SettleAll>;

}  // namespace drunok
