#pragma once
// The quern frame around a format's stream (layout in frame/layout.hpp): compressing into
// frames, decompressing and checking them, and reading them without decoding. Failures unwind
// as core::Failure, with messages that begin with the name of the file concerned.

#include <cstdint>
#include <string>
#include <vector>

#include "core/codec.hpp"
#include "frame/layout.hpp"

namespace frame {

class Pool;

// The largest block that is held in memory to be compressed or decoded beside others. A frame
// of larger blocks, or of one block of any size, is made and read as one stream on one thread.
inline constexpr std::uint64_t kMaxHeldBlock = std::uint64_t{1} << 30;

// Called as the run goes (for every piece of about 1 MiB read or written, and at the format's
// progress marks) with the bytes of the run's input taken so far; false cancels the run.
struct Progress {
  bool (*report)(void* ctx, std::uint64_t done) = nullptr;
  void* ctx = nullptr;
};

struct Options {
  unsigned option = 0;          // the format's option (drunok's memory option)
  // Original bytes per block but the last; 0 for one block. A format whose stream starts with
  // the input's length takes at most kLengthHeaderBlock bytes per block.
  std::uint64_t blockSize = 0;
  // Compressing with a block size: an input that fits in one block makes the frame that no
  // block size would make (block size field 0, or kLengthHeaderBlock for a format with a length
  // header), so that small inputs give the same bytes whatever block size is asked for.
  bool oneBlockWhenFits = false;
  // Blocks of 1 to kMaxHeldBlock bytes are compressed and decoded on the pool's workers, within
  // its memory budget; several calls may share one pool. Without one, a call with threads > 1
  // makes its own for the run. The bytes written are the same for any number of threads, and
  // the progress callback is always called on the calling thread.
  Pool* pool = nullptr;
  unsigned threads = 1;  // 0: as many as the processors this process may run on
  std::uint64_t maxOutput = 0;  // decompressing: Error::Limit past this many bytes; 0 for none
  // Decompressing an input that can be read twice (a file, memory): every frame is read and
  // checked before the first byte is decoded, and each block's decoding is bounded by its
  // recorded size.
  bool checkFirst = false;
  Progress progress;
  // Where damage was found in the input, for the C API's status; -1 when not known.
  std::int64_t* damageAt = nullptr;
};

struct Totals {
  std::uint64_t in = 0;   // bytes read
  std::uint64_t out = 0;  // bytes written (decompressing: decoded)
  std::uint32_t frames = 0;
};

// Compresses all that in gives into one frame of the format. length is what the input holds
// when it is known, -1 otherwise. A format that reads its input twice, or that needs the length
// when it is not known, gets each block held first (frame/held_input.hpp).
Totals compress(core::InputFile& in, std::int64_t length, core::OutputFile& out,
                const core::Format& format, const Options& options);

// Decompresses every frame of in into out, or only checks them when out is nullptr. A damaged,
// cut or extended frame, a checksum that does not match and an input that is no frame at all
// are Error::Damaged; what was written before stands and is the caller's to discard.
Totals decompress(core::InputFile& in, core::OutputFile* out, const Options& options);

struct BlockInfo {
  std::uint64_t original = 0;  // as recorded
  std::uint64_t stream = 0;    // bytes of the format's stream
};

// A frame as read without decoding.
struct FrameInfo {
  Header header;
  std::uint64_t offset = 0;      // where it starts in the input
  std::uint64_t frameBytes = 0;
  std::uint64_t original = 0;    // as recorded
  std::uint64_t checksum = 0;    // XXH3-64 of the original data, as recorded
  std::vector<BlockInfo> blocks;
  // The first check that failed (a stream checksum, the end check, a size that does not add
  // up), empty when every check that can be made without decoding holds.
  std::string problem;
};

// Reads every frame of in to its end (or only the first one), checking all but the data
// checksum. A frame that cannot be read to its end (cut, a chunk size out of range, no frame at
// all) is Error::Damaged.
std::vector<FrameInfo> scan(core::InputFile& in, const Options& options, bool firstOnly = false);

// The format's own stream, byte for byte what its program writes. An input that the format
// cannot take as it comes (a pipe, when the format needs the length first or reads twice) is
// held first; length is what the input holds when known, -1 otherwise.
void compressBare(core::InputFile& in, std::int64_t length, core::OutputFile& out,
                  const core::Format& format, unsigned option, Progress progress);

}  // namespace frame
