// The quern frame in the library: its bytes against the documented layout (read here by a small
// reader of its own), round trips of every format, blocks, held inputs, and damaged, cut and
// extended frames. The command is tested in tests/quern_test.cpp.

#include <gtest/gtest.h>
#include <xxhash.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "frame/frame.hpp"
#include "frame/held_input.hpp"
#include "frame/pool.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

// The documented format numbers: 1 tarvel ... 15 ondrel.
const char* const kNumbered[] = {"tarvel", "tarvena", "tarvenu", "drunel",  "drunok",   "melskor", "melskorin", "melsdra",
                                 "druna",  "drunis",  "borvin",  "melstane", "melsvio", "melsgar", "ondrel"};

// Reads four bytes, lowest first: 30 75 00 00 gives 0x7530, which is 30000. The top byte is
// widened to unsigned before its shift, because as an int a value of 0x80 or more would run into
// the sign bit. There is no bounds check, so callers make sure that at + 4 bytes exist.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t le64(const Bytes& b, std::size_t at) { return le32(b, at) | static_cast<std::uint64_t>(le32(b, at + 4)) << 32; }
// Overwrites four bytes in place, so the frame keeps its length and the offsets found by parse
// stay valid.
void setLe32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void setLe64(Bytes& b, std::size_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The short checks of the header and the frame end are the low 32 bits of the XXH3-64 of the bytes
// they cover.
std::uint32_t check32(const Bytes& b, std::size_t at, std::size_t n) {
  return static_cast<std::uint32_t>(XXH3_64bits(b.data() + at, n));
}

// ---- A reader of the layout as quern(1) gives it --------------------------------------

struct Block {
  // The chunk sizes in frame order; they add up to stream.size().
  std::vector<std::uint32_t> chunks;
  // The payloads of the chunks joined together, without the size words between them.
  Bytes stream;
  // Position of the first chunk's size word, not of its payload, so that a test can alter the size
  // itself.
  std::size_t firstChunkAt = 0;
  std::size_t endAt = 0;  // the block end's 0 word
  std::uint64_t original = 0;
  // The hash as the frame records it. parse does not compare it with the stream; the tests do.
  std::uint64_t streamHash = 0;
};

// ok stays false when parse gives up early, and the other fields then hold only what had been read
// by that point. It is also false when the whole layout was read but the end check is wrong.
struct Parsed {
  bool ok = false;
  std::vector<Block> blocks;
  std::size_t frameEndAt = 0;
  std::uint32_t blockCount = 0;
  std::uint64_t original = 0;
  std::uint64_t checksum = 0;
  std::size_t size = 0;
};

// Walks the frame with a single offset: the header, then blocks of chunks, then the frame end.
// Each read is preceded by a size test, so a short input returns with ok false instead of reading
// past the vector.
Parsed parse(const Bytes& f) {
  Parsed p;
  if (f.size() < 20 || std::memcmp(f.data(), "\x9eQRN", 4) != 0 || f[4] != 1) return p;
  // The header is 20 bytes: 16 that are covered, with the block size in the last 8 of them, and
  // then this check.
  if (le32(f, 16) != check32(f, 0, 16)) return p;
  std::size_t at = 20;
  for (;;) {
    Block b;
    b.firstChunkAt = at;
    for (;;) {
      if (at + 4 > f.size()) return p;
      std::uint32_t size = le32(f, at);
      // A size of 0 cannot be a chunk, so it serves as the first word of the block end. at stays
      // on that word, and the fields after it are read relative to it.
      if (size == 0) break;
      if (size > (1u << 24) || at + 4 + size > f.size()) return p;
      b.chunks.push_back(size);
      b.stream.insert(b.stream.end(), f.begin() + static_cast<long>(at + 4), f.begin() + static_cast<long>(at + 4 + size));
      at += 4 + size;
    }
    // The block end takes 20 bytes: the 0 word, the original size and the stream hash. The other 4
    // are the word after it, which is looked at below to tell whether another block follows.
    if (at + 24 > f.size()) return p;
    b.endAt = at;
    b.original = le64(f, at + 4);
    b.streamHash = le64(f, at + 12);
    at += 20;
    p.blocks.push_back(std::move(b));
    // 0xffffffff is far above the largest chunk size of 1 << 24, so the marker cannot be confused
    // with the first chunk of a next block. at is not advanced, because the marker belongs to the
    // frame end.
    if (le32(f, at) == 0xffffffff) break;
  }
  // The frame end is 28 bytes: marker 4, block count 4, data size 8, data checksum 8, and a check
  // of 4 over the 24 before it.
  if (at + 28 > f.size()) return p;
  p.frameEndAt = at;
  p.blockCount = le32(f, at + 4);
  p.original = le64(f, at + 8);
  p.checksum = le64(f, at + 16);
  p.ok = le32(f, at + 24) == check32(f, at, 24);
  // This is where the frame stops, not the length of the input. Bytes after the frame do not make
  // parse fail, so callers compare size with the length they expect.
  p.size = at + 28;
  return p;
}

// ---- Running the frame from memory ----------------------------------------------------

// A source that cannot be measured or read twice, like a pipe.
struct PipeLike {
  const Bytes* data;
  std::size_t pos = 0;
  static ssize_t read(void* ctx, std::uint8_t* buf, std::size_t n) {
    auto* p = static_cast<PipeLike*>(ctx);
    std::size_t take = std::min(n, p->data->size() - p->pos);
    // An empty vector may have a null data(), and memcpy must not be given a null pointer even for
    // zero bytes. Empty inputs do come through here, from the tests that frame {} from a pipe.
    if (take > 0) std::memcpy(buf, p->data->data() + p->pos, take);
    p->pos += take;
    return static_cast<ssize_t>(take);
  }
};

// Opens in on data: as memory of known length, or through source, like a pipe.
void openOn(core::InputFile& in, PipeLike& source, bool pipe, const char* name) {
  // source is needed in both modes, as the memory form takes its data pointer. The hook keeps the
  // address of source, so source must live as long as in is being read.
  if (pipe)
    in.openHook({PipeLike::read, &source}, -1, name);
  else
    in.openMemory(source.data->data(), source.data->size(), name);
}

int collect(void* ctx, const std::uint8_t* buf, std::size_t n) {
  static_cast<Bytes*>(ctx)->insert(static_cast<Bytes*>(ctx)->end(), buf, buf + n);
  return 0;
}

const core::Format& format(const char* name) {
  const core::Format* f = core::findFormat(name);
  EXPECT_NE(f, nullptr) << name;
  return *f;
}

// Runs a compression of data, read from memory of known length or from a pipe-like source,
// and gives what it wrote.
template <class Run>
Bytes written(const Bytes& data, bool pipe, Run run) {
  core::InputFile in;
  PipeLike source{&data};
  openOn(in, source, pipe, "input");
  Bytes out;
  core::OutputFile file;
  file.openHook({collect, &out}, "output");
  // The length goes along as -1 for a pipe, so the compression cannot rely on knowing the size
  // beforehand.
  run(in, pipe ? -1 : static_cast<std::int64_t>(data.size()), file);
  // Closing comes before the return so that bytes the file may still hold reach out through
  // collect.
  file.close();
  return out;
}

// The defaults give the plainest frame: no block size asked for, option 0, one thread. Tests use
// that as the reference for the other settings.
Bytes frameOf(const char* name, const Bytes& data, bool pipe = false, std::uint64_t blockSize = 0, unsigned option = 0,
              unsigned threads = 1, bool oneBlockWhenFits = false) {
  frame::Options options;
  options.blockSize = blockSize;
  options.option = option;
  options.threads = threads;
  options.oneBlockWhenFits = oneBlockWhenFits;
  return written(data, pipe, [&](core::InputFile& in, std::int64_t length, core::OutputFile& out) {
    frame::compress(in, length, out, format(name), options);
  });
}

// Compresses without a frame around the result. The layout tests compare this with the joined
// chunks of a block, to show that the frame adds nothing to the stream.
Bytes bareOf(const char* name, const Bytes& data, unsigned option = 0) {
  return written(data, false, [&](core::InputFile& in, std::int64_t length, core::OutputFile& out) {
    frame::compressBare(in, length, out, format(name), option, {});
  });
}

// code and message have meaning only when ok is false. data keeps whatever was written before a
// failure, and the damage test compares that part too.
struct Decoded {
  bool ok = false;
  core::Error code{};
  std::string message;
  Bytes data;
};

// Decodes frames from memory (checked before decoding) or from a pipe-like source (checked as
// they pass), with the blocks on that many threads or on the pool's.
Decoded decode(const Bytes& frames, bool pipe, unsigned threads = 1, frame::Pool* pool = nullptr) {
  Decoded d;
  core::InputFile in;
  PipeLike source{&frames};
  openOn(in, source, pipe, "packed");
  core::OutputFile out;
  out.openHook({collect, &d.data}, "restored");
  frame::Options options;
  options.checkFirst = true;
  // A limit of 64 MiB is far above the test data and keeps a damaged frame from filling memory
  // with output.
  options.maxOutput = std::uint64_t{64} << 20;
  options.threads = threads;
  options.pool = pool;
  try {
    frame::decompress(in, &out, options);
    out.close();
    // ok is set after close, so a failure while closing counts as a failed decode. Exceptions
    // other than core::Failure are not caught and fail the test that called.
    d.ok = true;
  } catch (const core::Failure& f) {
    d.code = f.code;
    d.message = f.message;
  }
  return d;
}


TEST(FrameLayout, AnEmptyInputInMelsgarIsTheDocumentedFrame) {
  // Passing the literal through fromHex and toHex gives both sides the same spelling, and a
  // mismatch prints as readable hex.
  EXPECT_EQ(toHex(frameOf("melsgar", {})),
            toHex(fromHex("9e 51 52 4e 01 0e 00 00 ff ff ff 7f 00 00 00 00"
                          "0b 08 b0 a7 05 00 00 00 00 00 00 00 20 00 00 00"
                          "00 00 00 00 00 00 00 00 00 cd 0d 19 7c 4e 73 7c"
                          "cb ff ff ff ff 01 00 00 00 00 00 00 00 00 00 00"
                          "00 c2 94 d3 38 05 80 06 2d 1f 01 3c cd")));
}

// Each format's frame carries exactly its bare stream, under the documented number, with the
// size and XXH3-64 of the data; from memory and from a pipe alike, and back.
TEST(FrameLayout, EveryFormatRoundTripsAndCarriesItsOwnStream) {
  const Bytes data = mixedTestData();
  for (unsigned i = 0; i < 15; ++i) {
    const char* name = kNumbered[i];
    SCOPED_TRACE(name);
    Bytes packed = frameOf(name, data);
    // The pipe run passes no length, so equal bytes mean that the output does not depend on
    // whether the size was known at the start.
    EXPECT_EQ(packed, frameOf(name, data, true)) << "a pipe gives other bytes";
    ASSERT_GE(packed.size(), 20u);
    EXPECT_EQ(packed[5], i + 1);
    const core::Format& f = format(name);
    const std::uint64_t blockSize = le64(packed, 8);
    // When no block size is asked for, formats that need the length record 0x7fffffff and the
    // others record 0.
    EXPECT_EQ(blockSize, f.needsLength ? 0x7fffffffu : 0u);
    Parsed p = parse(packed);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.size, packed.size());
    ASSERT_EQ(p.blocks.size(), 1u);
    EXPECT_EQ(p.blocks[0].stream, bareOf(name, data));
    // Two hashes with different subjects: this one covers the compressed stream of the block,
    // while p.checksum below covers the original data of the whole frame.
    EXPECT_EQ(p.blocks[0].streamHash, XXH3_64bits(p.blocks[0].stream.data(), p.blocks[0].stream.size()));
    EXPECT_EQ(p.blocks[0].original, data.size());
    EXPECT_EQ(p.blockCount, 1u);
    EXPECT_EQ(p.original, data.size());
    EXPECT_EQ(p.checksum, XXH3_64bits(data.data(), data.size()));
    for (bool pipe : {false, true}) {
      Decoded d = decode(packed, pipe);
      EXPECT_TRUE(d.ok) << d.message;
      EXPECT_TRUE(d.data == data) << (pipe ? "from a pipe" : "from memory");
    }
  }
}

TEST(FrameLayout, BlocksAreIndependentStreamsOfTheBlockSize) {
  const Bytes data = wordText(100000, 7);
  for (const char* name : {"tarvel", "drunel", "drunok", "melstane"}) {
    SCOPED_TRACE(name);
    Bytes packed = frameOf(name, data, false, 30000);
    EXPECT_EQ(packed, frameOf(name, data, true, 30000));
    EXPECT_EQ(le64(packed, 8), 30000u);
    Parsed p = parse(packed);
    ASSERT_TRUE(p.ok);
    // 100000 bytes in blocks of 30000 make three full blocks and a last one of 10000.
    ASSERT_EQ(p.blocks.size(), 4u);
    EXPECT_EQ(p.blockCount, 4u);
    for (std::size_t b = 0; b < 4; ++b) {
      std::size_t from = 30000 * b, to = std::min<std::size_t>(from + 30000, data.size());
      Bytes slice(data.begin() + static_cast<long>(from), data.begin() + static_cast<long>(to));
      EXPECT_EQ(p.blocks[b].original, slice.size());
      // Compressing the slice alone gives the same stream, so no state of the coder is carried
      // over from the block before.
      EXPECT_EQ(p.blocks[b].stream, bareOf(name, slice)) << "block " << b + 1;
    }
    Decoded d = decode(packed, true);
    EXPECT_TRUE(d.ok) << d.message;
    EXPECT_TRUE(d.data == data);
  }
  // A block size that divides the data: no empty block at the end.
  Parsed even = parse(frameOf("tarvel", wordText(60000, 7), true, 30000));
  // 60000 bytes fill two blocks exactly. From a pipe the end only shows after the second block is
  // full, which is where an empty third one could slip in.
  EXPECT_EQ(even.blocks.size(), 2u);
}

// Blocks compressed and decoded on threads: the same bytes for any thread count, from memory
// and from a pipe, and the data back from either.
TEST(FrameLayout, BlocksOnThreadsGiveTheSameBytes) {
  const Bytes data = wordText(100000, 12);
  for (const char* name : {"tarvel", "drunel", "drunok", "melsgar"}) {
    SCOPED_TRACE(name);
    const Bytes one = frameOf(name, data, false, 7000);
    // 14 blocks of 7000 bytes hold 98000, and a fifteenth takes the remaining 2000.
    ASSERT_EQ(parse(one).blocks.size(), 15u);
    for (unsigned threads : {2u, 5u, 0u}) {
      EXPECT_EQ(one, frameOf(name, data, false, 7000, 0, threads)) << threads << " threads";
      EXPECT_EQ(one, frameOf(name, data, true, 7000, 0, threads)) << threads << " threads, from a pipe";
    }
    for (unsigned threads : {1u, 4u}) {
      for (bool pipe : {false, true}) {
        Decoded d = decode(one, pipe, threads);
        EXPECT_TRUE(d.ok && d.data == data) << threads << " threads" << (pipe ? ", from a pipe: " : ": ") << d.message;
      }
    }
  }
}

// With oneBlockWhenFits, data that fit in a block make the frame of no block size at all, whatever
// the block size asked for; more data are cut at it.
TEST(FrameLayout, DataThatFitInOneBlockMakeTheFrameOfNoBlockSize) {
  const Bytes data = wordText(20000, 4);
  for (const char* name : {"tarvel", "melsgar"}) {
    SCOPED_TRACE(name);
    for (bool pipe : {false, true}) {
      // A block size equal to the data still counts as fitting. The expected frame is made with
      // one thread and no block size, so neither the 3 threads nor the size asked for may leave a
      // trace.
      EXPECT_EQ(frameOf(name, data, pipe, 20000, 0, 3, true), frameOf(name, data));
      EXPECT_EQ(frameOf(name, data, pipe, 1 << 20, 0, 3, true), frameOf(name, data));
      EXPECT_EQ(frameOf(name, {}, pipe, 1 << 20, 0, 3, true), frameOf(name, {}));
      // One byte less and the data no longer fit: the frame has blocks of 19999 bytes and 1 byte,
      // and records its block size as usual.
      EXPECT_EQ(frameOf(name, data, pipe, 19999, 0, 3, true), frameOf(name, data, false, 19999));
    }
  }
}

TEST(FrameLayout, LongStreamsAreCutIntoChunksOfOneMiB) {
  // Random bytes hardly compress, so the stream stays longer than two chunks, 2097152 bytes, and
  // needs a third. The size of that last chunk depends on the coder and is not checked.
  const Bytes data = randomBytes(2300000, 3);
  Bytes packed = frameOf("ondrel", data, true);
  Parsed p = parse(packed);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.blocks.size(), 1u);
  const std::vector<std::uint32_t>& chunks = p.blocks[0].chunks;
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], 1u << 20);
  EXPECT_EQ(chunks[1], 1u << 20);
  EXPECT_EQ(p.blocks[0].stream, bareOf("ondrel", data));
  Decoded d = decode(packed, true);
  EXPECT_TRUE(d.ok && d.data == data) << d.message;
}

TEST(FrameLayout, DrunokKeepsItsOptionInTheHeader) {
  const Bytes data = wordText(20000, 7);
  Bytes packed = frameOf("drunok", data, false, 0, 3);
  EXPECT_EQ(packed[6], 3);
  Parsed p = parse(packed);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.blocks[0].stream, bareOf("drunok", data, 3));
  // decode is not told the option, so it has to come from the header.
  EXPECT_TRUE(decode(packed, false).data == data);
  EXPECT_THROW(frameOf("tarvel", data, false, 0, 1), core::Failure);
  // Options of drunok run from 0 to 7, so 8 is the first one refused. tarvel refuses even 1.
  EXPECT_THROW(frameOf("drunok", data, false, 0, 8), core::Failure);
}

// ---- Held inputs ----------------------------------------------------------------------

// Bytes of a pattern that no two MiB share, made as they are read.
struct Generated {
  std::uint64_t size, pos = 0;
  // Shifts bind tighter than ^, so the scrambled position is combined with i >> 20, the number of
  // the MiB, and the low 8 bits are kept. The value depends on i alone, which lets a test check
  // any offset without storing the data.
  static std::uint8_t at(std::uint64_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13 ^ i >> 20); }
  static ssize_t read(void* ctx, std::uint8_t* buf, std::size_t n) {
    auto* g = static_cast<Generated*>(ctx);
    std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(n, g->size - g->pos));
    for (std::size_t i = 0; i < take; ++i) buf[i] = at(g->pos + i);
    g->pos += take;
    return static_cast<ssize_t>(take);
  }
};

TEST(HeldInput, PastSixtyFourMiBGoesToAnUnnamedTemporaryFile) {
  ScratchDir dir;
  const char* old = std::getenv("TMPDIR");
  // The value is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", dir.dir().c_str(), 1);
  {
    Generated source{frame::kHeldInMemory + 5000};
    frame::HeldInput held;
    held.take({Generated::read, &source}, ~std::uint64_t{0}, "input");
    EXPECT_FALSE(held.inMemory());
    EXPECT_EQ(held.size(), source.size);
    // This has to be checked while held is alive: its data are in a file by now, yet the directory
    // shows no entry.
    EXPECT_TRUE(std::filesystem::is_empty(dir.dir())) << "the temporary file has a name";
    core::InputFile in;
    held.open(in, "input");
    EXPECT_EQ(in.fileSize(), static_cast<std::int64_t>(source.size));
    std::vector<std::uint8_t> buf(1 << 20);
    std::uint64_t pos = 0;
    bool same = true;
    // After a mismatch the comparison stops but the reading goes on, so pos still ends at the full
    // length and the two expectations fail independently.
    for (std::size_t n; (n = in.read(buf.data(), buf.size())) > 0; pos += n)
      for (std::size_t i = 0; i < n && same; ++i) same = buf[i] == Generated::at(pos + i);
    EXPECT_TRUE(same);
    EXPECT_EQ(pos, source.size);
    in.rewind();
    EXPECT_EQ(in.get(), Generated::at(0));
  }
  // A variable that was not set before is removed again, since setting it to an empty string would
  // be a different state.
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

TEST(HeldInput, StopsAtItsLimitAndLeavesTheRest) {
  Generated source{3 << 20};
  frame::HeldInput held;
  held.take({Generated::read, &source}, (1 << 20) + 17, "input");
  EXPECT_TRUE(held.inMemory());
  EXPECT_EQ(held.size(), (1u << 20) + 17);
  // The source itself was asked for no byte beyond the limit of 1048593. Reading ahead would lose
  // data that the next reader of a pipe needs.
  EXPECT_EQ(source.pos, (1u << 20) + 17);
}

// Bytes added past the memory bound go to the temporary file, and several readers at once
// each read all of them from the start.
TEST(HeldInput, AppendedBytesAndReadersOfTheirOwn) {
  ScratchDir dir;
  const char* old = std::getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", dir.dir().c_str(), 1);
  const Bytes data = randomBytes(300000, 5);
  // The first bound, 1 MiB, holds all 300000 bytes. The second, 65536, is crossed inside the tenth
  // append, which runs from 63000 to 70000.
  for (std::size_t inMemory : {std::size_t{1} << 20, std::size_t{1} << 16}) {
    SCOPED_TRACE(inMemory);
    frame::HeldInput held(inMemory);
    for (std::size_t at = 0; at < data.size(); at += 7000)
      held.append(data.data() + at, std::min<std::size_t>(7000, data.size() - at), "input");
    EXPECT_EQ(held.inMemory(), inMemory > data.size());
    EXPECT_EQ(held.size(), data.size());
    core::InputFile first, second;
    held.openAnother(first, "input");
    held.openAnother(second, "input");
    Bytes a(data.size()), b(data.size());
    // The reads are interleaved on purpose: first stops at 1000, second reads everything, then
    // first goes on. If the two shared a position, the last read would find nothing left.
    std::size_t got = first.read(a.data(), 1000);
    got += second.read(b.data(), data.size());
    got += first.read(a.data() + 1000, data.size());
    EXPECT_EQ(got, 2 * data.size());
    EXPECT_TRUE(a == data && b == data);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.dir()));
  if (old != nullptr) setenv("TMPDIR", saved.c_str(), 1); else unsetenv("TMPDIR");
}

// ---- Damaged, cut and extended frames -------------------------------------------------

// A small frame of two blocks (200 and 100 bytes of text).
Bytes smallFrame() { return frameOf("tarvel", wordText(300, 7), false, 200); }

// Every bit flipped, decoded in turn and with the blocks on threads: both see the same damage.
TEST(FrameDamage, EveryFlippedBitIsCaught) {
  {
    const Bytes good = smallFrame();
    frame::Pool pool(3, std::uint64_t{1} << 30);
    // Without a good frame that decodes, the failures counted below would prove nothing.
    ASSERT_TRUE(decode(good, true).ok);
    for (std::size_t at = 0; at < good.size(); ++at) {
      for (int bit = 0; bit < 8; ++bit) {
        Bytes bad = good;
        bad[at] ^= static_cast<std::uint8_t>(1 << bit);
        for (bool pipe : {false, true}) {
          Decoded d = decode(bad, pipe);
          EXPECT_FALSE(d.ok) << "bit " << bit << " of byte " << at << (pipe ? " from a pipe" : "");
          // code is filled only by a failure, so it is looked at only then.
          if (!d.ok) {
            EXPECT_EQ(d.code, core::Error::Damaged) << d.message;
          }
          // The order of the checks depends on the field, not on the bit: one bit a byte.
          if (bit != static_cast<int>(at % 8)) continue;
          Decoded threaded = decode(bad, pipe, 1, &pool);
          // Equal messages mean that the threaded run reports the damage that comes first in the
          // frame, not the one a thread happens to meet first.
          EXPECT_EQ(threaded.message, d.message) << "bit " << bit << " of byte " << at << (pipe ? " from a pipe" : "");
          EXPECT_TRUE(threaded.data == d.data) << "bit " << bit << " of byte " << at;
        }
      }
    }
  }
}

TEST(FrameDamage, EveryCutIsCaught) {
  const Bytes good = smallFrame();
  for (std::size_t keep = 0; keep < good.size(); ++keep) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(keep));
    Decoded checked = decode(cut, false), piped = decode(cut, true);
    EXPECT_EQ(decode(cut, true, 3).message, piped.message) << keep << " bytes, on threads";
    EXPECT_FALSE(checked.ok || piped.ok) << keep << " bytes";
    EXPECT_EQ(piped.code, core::Error::Damaged) << piped.message;
    // The wording changes with what can be seen: nothing at 0 bytes, an incomplete magic number at
    // 1 to 3, and from 4 on a recognised frame that ends too early.
    const char* expected = keep == 0 ? "packed is empty: it holds no frame"
                           : keep < 4 ? "packed is not a quern frame"
                                      : "packed is cut short: it ends inside frame 1";
    // rfind with position 0 tests for a prefix, so text after the expected words is allowed.
    EXPECT_EQ(checked.message.rfind(expected, 0), 0u) << keep << " bytes: " << checked.message;
  }
}

TEST(FrameDamage, BytesAfterTheLastFrame) {
  const Bytes good = smallFrame();
  const Bytes data = wordText(300, 7);
  struct Case {
    const char* what;
    Bytes tail;
    const char* message;  // nullptr: the whole is valid
  } cases[] = {
      {"a zero byte", {0}, "packed has data after its last frame that is not a frame"},
      {"random bytes", randomBytes(100, 9), "packed has data after its last frame that is not a frame"},
      {"a magic number alone", fromHex("9e 51 52 4e"), "packed is cut short: it ends inside frame 2"},
      {"half a frame", Bytes(good.begin(), good.begin() + 60), "packed is cut short: it ends inside frame 2"},
      {"another frame", good, nullptr},
      {"an empty frame", frameOf("melsgar", {}), nullptr},
  };
  for (const Case& c : cases) {
    Bytes extended = good;
    extended.insert(extended.end(), c.tail.begin(), c.tail.end());
    for (bool pipe : {false, true}) {
      Decoded d = decode(extended, pipe);
      if (c.message == nullptr) {
        Bytes twice = data;
        // Only a repeated good frame adds data. The empty frame is valid as well but decodes to
        // nothing, so the expected result stays as it was.
        if (c.tail == good) twice.insert(twice.end(), data.begin(), data.end());
        EXPECT_TRUE(d.ok && d.data == twice) << c.what << ": " << d.message;
      } else {
        EXPECT_EQ(d.message.rfind(c.message, 0), 0u) << c.what << ": " << d.message;
      }
    }
  }
}

// Each field of the frame changed, with the check over it made right again where it has one,
// so that the rule of the field itself must catch the change.
TEST(FrameDamage, EachFieldHasItsCheck) {
  const Bytes good = smallFrame();
  const Parsed p = parse(good);
  ASSERT_TRUE(p.ok);
  ASSERT_EQ(p.blocks.size(), 2u);
  const std::size_t end = p.frameEndAt, block1 = p.blocks[0].endAt;
  // Covers the 16 bytes before the check, so it has to run after the change to the header, as each
  // case does.
  auto fixHeader = [](Bytes& b) { setLe32(b, 16, check32(b, 0, 16)); };
  auto fixEnd = [end](Bytes& b) { setLe32(b, end + 24, check32(b, end, 24)); };
  struct Case {
    const char* field;
    std::function<void(Bytes&)> change;
    // With nullptr a case asks only that both ways of decoding fail as Damaged, without fixing the
    // wording.
    const char* message;  // after "packed is damaged: frame 1: ", checked before decoding
  };
  // A block before the last must be exactly full: 200 bytes fail against a block size of 250, and
  // so do 201 against 200. The second block may hold 100 because it is the last.
  const Case cases[] = {
      {"magic number", [](Bytes& b) { b[3] = 'X'; }, nullptr},
      {"version", [&](Bytes& b) { b[4] = 2; fixHeader(b); }, "its frame version is not 1"},
      {"format 0", [&](Bytes& b) { b[5] = 0; fixHeader(b); }, "its header names no known format"},
      {"format 16", [&](Bytes& b) { b[5] = 16; fixHeader(b); }, "its header names no known format"},
      {"another format", [&](Bytes& b) { b[5] = 6; fixHeader(b); }, nullptr},
      {"option", [&](Bytes& b) { b[6] = 1; fixHeader(b); }, "its header gives an option out of the format's range"},
      {"flags", [&](Bytes& b) { b[7] = 1; fixHeader(b); }, "its header sets flags"},
      {"block size", [&](Bytes& b) { setLe64(b, 8, 250); fixHeader(b); }, "block 1 holds 200 bytes, against a block size of 250"},
      {"block size 0", [&](Bytes& b) { setLe64(b, 8, 0); fixHeader(b); }, "it records one block but holds more"},
      {"header check", [](Bytes& b) { b[19] ^= 0x40; }, "its header check does not match"},
      {"chunk size", [&](Bytes& b) { b[p.blocks[0].firstChunkAt] += 1; }, nullptr},
      {"block size recorded", [&](Bytes& b) { setLe64(b, block1 + 4, 201); }, "block 1 holds 201 bytes, against a block size of 200"},
      {"stream checksum", [&](Bytes& b) { b[block1 + 12] ^= 1; }, "the checksum of block 1 does not match its stream"},
      {"block count", [&](Bytes& b) { setLe32(b, end + 4, 3); fixEnd(b); }, "it records 3 blocks but holds 2"},
      {"data size", [&](Bytes& b) { setLe64(b, end + 8, 301); fixEnd(b); }, "it records 301 bytes of data, its blocks 300"},
      {"data checksum", [&](Bytes& b) { b[end + 16] ^= 1; fixEnd(b); }, "the decoded data do not match their checksum"},
      {"end check", [&](Bytes& b) { b[end + 24] ^= 1; }, "its end check does not match"},
      {"end marker", [&](Bytes& b) { setLe32(b, end, 0); }, nullptr},
  };
  for (const Case& c : cases) {
    Bytes bad = good;
    c.change(bad);
    Decoded checked = decode(bad, false), piped = decode(bad, true);
    EXPECT_FALSE(checked.ok || piped.ok) << c.field;
    EXPECT_EQ(checked.code, core::Error::Damaged) << c.field;
    EXPECT_EQ(piped.code, core::Error::Damaged) << c.field;
    if (c.message != nullptr) {
      EXPECT_NE(checked.message.find(std::string("packed is damaged: frame 1: ") + c.message), std::string::npos)
          << c.field << ": " << checked.message;
    }
  }
}

TEST(FrameScan, ReadsFramesWithoutDecodingAndKeepsWhatFails) {
  const Bytes a = wordText(300, 7), b = wordText(5000, 11);
  Bytes two = frameOf("tarvel", a);
  Bytes second = frameOf("drunok", b, false, 0, 2);
  two.insert(two.end(), second.begin(), second.end());
  core::InputFile in;
  in.openMemory(two.data(), two.size(), "two");
  std::vector<frame::FrameInfo> frames = frame::scan(in, {});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_STREQ(frames[1].header.format->name, "drunok");
  EXPECT_EQ(frames[1].header.option, 2u);
  // Offsets count from the start of the input, so the second frame begins at the length of the
  // first.
  EXPECT_EQ(frames[1].offset, two.size() - second.size());
  EXPECT_EQ(frames[1].frameBytes, second.size());
  EXPECT_EQ(frames[1].original, b.size());
  EXPECT_EQ(frames[1].checksum, XXH3_64bits(b.data(), b.size()));
  EXPECT_TRUE(frames[0].problem.empty() && frames[1].problem.empty());

  // A stream that does not match its checksum is noted, and the scan goes on.
  Bytes bad = two;
  // The stream of block 1 starts at byte 24, after the header and one size word, so byte 30 is
  // inside it. The sizes stay intact, which is how the scan can still find the second frame.
  bad[30] ^= 4;
  core::InputFile badIn;
  badIn.openMemory(bad.data(), bad.size(), "bad");
  frames = frame::scan(badIn, {});
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].problem, "the checksum of block 1 does not match its stream");
  EXPECT_TRUE(frames[1].problem.empty());
}

}  // namespace
