#include "frame/frame.hpp"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <optional>

#include "core/errors.hpp"
#include "frame/blocks.hpp"
#include "frame/checksum.hpp"
#include "frame/held_input.hpp"
#include "frame/pool.hpp"

namespace frame {

namespace {

using u64 = std::uint64_t;
using ull = unsigned long long;
constexpr u64 kUnlimited = ~u64{0};

void checkOption(const core::Format& format, unsigned option) {
  if (!format.hasOption && option != 0)
    core::fail(core::Error::Argument, "format %s takes no option", format.name);
  if (format.hasOption && (option < format.optionMin || option > format.optionMax))
    core::fail(core::Error::Argument, "option %u of format %s is not one of %u to %u", option, format.name,
               format.optionMin, format.optionMax);
}

ssize_t readInput(void* ctx, std::uint8_t* buf, std::size_t n) {
  return static_cast<ssize_t>(static_cast<core::InputFile*>(ctx)->read(buf, n));
}

// ---- Compressing ------------------------------------------------------------------------

// The bytes of the input that the format has taken so far: counted by the feed as it hands them
// over, or, while the format reads a held copy, the copy's position after the blocks before.
struct CompressProgress {
  Progress progress;
  const u64* fed = nullptr;
  const core::InputFile* held = nullptr;
  u64 heldBase = 0;

  void report() const {
    if (progress.report == nullptr) return;
    u64 done = held != nullptr ? heldBase + static_cast<u64>(held->position()) : *fed;
    if (!progress.report(progress.ctx, done)) cancelled();
  }
};

bool markCompress(void* ctx, u64, u64) {
  static_cast<const CompressProgress*>(ctx)->report();
  return true;
}

// The input as the blocks take it: hashed as it passes, cut at the end of each block, with one
// byte of look-ahead to learn whether another block follows.
struct Feed {
  core::InputFile* in;
  StreamHash* data;
  const CompressProgress* progress;
  u64 taken = 0;
  u64 blockLeft = kUnlimited;
  int pending = -1;
  bool reporting = true;

  std::size_t take(std::uint8_t* dst, std::size_t n) {
    if (n > blockLeft) n = static_cast<std::size_t>(blockLeft);
    if (n == 0) return 0;
    std::size_t got = 0;
    if (pending >= 0) {
      dst[got++] = static_cast<std::uint8_t>(pending);
      pending = -1;
    }
    got += in->read(dst + got, n - got);
    data->add(dst, got);
    taken += got;
    blockLeft -= got;
    if (reporting) progress->report();
    return got;
  }

  bool more() {
    if (pending < 0) pending = in->get();
    return pending >= 0;
  }

  static ssize_t hook(void* ctx, std::uint8_t* buf, std::size_t n) {
    return static_cast<ssize_t>(static_cast<Feed*>(ctx)->take(buf, n));
  }
};

// The format's stream of a block, written out as chunks as it comes.
struct ChunkWriter {
  core::OutputFile* out;
  const CompressProgress* progress;
  StreamHash hash;

  ChunkWriter(core::OutputFile* o, const CompressProgress* p) : out(o), progress(p) {}

  static int hook(void* ctx, const std::uint8_t* buf, std::size_t n) {
    auto* w = static_cast<ChunkWriter*>(ctx);
    writeChunks(*w->out, buf, n);
    w->hash.add(buf, n);
    w->progress->report();
    return 0;
  }
};

// ---- Reading frames ---------------------------------------------------------------------

struct ParallelDecoding;

struct FrameReader {
  core::InputFile& in;
  const Options& options;
  unsigned frame = 0;  // counted from 1, for messages
  ParallelDecoding* parallel = nullptr;  // the blocks of the frame being decoded on workers

  [[noreturn]] void fail(std::int64_t at, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Damage within the current frame.
  [[noreturn]] void damaged(const char* what) {
    fail(in.position(), "%s is damaged: frame %u: %s", in.name(), frame, what);
  }

  void need(std::uint8_t* dst, std::size_t n) {
    if (in.read(dst, n) < n)
      fail(in.position(), "%s is cut short: it ends inside frame %u", in.name(), frame);
  }

  std::uint32_t word() {
    std::uint8_t b[4];
    need(b, 4);
    return get32(b);
  }

  void report() const {
    if (options.progress.report != nullptr &&
        !options.progress.report(options.progress.ctx, static_cast<u64>(in.position())))
      cancelled();
  }
};

// A block's stream as its format reads it: the chunks joined, to the block's end.
struct ChunkReader {
  FrameReader* reader;
  std::uint32_t next;  // the block's first word, read before the block began
  bool haveNext = true;
  std::uint32_t left = 0;
  bool ended = false;
  u64 bytes = 0;
  StreamHash hash;

  ChunkReader(FrameReader* r, std::uint32_t first) : reader(r), next(first) {}

  std::size_t take(std::uint8_t* dst, std::size_t n) {
    while (!ended && left == 0) {
      std::uint32_t size = haveNext ? next : reader->word();
      haveNext = false;
      if (size == 0) {
        ended = true;
      } else if (size > kChunkMax) {
        char what[80];
        std::snprintf(what, sizeof what, "a chunk of %u bytes, more than the 16 MiB a chunk can hold", size);
        reader->damaged(what);
      } else {
        left = size;
      }
    }
    if (ended || n == 0) return 0;
    if (n > left) n = left;
    reader->need(dst, n);
    hash.add(dst, n);
    bytes += n;
    left -= static_cast<std::uint32_t>(n);
    reader->report();
    return n;
  }

  // Takes the whole stream into memory.
  void collect(Buffer& into) {
    for (;;) {
      if (into.capacity - into.size < kChunkBytes)
        into.reserve(into.capacity > kChunkBytes ? 2 * into.capacity : 2 * kChunkBytes);
      std::size_t got = take(into.data.get() + into.size, into.capacity - into.size);
      if (got == 0) return;
      into.size += got;
    }
  }

  // Takes the rest of the stream (a decoder need not read all of it; a scan reads none).
  void drain() {
    std::uint8_t buf[1 << 16];
    while (take(buf, sizeof buf) > 0) {
    }
  }

  static ssize_t hook(void* ctx, std::uint8_t* buf, std::size_t n) {
    return static_cast<ssize_t>(static_cast<ChunkReader*>(ctx)->take(buf, n));
  }
};

// A block's decoded bytes on their way out: hashed, counted and held to the recorded size.
struct DecodedWriter {
  FrameReader* reader;
  core::OutputFile* out;
  StreamHash* data;
  u64* total;
  unsigned block;
  u64 limit;
  u64 bytes = 0;

  static int hook(void* ctx, const std::uint8_t* buf, std::size_t n) {
    auto* w = static_cast<DecodedWriter*>(ctx);
    if (w->bytes + n > w->limit) {
      char what[120];
      std::snprintf(what, sizeof what, "block %u decodes to more than the %llu bytes it records", w->block,
                    static_cast<ull>(w->limit));
      w->reader->damaged(what);
    }
    u64 bound = w->reader->options.maxOutput;
    if (bound != 0 && *w->total + n > bound)
      core::fail(core::Error::Limit, "%s decodes to more than the bound of %llu bytes", w->reader->in.name(),
                 static_cast<ull>(bound));
    w->data->add(buf, n);
    if (w->out != nullptr) w->out->write(buf, n);
    w->bytes += n;
    *w->total += n;
    w->reader->report();
    return 0;
  }
};

// A block's stream held in memory and decoded on a worker into memory of its recorded size. The
// decoder sees the stream as it would through the chunks: past its end comes whatever the
// reading of the frame met there (the frame cut short, a chunk size out of range).
struct DecodingBlock {
  unsigned number = 0;
  Buffer stream;
  std::size_t given = 0;
  bool lengthKnown = false;  // the frame was checked first: the stream's length is known
  std::optional<core::Failure> end;  // what the reading of the frame met after the stream
  Buffer decoded;
  u64 original = 0;  // as its block end records
  u64 limit = 0;     // what it may decode to; past it only counted (or, checked first, refused)
  u64 count = 0;     // decoded bytes
  u64 bound = 0;     // the caller's bound on the output, 0 for none
  std::future<void> done;
  Held memory;
  char damage[sizeof core::Run::note + 120] = "";  // what its decoding found wrong

  static ssize_t give(void* ctx, std::uint8_t* buf, std::size_t n) {
    auto* b = static_cast<DecodingBlock*>(ctx);
    if (b->given == b->stream.size && b->end) throw *b->end;
    if (n > b->stream.size - b->given) n = b->stream.size - b->given;
    std::memcpy(buf, b->stream.data.get() + b->given, n);
    b->given += n;
    return static_cast<ssize_t>(n);
  }

  static int keep(void* ctx, const std::uint8_t* buf, std::size_t n) {
    auto* b = static_cast<DecodingBlock*>(ctx);
    if (b->count + n > b->limit && b->lengthKnown) {
      std::snprintf(b->damage, sizeof b->damage, "block %u decodes to more than the %llu bytes it records", b->number,
                    static_cast<ull>(b->limit));
      core::fail(core::Error::Damaged, "%s", b->damage);
    }
    if (b->bound != 0 && b->count + n > b->bound) core::fail(core::Error::Limit, "past the bound");
    if (b->count < b->limit) b->decoded.append(buf, n < b->limit - b->count ? n : b->limit - b->count);
    b->count += n;
    return 0;
  }

  void decode(const core::Format& format, unsigned option, const char* inName, const char* outName) {
    core::InputFile in;
    in.openHook({give, this}, lengthKnown ? static_cast<std::int64_t>(stream.size) : -1, inName);
    decoded.reserve(limit > 0 ? static_cast<std::size_t>(limit) : 1);
    core::OutputFile out;
    out.openHook({keep, this}, outName);
    core::Run run;
    run.option = option;
    core::RunStatus status;
    try {
      status = format.decompress(in, out, run);
      out.close();
    } catch (const core::Failure&) {
      if (damage[0] != '\0') return;
      throw;
    }
    if (status == core::RunBadInput)
      std::snprintf(damage, sizeof damage, "the %s stream of block %u is damaged%s%s", format.name, number,
                    run.note[0] != '\0' ? ": " : "", run.note);
    stream.clear();
  }
};

// The blocks of one frame decoded on a pool's workers while the calling thread reads the next
// ones; each is checked, hashed and written out in order, so that the first damage in the
// frame is the one reported.
struct ParallelDecoding {
  FrameReader& reader;
  Pool& pool;
  const core::Format& format;
  unsigned option;
  u64 blockSize;
  core::OutputFile* out;
  StreamHash& data;
  Totals& totals;
  const u64 memory;          // of a block in flight: its stream, its data, the decoder's tables
  const std::size_t window;  // blocks in flight at most
  std::deque<DecodingBlock> blocks;
  std::atomic<bool> abandoned{false};
  bool failed = false;  // a block's own failure is being raised
  // The last block's checks have come past the size of what it decodes to, which a block
  // decoded in turn has checked by then.
  bool sizeChecked = false;

  ParallelDecoding(FrameReader& r, Pool& p, const Header& header, core::OutputFile* o, StreamHash& d, Totals& t)
      : reader(r), pool(p), format(*header.format), option(header.option), blockSize(header.blockSize), out(o),
        data(d), totals(t), memory(formatMemory(format, option) + 2 * blockSize), window(p.threads() + 1) {}
  ParallelDecoding(const ParallelDecoding&) = delete;
  ParallelDecoding& operator=(const ParallelDecoding&) = delete;
  ~ParallelDecoding() {
    abandoned = true;
    for (DecodingBlock& b : blocks)
      if (b.done.valid()) b.done.wait();
  }

  // Room for the next block: earlier ones are finished while the window is full or the pool's
  // memory is taken.
  DecodingBlock& begin(unsigned number) {
    while (blocks.size() >= window) finishFirst(nullptr);
    while (!pool.tryTake(memory)) {
      if (blocks.empty()) {
        pool.take(memory);
        break;
      }
      finishFirst(nullptr);
    }
    blocks.emplace_back();
    sizeChecked = false;
    DecodingBlock& b = blocks.back();
    b.memory = Held::adopt(pool, memory);
    b.number = number;
    return b;
  }

  // Reads the block's stream, and its block end into endBytes. What the reading meets is kept
  // for the decoder to meet in its turn, as it would through the chunks; false then.
  bool read(DecodingBlock& b, ChunkReader& chunks, std::uint8_t* endBytes, bool lengthKnown) {
    b.lengthKnown = lengthKnown;
    try {
      chunks.collect(b.stream);
      reader.need(endBytes + 4, kBlockEndBytes - 4);
      return true;
    } catch (const core::Failure& f) {
      if (failed || f.code != core::Error::Damaged) throw;
      b.end = f;
      return false;
    }
  }

  void start(DecodingBlock& b, u64 original) {
    b.original = original;
    b.limit = original < blockSize ? original : blockSize;
    b.bound = reader.options.maxOutput;
    DecodingBlock* p = &b;
    const core::Format* f = &format;
    const unsigned o = option;
    const char* inName = reader.in.name();
    const char* outName = out != nullptr ? out->name() : "the decoded data";
    std::atomic<bool>* gone = &abandoned;
    b.done = pool.run([p, f, o, inName, outName, gone] {
      if (!*gone) p->decode(*f, o, inName, outName);
    });
  }

  // Checks and writes the first block; problem, found in the frame after that block was read,
  // is reported after what its decoding found.
  void finishFirst(const char* problem) {
    failed = true;
    DecodingBlock& b = blocks.front();
    try {
      b.done.get();
    } catch (const core::Failure& f) {
      if (f.code != core::Error::Limit) throw;
    }
    if (b.damage[0] != '\0') reader.damaged(b.damage);
    if (b.end) throw *b.end;
    if (problem != nullptr && !sizeChecked) reader.damaged(problem);
    const u64 bound = reader.options.maxOutput;
    if (bound != 0 && totals.out + b.count > bound)
      core::fail(core::Error::Limit, "%s decodes to more than the bound of %llu bytes", reader.in.name(),
                 static_cast<ull>(bound));
    if (b.count != b.original) {
      char what[120];
      std::snprintf(what, sizeof what, "block %u decodes to %llu bytes, not the %llu it records", b.number,
                    static_cast<ull>(b.count), static_cast<ull>(b.original));
      reader.damaged(what);
    }
    if (problem != nullptr) reader.damaged(problem);
    data.add(b.decoded.data.get(), b.decoded.size);
    if (out != nullptr) out->write(b.decoded.data.get(), b.decoded.size);
    totals.out += b.decoded.size;
    blocks.pop_front();
    failed = false;
    reader.report();
  }

  // Finishes every block; problem goes with the last one.
  void finishAll(const char* problem) {
    while (!blocks.empty()) finishFirst(blocks.size() == 1 ? problem : nullptr);
  }

  // After a failure of the reading: the blocks before it, which the reading came past, are
  // finished first, so that their damage is reported before it.
  void finishStarted() {
    if (failed) return;
    while (!blocks.empty() && blocks.front().done.valid()) finishFirst(nullptr);
  }
};

// Damage found in the input: the blocks before it that are being decoded are finished first,
// so that what they hold wrong is reported before it, as when they are decoded in turn.
void FrameReader::fail(std::int64_t at, const char* format, ...) {
  if (parallel != nullptr) parallel->finishStarted();
  if (options.damageAt != nullptr) *options.damageAt = at;
  char message[400];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  core::fail(core::Error::Damaged, "%s", message);
}

// Reads the frames of in to the end of the input. Decoding, the blocks are decoded into out (or
// only checked) and the first check that fails ends the run; scanning, the blocks' streams are
// only hashed and a failed check is kept in the frame's problem. expected holds what a scan of
// the same input found, to bound each block's decoding.
std::vector<FrameInfo> readFrames(core::InputFile& in, core::OutputFile* out, const Options& options,
                                  bool decode, const std::vector<FrameInfo>* expected, Totals& totals,
                                  bool firstOnly = false) {
  FrameReader reader{in, options};
  std::unique_ptr<Pool> ownedPool;
  std::vector<FrameInfo> frames;
  const u64 start = static_cast<u64>(in.position());
  for (;;) {
    const u64 at = static_cast<u64>(in.position());
    std::uint8_t head[kHeaderBytes];
    std::size_t got = in.read(head, 4);
    if (got == 0 && !frames.empty()) break;
    if (got == 0) reader.fail(0, "%s is empty: it holds no frame", in.name());
    if (got < 4 || std::memcmp(head, kMagic, 4) != 0) {
      if (frames.empty())
        reader.fail(0, "%s is not a quern frame: it does not begin with the frame's magic number", in.name());
      reader.fail(static_cast<std::int64_t>(at), "%s has data after its last frame that is not a frame (from byte %llu on)",
                  in.name(), static_cast<ull>(at));
    }
    reader.frame = static_cast<unsigned>(frames.size() + 1);
    reader.need(head + 4, kHeaderBytes - 4);
    if (const char* problem = headerProblem(head)) reader.damaged(problem);
    FrameInfo info;
    info.header = decodeHeader(head);
    info.offset = at;
    const FrameInfo* known =
        expected != nullptr && frames.size() < expected->size() ? &(*expected)[frames.size()] : nullptr;
    char problem[160] = "";
    StreamHash data;
    // Blocks small enough to hold are decoded on a pool's workers, when there is one to have.
    const u64 size = info.header.blockSize;
    std::optional<ParallelDecoding> parallel;
    if (decode && size >= 1 && size <= kMaxHeldBlock && (options.pool != nullptr || options.threads != 1))
      parallel.emplace(reader, poolFor(options, ownedPool), info.header, out, data, totals);
    // Decoding stops at the first failed check; a scan notes it and reads on.
    auto check = [&](bool holds, const char* format, auto... values) {
      if (holds || problem[0] != '\0') return;
      std::snprintf(problem, sizeof problem, format, values...);
      if (!decode) return;
      if (parallel) parallel->finishAll(problem);
      reader.damaged(problem);
    };
    u64 original = 0;
    reader.parallel = parallel ? &*parallel : nullptr;
    std::uint32_t word = reader.word();
    if (word == kEndMarker) reader.damaged("it holds no block");
    for (unsigned block = 1;; ++block) {
      ChunkReader chunks(&reader, word);
      u64 decoded = 0;
      DecodingBlock* held = nullptr;
      std::uint8_t endBytes[kBlockEndBytes] = {};
      bool endRead = false;
      if (parallel) {
        held = &parallel->begin(block);
        if (!parallel->read(*held, chunks, endBytes, known != nullptr)) {
          // The reading met damage: the blocks before this one come first, then its decoding.
          parallel->start(*held, kUnlimited);
          parallel->finishAll(nullptr);
        }
        endRead = true;
      } else if (decode) {
        auto decodeBlock = [&] {
          const BlockInfo* knownBlock =
              known != nullptr && block <= known->blocks.size() ? &known->blocks[block - 1] : nullptr;
          core::InputFile stream;
          stream.openHook({ChunkReader::hook, &chunks},
                          knownBlock != nullptr ? static_cast<std::int64_t>(knownBlock->stream) : -1, in.name());
          DecodedWriter writer{&reader, out, &data, &totals.out, block,
                               knownBlock != nullptr ? knownBlock->original : kUnlimited};
          core::OutputFile decodedOut;
          decodedOut.openHook({DecodedWriter::hook, &writer}, out != nullptr ? out->name() : "the decoded data");
          const core::ProgressHooks hooks{nullptr, [](void* ctx, u64, u64) {
                                            static_cast<const FrameReader*>(ctx)->report();
                                            return true;
                                          },
                                          &reader};
          core::Run run;
          run.option = info.header.option;
          run.progress = &hooks;
          core::RunStatus status = info.header.format->decompress(stream, decodedOut, run);
          decodedOut.close();
          decoded = writer.bytes;
          if (status == core::RunBadInput) {
            char what[sizeof run.note + 80];
            std::snprintf(what, sizeof what, "the %s stream of block %u is damaged%s%s", info.header.format->name,
                          block, run.note[0] != '\0' ? ": " : "", run.note);
            reader.damaged(what);
          }
        };
        // One stream on the calling thread: as one of the pool's workers when there is a pool.
        if (options.pool == nullptr) {
          decodeBlock();
        } else {
          Held memory(*options.pool, formatMemory(*info.header.format, info.header.option));
          options.pool->runHere(decodeBlock);
        }
      }
      if (!endRead) {
        chunks.drain();
        reader.need(endBytes + 4, kBlockEndBytes - 4);
      }
      BlockEnd end = decodeBlockEnd(endBytes);
      if (held != nullptr) parallel->start(*held, end.original);
      check(end.streamChecksum == chunks.hash.value(), "the checksum of block %u does not match its stream", block);
      check(!decode || parallel || decoded == end.original, "block %u decodes to %llu bytes, not the %llu it records",
            block, static_cast<ull>(decoded), static_cast<ull>(end.original));
      if (parallel) parallel->sizeChecked = true;
      info.blocks.push_back({end.original, chunks.bytes});
      original += end.original;
      word = reader.word();
      const bool last = word == kEndMarker;
      check(size != 0 || last, "it records one block but holds more");
      // Every block but the last is full; the last is not empty unless it is the only one.
      check(size == 0 || (last ? end.original <= size && (end.original > 0 || block == 1) : end.original == size),
            "block %u holds %llu bytes, against a block size of %llu", block, static_cast<ull>(end.original),
            static_cast<ull>(size));
      if (last) break;
    }
    if (parallel) parallel->finishAll(nullptr);
    std::uint8_t endBytes[kFrameEndBytes];
    put32(endBytes, kEndMarker);
    reader.need(endBytes + 4, kFrameEndBytes - 4);
    FrameEnd end;
    check(decodeFrameEnd(endBytes, end), "its end check does not match");
    check(end.blocks == info.blocks.size(), "it records %u blocks but holds %zu", end.blocks, info.blocks.size());
    check(end.original == original, "it records %llu bytes of data, its blocks %llu", static_cast<ull>(end.original),
          static_cast<ull>(original));
    check(!decode || end.checksum == data.value(), "the decoded data do not match their checksum (XXH3-64)");
    reader.parallel = nullptr;
    info.original = end.original;
    info.checksum = end.checksum;
    info.frameBytes = static_cast<u64>(in.position()) - at;
    info.problem = problem;
    frames.push_back(std::move(info));
    if (firstOnly) break;
  }
  totals.in = static_cast<u64>(in.position()) - start;
  totals.frames = static_cast<std::uint32_t>(frames.size());
  return frames;
}

// A frame made as one stream, read from in as the format takes it: blocks too large to hold.
Totals compressStream(core::InputFile& in, std::int64_t length, core::OutputFile& out, const core::Format& format,
                      const Options& options, u64 block) {
  const u64 outStart = static_cast<u64>(out.position());
  std::uint8_t header[kHeaderBytes];
  encodeHeader({&format, options.option, block}, header);
  out.write(header, kHeaderBytes);

  StreamHash data;
  CompressProgress progress{options.progress};
  Feed feed{&in, &data, &progress};
  progress.fed = &feed.taken;
  std::uint32_t blocks = 0;
  for (;;) {
    const u64 start = feed.taken;
    feed.blockLeft = block == 0 ? kUnlimited : block;
    // What this block will hold, when the input's length says it.
    std::int64_t known = -1;
    if (length >= 0 && static_cast<u64>(length) >= start) {
      u64 rest = static_cast<u64>(length) - start;
      known = static_cast<std::int64_t>(rest < feed.blockLeft ? rest : feed.blockLeft);
    }
    const bool hold = format.readsTwice || (format.needsLength && known < 0);
    core::InputFile blockIn;
    HeldInput held;
    if (hold) {
      feed.reporting = false;
      held.take({Feed::hook, &feed}, feed.blockLeft, in.name());
      feed.reporting = true;
      held.open(blockIn, in.name());
      progress.held = &blockIn;
      progress.heldBase = start;
    } else {
      // A stored length must describe every byte the block takes: the feed stops there.
      if (format.needsLength) feed.blockLeft = static_cast<u64>(known);
      blockIn.openHook({Feed::hook, &feed}, known, in.name());
    }
    ChunkWriter chunks(&out, &progress);
    core::OutputFile stream;
    stream.openHook({ChunkWriter::hook, &chunks}, out.name());
    const core::ProgressHooks hooks{nullptr, markCompress, &progress};
    core::Run run;
    run.option = options.option;
    run.progress = &hooks;
    format.compress(blockIn, stream, run);
    stream.close();
    progress.held = nullptr;
    const u64 taken = feed.taken - start;
    const bool full = block != 0 && taken == block;
    if (format.needsLength && !hold && !full && feed.more())
      core::fail(core::Error::Read, "%s grew while it was compressed", in.name());
    std::uint8_t end[kBlockEndBytes];
    encodeBlockEnd({taken, chunks.hash.value()}, end);
    out.write(end, kBlockEndBytes);
    ++blocks;
    if (!full) break;
    feed.blockLeft = kUnlimited;
    if (!feed.more()) break;
  }
  std::uint8_t end[kFrameEndBytes];
  encodeFrameEnd({blocks, feed.taken, data.value()}, end);
  out.write(end, kFrameEndBytes);
  return {feed.taken, static_cast<u64>(out.position()) - outStart, 1};
}

}  // namespace

Totals compress(core::InputFile& in, std::int64_t length, core::OutputFile& out, const core::Format& format,
                const Options& options) {
  checkOption(format, options.option);
  u64 block = options.blockSize;
  if (format.needsLength && (block == 0 || block > kLengthHeaderBlock)) block = kLengthHeaderBlock;
  std::unique_ptr<Pool> owned;
  if (block >= 1 && block <= kMaxHeldBlock)
    return compressBlocks(in, length, out, format, options, block, poolFor(options, owned));
  // One stream: on the calling thread, as one of the pool's workers when there is a pool.
  Totals totals;
  if (options.pool == nullptr) return compressStream(in, length, out, format, options, block);
  Held memory(*options.pool, formatMemory(format, options.option) + kHeldInMemory);
  options.pool->runHere([&] { totals = compressStream(in, length, out, format, options, block); });
  return totals;
}

Totals decompress(core::InputFile& in, core::OutputFile* out, const Options& options) {
  Totals totals;
  std::vector<FrameInfo> expected;
  const bool first = options.checkFirst && in.position() == 0 && in.canRewind();
  if (first) {
    // The progress is that of the decoding; the checks before it read at the disk's speed.
    Options checking = options;
    checking.progress = {};
    expected = readFrames(in, nullptr, checking, false, nullptr, totals);
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (expected[i].problem.empty()) continue;
      if (options.damageAt != nullptr) *options.damageAt = static_cast<std::int64_t>(expected[i].offset);
      core::fail(core::Error::Damaged, "%s is damaged: frame %zu: %s", in.name(), i + 1, expected[i].problem.c_str());
    }
    in.rewind();
    totals = {};
  }
  readFrames(in, out, options, true, first ? &expected : nullptr, totals);
  return totals;
}

std::vector<FrameInfo> scan(core::InputFile& in, const Options& options, bool firstOnly) {
  Totals totals;
  return readFrames(in, nullptr, options, false, nullptr, totals, firstOnly);
}

void compressBare(core::InputFile& in, std::int64_t length, core::OutputFile& out, const core::Format& format,
                  unsigned option, Progress progress) {
  checkOption(format, option);
  core::InputFile copy;
  HeldInput held;
  core::InputFile* source = &in;
  if (length < 0 && (format.needsLength || format.readsTwice)) {
    // One byte more than a length header holds tells an input that is too long.
    held.take({readInput, &in}, format.needsLength ? kLengthHeaderBlock + 1 : kUnlimited, in.name());
    if (format.needsLength && held.size() > kLengthHeaderBlock)
      core::fail(core::Error::Argument, "%s is more than %llu bytes long; this format holds at most %llu bytes",
                 in.name(), static_cast<ull>(kLengthHeaderBlock), static_cast<ull>(kLengthHeaderBlock));
    held.open(copy, in.name());
    source = &copy;
  }
  struct Marks {
    Progress progress;
    const core::InputFile* in;
  } marks{progress, source};
  const core::ProgressHooks hooks{nullptr,
                                  [](void* ctx, u64, u64) {
                                    auto* m = static_cast<const Marks*>(ctx);
                                    return m->progress.report == nullptr ||
                                           m->progress.report(m->progress.ctx, static_cast<u64>(m->in->position()));
                                  },
                                  &marks};
  core::Run run;
  run.option = option;
  run.progress = &hooks;
  format.compress(*source, out, run);
}

}  // namespace frame
