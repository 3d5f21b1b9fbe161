#pragma once
// Blocks held in memory, each its own stream of the format, compressed and decoded on the
// workers of a pool (frame/pool.hpp) while the calling thread reads the input and writes the
// output in order.

#include <cstdint>
#include <memory>

#include "core/errors.hpp"
#include "frame/frame.hpp"
#include "frame/pool.hpp"

namespace frame {

[[noreturn]] inline void cancelled() { core::fail(core::Error::Cancelled, "cancelled by the progress callback"); }

// Bytes in memory that are not zeroed when obtained (the pages of a large buffer cost nothing
// until they are written), grown by doubling.
struct Buffer {
  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;

  void reserve(std::size_t n);
  void append(const std::uint8_t* p, std::size_t n);
  void clear() {
    data.reset();
    size = capacity = 0;
  }
  // A write hook that appends.
  static int hook(void* ctx, const std::uint8_t* buf, std::size_t n);
};

// The chunks of a block's stream as the frame holds them: pieces of kChunkBytes, the last one
// shorter, none for an empty stream.
void writeChunks(core::OutputFile& out, const std::uint8_t* stream, std::size_t n);

// The pool for a call: the options' own, or one made for the call in owned.
Pool& poolFor(const Options& options, std::unique_ptr<Pool>& owned);

// Compresses all that in gives into one frame of the format in blocks of `block` bytes (1 to
// kMaxHeldBlock), as frame::compress does.
Totals compressBlocks(core::InputFile& in, std::int64_t length, core::OutputFile& out, const core::Format& format,
                      const Options& options, std::uint64_t block, Pool& pool);

}  // namespace frame
