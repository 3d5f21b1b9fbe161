// The carry decoder's byte loop against a decompressing loop over the bit coder's decodeBit: on
// streams that the coder wrote, cut short, damaged or foreign, both must write the same bytes,
// reach the same verdict and report the same fetched-byte counts to the progress bar. The model
// predicts from a fixed random table that includes the extreme predictions, so that decisions
// shift from none to all 32 bits. The selecting decision must leave exactly the state that the
// branching one leaves.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "core/files.hpp"
#include "tests/core/decisions.hpp"
#include "tests/support/run.hpp"

using namespace testing_support;

namespace {

struct TableModel {
  const std::uint16_t* table;
  std::uint32_t context = 0;  // last byte * 256 + c0
  std::uint32_t c0 = 1;
  unsigned predict() const { return table[context | c0]; }
  void update(int y) { c0 = 2 * c0 + static_cast<std::uint32_t>(y); }
  void byteUpdate(std::uint8_t b) {
    c0 = 1;
    context = std::uint32_t{b} << 8;
  }
};

std::vector<std::uint16_t> makeTable(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::uint16_t> table(65536);
  for (auto& p : table) {
    switch (random() % 8) {
      case 0: p = 0; break;
      case 1: p = 4095; break;
      case 2: p = static_cast<std::uint16_t>(random() % 8); break;
      default: p = static_cast<std::uint16_t>(random() % 4096); break;
    }
  }
  return table;
}

Bytes encode(const Bytes& data, const std::vector<std::uint16_t>& table) {
  ByteSink sink;
  TableModel model{table.data()};
  core::BitCoder<ByteSink> coder;
  coder.initCompress(sink);
  for (std::uint8_t b : data) {
    for (int i = 7; i >= 0; --i) {
      int y = (b >> i) & 1;
      coder.encodeBit(y, model.predict());
      model.update(y);
    }
    model.byteUpdate(b);
  }
  coder.flush(model.predict());
  return sink.bytes;
}

// Records every count that a loop ticks.
struct TickLog {
  std::vector<std::uint64_t> counts;
  void tick(std::uint64_t count) { counts.push_back(count); }
};

// The byte loop decision by decision, with BitCoder's own fetchCount.
core::RunStatus decodeBitByBit(core::InputFile& in, core::OutputFile& out, TableModel& model,
                               TickLog* log, std::uint64_t* trailing) {
  core::BitCoder<core::OutputFile> coder;
  coder.initDecompress(in);
  for (;;) {
    unsigned c0 = 1;
    for (int i = 0; i < 8; ++i) {
      int y = coder.decodeBit(model.predict());
      model.update(y);
      c0 = 2 * c0 + static_cast<unsigned>(y);
      if (coder.endState > 5)
        return core::giveVerdict(coder.endState, c0, coder.endView(), out, trailing);
    }
    auto b = static_cast<std::uint8_t>(c0 - 256);
    out.put(b);
    model.byteUpdate(b);
    log->tick(coder.fetchCount);
  }
}

struct Decoded {
  core::RunStatus status;
  Bytes bytes;
  std::vector<std::uint64_t> ticks;
  std::uint64_t trailing;
  bool operator==(const Decoded&) const = default;
};

template <class Loop>
Decoded decode(Loop loop, const std::string& path,
                                         const std::vector<std::uint16_t>& table,
                                         const ScratchDir& dir) {
  core::InputFile in;
  core::OutputFile out;
  EXPECT_TRUE(in.open(path.c_str()));
  std::string outPath = dir.path("out");
  EXPECT_TRUE(out.open(outPath.c_str()));
  TableModel model{table.data()};
  TickLog log;
  std::uint64_t trailing = ~std::uint64_t{0};
  core::RunStatus status = loop(in, out, model, &log, &trailing);
  out.close();
  return {status, readFile(outPath), log.counts, trailing};
}

void expectSameDecoding(const Bytes& stream, const std::vector<std::uint16_t>& table) {
  ScratchDir dir;
  writeFile(dir.path("stream"), stream);
  Decoded expected = decode(decodeBitByBit, dir.path("stream"), table, dir);
  // Both builds of the loop: the plain one and the one for LZCNT and BMI2.
  EXPECT_TRUE(decode(core::decompressPlain<TableModel, TickLog>, dir.path("stream"), table,
                     dir) == expected);
  if (core::haveLzcntAndBmi2()) {
    EXPECT_TRUE(decode(core::decompressModern<TableModel, TickLog>, dir.path("stream"), table,
                       dir) == expected);
  }
  // The loop that the programs run, without a bar.
  auto shared = [](core::InputFile& in, core::OutputFile& out, TableModel& model, TickLog*,
                   std::uint64_t*) { return core::decompressBytes(in, out, model); };
  Decoded plain = decode(shared, dir.path("stream"), table, dir);
  EXPECT_EQ(plain.status, expected.status);
  EXPECT_EQ(plain.bytes, expected.bytes);
}

// The compressing loop writes the bit coder's bytes and ticks once per byte coded.
TEST(CarryEncoder, LoopWritesTheBitCodersStream) {
  for (std::uint32_t seed = 0; seed < 6; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::uint16_t> table = makeTable(seed);
    Bytes data = randomBytes(seed * 151 % 900, seed);
    ScratchDir dir;
    writeFile(dir.path("data"), data);
    auto run = [&](auto loop) {
      core::InputFile in;
      core::OutputFile out;
      EXPECT_TRUE(in.open(dir.path("data").c_str()));
      EXPECT_TRUE(out.open(dir.path("out").c_str()));
      TableModel model{table.data()};
      TickLog log;
      EXPECT_EQ(loop(in, out, model, &log), core::RunOk);
      out.close();
      EXPECT_EQ(readFile(dir.path("out")), encode(data, table));
      ASSERT_EQ(log.counts.size(), data.size());
      for (std::size_t i = 0; i < data.size(); ++i) EXPECT_EQ(log.counts[i], i + 1);
    };
    run(core::compressPlain<TableModel, TickLog>);
    if (core::haveLzcntAndBmi2()) run(core::compressModern<TableModel, TickLog>);
  }
}

TEST(CarryDecoder, SameBytesAndVerdictsAsTheBitCoder) {
  for (std::uint32_t seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::uint16_t> table = makeTable(seed);
    std::mt19937 random(seed);
    Bytes data = randomBytes(seed * 37 % 700, seed);
    if (seed % 3 == 0) data.assign(data.size(), 0);
    Bytes stream = encode(data, table);
    expectSameDecoding(stream, table);
    // Cut short, one bit flipped, bytes appended (then zeros), and foreign bytes and zeros of a
    // few lengths.
    expectSameDecoding(Bytes(stream.begin(), stream.begin() + random() % (stream.size() + 1)),
                       table);
    Bytes flipped = stream;
    flipped[random() % flipped.size()] ^= static_cast<std::uint8_t>(1u << (random() % 8));
    expectSameDecoding(flipped, table);
    Bytes longer = stream;
    longer.push_back(static_cast<std::uint8_t>(random()));
    expectSameDecoding(longer, table);
    longer.insert(longer.end(), seed % 6, 0);
    expectSameDecoding(longer, table);
    Bytes padded = stream;
    padded.insert(padded.end(), seed % 4, 0);
    expectSameDecoding(padded, table);
    expectSameDecoding(randomBytes(seed % 9, seed + 1000), table);
    expectSameDecoding(Bytes(seed % 12, 0), table);
  }
}

// The closing decision is told from the interval a decision left: it is flush()'s choice with
// the same prediction, from either representation of the bounds.
TEST(EndRule, ClosingDecisionIsFlushsChoice) {
  std::mt19937_64 random(5);
  auto check = [](std::uint32_t x1, std::uint32_t x2, unsigned p) {
    std::uint32_t xmid = core::splitInterval(x1, x2, p);
    std::uint32_t closing = xmid < 0x80000000u ? 1 : 0;
    for (std::uint32_t y : {0u, 1u}) {
      std::uint32_t lo = y ? x1 : xmid + 1, hi = y ? xmid : x2;
      ASSERT_EQ(core::closingDecision(lo, hi, y), y == closing) << x1 << " " << x2 << " " << p;
      ASSERT_EQ(core::closingDecision(lo & 0x7fffffffu, (lo & 0x7fffffffu) + (hi - lo), y),
                y == closing);
    }
  };
  for (int i = 0; i < 200000; ++i) {
    auto x1 = static_cast<std::uint32_t>(random() >> 33);
    auto x2 = static_cast<std::uint32_t>(random()) | 0x80000000u;
    if (x1 >= 0x40000000u && x2 < 0xc0000000u) continue;
    check(x1, x2, static_cast<unsigned>(random() % 4096));
  }
  // The split point just below 2^31: flush() keeps the lower part, so a 0 (the upper part,
  // from 2^31 on, in one half too) is not its choice.
  ASSERT_EQ(core::splitInterval(0x7ff7ffffu, 0xfff7ffffu, 1), 0x7fffffffu);
  check(0x7ff7ffffu, 0xfff7ffffu, 1);
  EXPECT_FALSE(core::closingDecision(0x80000000u, 0xfff7ffffu, 0));
}

// The verdict redoes the encoder's flush: a run is successful only on a file that is exactly
// what the encoder writes for the bytes decoded, followed by the zero bytes that the run counts
// as trailing (one or two after any stream; three after some). Cut and extended streams are
// all either refused or such a file.
TEST(CarryDecoder, SuccessOnlyOnWhatFlushWrites) {
  ScratchDir dir;
  auto decodeFile = [&](const Bytes& file, const std::vector<std::uint16_t>& table) {
    writeFile(dir.path("stream"), file);
    core::InputFile in;
    core::OutputFile out;
    EXPECT_TRUE(in.open(dir.path("stream").c_str()));
    EXPECT_TRUE(out.open(dir.path("out").c_str()));
    TableModel model{table.data()};
    std::uint64_t trailing = 99;
    core::RunStatus status = core::decompressBytes(in, out, model, nullptr, &trailing);
    out.close();
    return std::tuple{status, readFile(dir.path("out")), trailing};
  };
  int taken = 0, tried = 0;
  for (std::uint32_t seed = 0; seed < 24; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<std::uint16_t> table = makeTable(seed);
    Bytes data = randomBytes(20 + seed * 29 % 400, seed);
    if (seed % 4 == 1) data.assign(data.size(), 0);
    Bytes stream = encode(data, table);
    for (std::size_t zeros = 0; zeros <= 2; ++zeros) {
      Bytes padded = stream;
      padded.insert(padded.end(), zeros, 0);
      auto [status, bytes, trailing] = decodeFile(padded, table);
      EXPECT_EQ(status, core::RunSuccessful) << zeros;
      EXPECT_EQ(bytes, data) << zeros;
      EXPECT_EQ(trailing, zeros);
    }
    std::vector<Bytes> files;
    for (std::size_t keep = stream.size() > 64 ? stream.size() - 64 : 0; keep < stream.size(); ++keep)
      files.emplace_back(stream.begin(), stream.begin() + static_cast<long>(keep));
    for (std::size_t n = 1; n <= 40; ++n) {
      Bytes longer = stream;
      Bytes noise = randomBytes(n, seed * 100 + static_cast<std::uint32_t>(n));
      longer.insert(longer.end(), noise.begin(), noise.end());
      files.push_back(longer);
      longer.insert(longer.end(), n % 5, 0);
      files.push_back(longer);
    }
    for (const Bytes& file : files) {
      auto [status, bytes, trailing] = decodeFile(file, table);
      ++tried;
      if (status == core::RunBadInput) continue;
      ++taken;
      ASSERT_EQ(status, core::RunSuccessful);
      Bytes again = encode(bytes, table);
      again.insert(again.end(), trailing, 0);
      EXPECT_EQ(toHex(again), toHex(file)) << "accepted a file of " << file.size() << " bytes";
      EXPECT_LE(trailing, 3u);
    }
  }
  EXPECT_LT(taken * 4, tried);
}

// A decoder state as it stands before a decision: x1 below 2^31, x1 + w within 32 bits, w at
// least 2^30 and no shift due (x1 < 2^30 or x1 + w >= 3 * 2^30), d within the interval.
struct State {
  std::uint32_t x1, w, d;
  std::uint64_t bits;
  std::uint32_t avail;
  bool operator==(const State&) const = default;
};

State randomState(std::mt19937_64& random) {
  for (;;) {
    auto x1 = static_cast<std::uint32_t>(random() >> 33);
    std::uint64_t room = 0xffffffffull - x1;
    std::uint64_t w = (std::uint64_t{1} << 30) + random() % (room - (1u << 30) + 1);
    if (random() % 4 == 0) w = std::max<std::uint64_t>(w, room - random() % 8);  // widest
    if (x1 >= (1u << 30) && x1 + w < 3ull << 30) continue;
    if (x1 + w < (1ull << 31)) continue;
    auto d = static_cast<std::uint32_t>(random() % (w + 1));
    if (random() % 8 == 0) d = random() % 2 ? 0 : static_cast<std::uint32_t>(w);
    return {x1, static_cast<std::uint32_t>(w), d, random(),
            32 + static_cast<std::uint32_t>(random() % 33)};
  }
}

template <bool kLzcnt>
void expectSameDecisions() {
  std::mt19937_64 random(11);
  core::StreamEnd end{nullptr};
  for (int i = 0; i < 400000; ++i) {
    State start = randomState(random);
    // p = 0 with a 1 leaves a width of 0: all 32 shifts.
    unsigned p = i % 5 == 0 ? (i % 2 ? 0 : 4095) : static_cast<unsigned>(random() % 4096);
    if (p == 0 && i % 3 == 0) start.d = 0;
    State core = start, own = start;
    std::uint32_t expected =
        core::decodeDecision<kLzcnt>(core.x1, core.w, core.d, core.bits, core.avail, end, p);
    core::DecoderRegs regs{own.x1, own.w, own.d, own.avail, own.bits};
    std::uint32_t next = 0;
    std::uint64_t keep = core::decideSelecting<kLzcnt, true>(regs, p, 10, 11, &next);
    ASSERT_EQ(static_cast<std::uint32_t>(keep + 1), expected) << i;
    ASSERT_EQ(next, expected ? 11u : 10u) << i;
    own = {static_cast<std::uint32_t>(regs.x1), static_cast<std::uint32_t>(regs.w), regs.d,
           regs.bits, regs.avail};
    ASSERT_TRUE(own == core) << i;
  }
}

TEST(CarryDecoder, SelectingDecisionLeavesTheBranchingOnesState) {
  expectSameDecisions<false>();
  if (core::haveLzcntAndBmi2()) {
    expectSameDecisions<true>();
  }
}

}  // namespace
