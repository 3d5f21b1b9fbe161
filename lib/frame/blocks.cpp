#include "frame/blocks.hpp"

#include <atomic>
#include <cstring>
#include <deque>
#include <new>

#include "frame/checksum.hpp"

namespace frame {

void Buffer::reserve(std::size_t n) {
  if (n <= capacity) return;
  std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[n]);
  if (!grown) core::fail(core::Error::Memory, "cannot obtain %zu bytes for a block", n);
  if (size > 0) std::memcpy(grown.get(), data.get(), size);
  data = std::move(grown);
  capacity = n;
}

void Buffer::append(const std::uint8_t* p, std::size_t n) {
  if (size + n > capacity) {
    std::size_t want = capacity == 0 ? std::size_t{1} << 16 : capacity;
    while (want < size + n) want *= 2;
    reserve(want);
  }
  std::memcpy(data.get() + size, p, n);
  size += n;
}

int Buffer::hook(void* ctx, const std::uint8_t* buf, std::size_t n) {
  static_cast<Buffer*>(ctx)->append(buf, n);
  return 0;
}

void writeChunks(core::OutputFile& out, const std::uint8_t* stream, std::size_t n) {
  while (n > 0) {
    std::size_t piece = n < kChunkBytes ? n : kChunkBytes;
    std::uint8_t size[4];
    put32(size, static_cast<std::uint32_t>(piece));
    out.write(size, 4);
    out.write(stream, piece);
    stream += piece;
    n -= piece;
  }
}

Pool& poolFor(const Options& options, std::unique_ptr<Pool>& owned) {
  if (options.pool != nullptr) return *options.pool;
  if (!owned) owned = std::make_unique<Pool>(options.threads > 0 ? options.threads : availableProcessors(), memoryBudget());
  return *owned;
}

namespace {

using u64 = std::uint64_t;

// A block on its way: read in by the calling thread, compressed on a worker, then written out
// by the calling thread in its turn.
struct PackedBlock {
  Buffer data;
  Buffer stream;
  u64 original = 0;
  u64 streamHash = 0;
  std::future<void> done;
  Held memory;
};

// The blocks in flight, in order. However the run ends, the workers let go of them first: those
// not yet begun are skipped.
struct InFlight {
  std::deque<PackedBlock> blocks;
  std::atomic<bool> abandoned{false};
  InFlight() = default;
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  ~InFlight() {
    abandoned = true;
    for (PackedBlock& b : blocks)
      if (b.done.valid()) b.done.wait();
  }
};

}  // namespace

Totals compressBlocks(core::InputFile& in, std::int64_t length, core::OutputFile& out, const core::Format& format,
                      const Options& options, u64 block, Pool& pool) {
  const u64 outStart = static_cast<u64>(out.position());
  const u64 tables = formatMemory(format, options.option);
  // Enough blocks in flight to keep every worker busy while the first one is written.
  const std::size_t window = pool.threads() + 1;
  const char* inName = in.name();
  const char* outName = out.name();
  StreamHash data;
  u64 taken = 0;
  std::uint32_t blocks = 0;
  bool headerWritten = false, single = false;
  InFlight flight;

  auto report = [&] {
    if (options.progress.report != nullptr && !options.progress.report(options.progress.ctx, taken)) cancelled();
  };
  // Writes the first block in flight once its stream is made; the header goes before it, once
  // it is known whether the data fit in one block.
  auto writeFirst = [&] {
    PackedBlock& b = flight.blocks.front();
    b.done.get();
    if (!headerWritten) {
      u64 field = block;
      if (single && options.oneBlockWhenFits) field = format.needsLength ? kLengthHeaderBlock : 0;
      std::uint8_t header[kHeaderBytes];
      encodeHeader({&format, options.option, field}, header);
      out.write(header, kHeaderBytes);
      headerWritten = true;
    }
    writeChunks(out, b.stream.data.get(), b.stream.size);
    std::uint8_t end[kBlockEndBytes];
    encodeBlockEnd({b.original, b.streamHash}, end);
    out.write(end, kBlockEndBytes);
    flight.blocks.pop_front();
    report();
  };

  int next = -1;  // the first byte of the next block, read to learn that there is one
  for (bool last = false; !last;) {
    u64 want = block;
    if (length >= 0) {
      u64 rest = static_cast<u64>(length) > taken ? static_cast<u64>(length) - taken : 0;
      if (rest < want) want = rest;
    }
    while (flight.blocks.size() >= window) writeFirst();
    // The block's data and its stream, and the tables that compress it.
    const u64 memory = tables + 2 * want;
    while (!pool.tryTake(memory)) {
      if (flight.blocks.empty()) {
        pool.take(memory);
        break;
      }
      writeFirst();
    }
    flight.blocks.emplace_back();
    PackedBlock& b = flight.blocks.back();
    b.memory = Held::adopt(pool, memory);

    Buffer& d = b.data;
    d.reserve(want > 0 ? static_cast<std::size_t>(want) : 1);
    if (next >= 0) d.data[d.size++] = static_cast<std::uint8_t>(next);
    while (d.size < block) {
      if (d.size == d.capacity) d.reserve(static_cast<std::size_t>(d.capacity * 2 < block ? d.capacity * 2 : block));
      std::size_t room = d.capacity - d.size;
      std::size_t got = in.read(d.data.get() + d.size, room);
      d.size += got;
      if (got < room) break;
    }
    next = d.size == block ? in.get() : -1;
    last = next < 0;
    data.add(d.data.get(), d.size);
    taken += d.size;
    b.original = d.size;
    single = ++blocks == 1 && last;
    report();

    PackedBlock* p = &b;
    const unsigned option = options.option;
    std::atomic<bool>* abandoned = &flight.abandoned;
    b.done = pool.run([p, &format, option, inName, outName, abandoned] {
      if (*abandoned) return;
      core::InputFile blockIn;
      blockIn.openMemory(p->data.data.get(), p->data.size, inName);
      core::OutputFile stream;
      stream.openHook({Buffer::hook, &p->stream}, outName);
      core::Run run;
      run.option = option;
      format.compress(blockIn, stream, run);
      stream.close();
      p->streamHash = xxh3(p->stream.data.get(), p->stream.size);
      p->data.clear();
    });
  }
  while (!flight.blocks.empty()) writeFirst();
  std::uint8_t end[kFrameEndBytes];
  encodeFrameEnd({blocks, taken, data.value()}, end);
  out.write(end, kFrameEndBytes);
  return {taken, static_cast<u64>(out.position()) - outStart, 1};
}

}  // namespace frame
