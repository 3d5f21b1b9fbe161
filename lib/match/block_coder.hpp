#pragma once
// The block loop of melsvio and melsgar: the data are held in 64 MiB blocks; within a block, the
// position of the last coding step that started after the same three bytes is a match
// candidate, extended as far as the data agree. A match of two or more bytes is coded by the
// match code (a template argument: melsvio's unary length, melsgar's coarse scale), any other
// byte as a literal with the order-2/1/0 literal model. One coder stream runs over the whole
// file; blocks leave no mark in it.

#include <cstdint>
#include <cstring>

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/progress.hpp"
#include "core/codec.hpp"
#include "core/tables.hpp"
#include "match/container.hpp"
#include "match/counter_pair.hpp"
#include "match/literal_model.hpp"

namespace melsvio {

using melstane::CounterPair8;
using LiteralModel8 = melstane::LiteralModel<CounterPair8, melstane::LiteralLearning::EachOrderOnce>;

inline constexpr std::uint32_t kBlockBytes = std::uint32_t{1} << 26;  // 64 MiB
inline constexpr std::size_t kOutputBufferBytes = std::size_t{1} << 20;

// Collects the coder's output bytes and writes them to the file 1 MiB at a time.
struct OutputBuffer {
  core::OutputFile* out;
  core::Table<std::uint8_t> bytes = core::zeroTable<std::uint8_t>(kOutputBufferBytes, "output buffer");
  std::size_t fill = 0;

  explicit OutputBuffer(core::OutputFile& file) : out(&file) {}
  void put(std::uint8_t b) {
    bytes[fill++] = b;
    if (fill == kOutputBufferBytes) drain();
  }
  void drain() {
    out->write(bytes, fill);
    fill = 0;
  }
};

inline constexpr std::size_t kContexts3 = std::size_t{1} << 24;  // three-byte contexts

// The position entries, kStride 32-bit words per three-byte context with the entry first, so
// that a match code may keep pairs of its own beside each entry and a step finds them in the
// entry's cache line. A row holds the 16 contexts that share their two older bytes and the high
// nibble of the last one; rows are handed out as those first occur. (Rows of the 256 contexts
// after two bytes hold about five entries in use each on machine code: 61 MiB for the 3 MB
// binary where rows of 16 take 11 MiB and their numbers 4 MiB.)
inline constexpr std::size_t kRowContexts = 16;
template <std::size_t kStride>
using PositionPool = core::RowPool<std::uint32_t, kRowContexts * kStride, (kContexts3 / kRowContexts)>;

template <std::size_t kStride>
PositionPool<kStride> newPositionPool(const char* what) {
  return PositionPool<kStride>(what);
}

// The position entry of a three-byte context (last byte in the low 8 bits), its row handed out
// now if it is new.
template <std::size_t kRow, std::size_t kKeys>
std::uint32_t* positionEntry(core::RowPool<std::uint32_t, kRow, kKeys>& pool, std::uint32_t context) {
  return pool.take(context >> 4) + (context & 15) * (kRow / kRowContexts);
}
// The same for fetching ahead: in context 0's row if the two older bytes have not occurred.
template <std::size_t kRow, std::size_t kKeys>
const std::uint32_t* positionEntryIfSeen(const core::RowPool<std::uint32_t, kRow, kKeys>& pool,
                                         std::uint32_t context) {
  return pool.peek(context >> 4) + (context & 15) * (kRow / kRowContexts);
}

// State of the coding steps within a block, shared by both directions. The position table
// belongs to the match code.
template <std::size_t kStride>
struct BlockState {
  core::Table<std::uint8_t> block = core::zeroTable<std::uint8_t>(kBlockBytes, "data block", core::Fill::InOrder);
  // 1 + the block position of the last step that started after each three-byte context.
  PositionPool<kStride>& positions;
  core::FillAhead positionsAhead{positions.row(0), kContexts3 * kStride * sizeof(std::uint32_t)};
  std::uint32_t* entry = nullptr;  // the current step's position entry
  LiteralModel8 literals;
  core::ProgressBar bar;
  std::uint64_t bytesDone = 0;  // bytes in the blocks before the current one
  std::uint32_t blockSize = 0;
  std::uint32_t context3 = 0;   // last byte in the low 8 bits

  explicit BlockState(PositionPool<kStride>& pool) : positions(pool) {}

  // Starts the next block: its size, and fresh position and seen-context tables.
  void beginBlock(std::uint32_t length) {
    if (bytesDone > 0) {
      const std::size_t words = positions.rowsInUse() * kRowContexts * kStride;
      std::uint32_t* first = positions.row(0);
      if constexpr (kStride == 1) {
        std::memset(first, 0, words * sizeof(std::uint32_t));
      } else {
        for (std::size_t i = 0; i < words; i += kStride) first[i] = 0;
      }
      literals.clearSeen();
    }
    std::uint64_t left = length - bytesDone;
    blockSize = left < kBlockBytes ? static_cast<std::uint32_t>(left) : kBlockBytes;
  }

  // The contexts of a step at p >= 3 (the match code selects its own from them); returns the
  // position table's entry. The pairs that the step may need are fetched meanwhile.
  template <class MatchCode>
  std::uint32_t enterStep(std::uint32_t p, MatchCode& match) {
    unsigned last = block[p - 1], prev = block[p - 2];
    context3 = last | (prev << 8) | (static_cast<unsigned>(block[p - 3]) << 16);
    literals.selectContext(prev, last);
    literals.prefetch();
    entry = positionEntry(positions, context3);
    positionsAhead.reach(positions.rowsInUse() * kRowContexts * kStride * sizeof(std::uint32_t));
    // The numbers of the 16 rows that the step after a literal may use share one cache line:
    // fetched now, so that decoding need not wait for them once the literal's high nibble is
    // known.
    positions.prefetchRowNumber((context3 & 0xffff) << 4);
    match.select(literals, entry);
    match.prefetch();
    return *entry;
  }

  // The position entry of the step after a literal, once its high nibble is known: the 16
  // entries that the low nibble leaves open share one row, and so do the match code's.
  template <class MatchCode>
  void prefetchAfter(unsigned high, const MatchCode& match) const {
    std::uint32_t line = ((context3 << 8) & 0xffff00) | (high << 4);
    const std::uint32_t* first = positions.peek(line >> 4);
    for (std::size_t i = 0; i < kStride; ++i) __builtin_prefetch(first + 16 * i);
    literals.prefetchRowNumbers(context3 & 0xff, high);
    match.prefetchCandidates(line, context3 & 0xff, high);
  }

  void endStep(std::uint32_t p) {
    bar.tick(bytesDone + p);
    *entry = p + 1;
  }
};

// Bytes from p on that equal those from q on, within the block (q < p; the two may overlap).
inline std::uint32_t matchLength(const std::uint8_t* block, std::uint32_t q, std::uint32_t p,
                                 std::uint32_t blockSize) {
  std::uint32_t m = 0;
  while (p + m + 8 <= blockSize) {
    std::uint64_t a, b;
    std::memcpy(&a, block + q + m, 8);
    std::memcpy(&b, block + p + m, 8);
    if (a != b) return m + static_cast<std::uint32_t>(__builtin_ctzll(a ^ b) >> 3);
    m += 8;
  }
  while (p + m < blockSize && block[q + m] == block[p + m]) ++m;
  return m;
}

// Match code interface:
//   kPositionStride, positions       the pool that holds the position entries (see BlockState)
//   select(literals, entry)          the step's contexts and position entry, before any of its bits
//   prefetch()                       fetches the pairs that the step's first bit will use
//   covers(m) -> bytes               the bytes that a match of m >= 2 bytes is coded for
//   prefetchNext(context3, literalRow, flag, m)
//                                    compressing: fetches the pairs that the first bit of the
//                                    next step will use, given its contexts (the literal
//                                    context's row, 0 if not seen yet) and what this step
//                                    codes (flag -1: no candidate, 1: a literal, 0: a match of m)
//   prefetchCandidates(line, prev, high)
//                                    decompressing, once the high nibble of a literal is known:
//                                    the same for the 16 contexts that its low nibble leaves open
//   encodeFlag / decodeFlag          flag 1 = no usable match, a literal follows
//   encodeLength(coder, m) -> bytes  codes a match of m >= 2 bytes, returns the bytes it covers
//   decodeLength(coder, room) -> bytes covered, or 0 when the length exceeds room
//   predictNext()                    what flush is given after a match step

template <class MatchCode, bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus compressBlocksWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  std::uint32_t length = core::lengthForHeader(in);
  core::writeLengthHeader(out, length);
  MatchCode match;
  BlockState<MatchCode::kPositionStride> s(match.positions);
  OutputBuffer buffer(out);
  s.bar.begin(run, length, core::ProgressStyle::Plain);
  core::CarryBitCoder<OutputBuffer, kLzcnt> coder;
  coder.initCompress(buffer);
  bool lastWasMatch = false;
  std::uint8_t* B = s.block;
  do {
    s.beginBlock(length);
    std::size_t got = in.read(B, s.blockSize);
    if (got != s.blockSize)
      core::fail(core::Error::Read, "%s ended after %llu of its %u bytes: it changed while it was compressed",
                 in.name(), static_cast<unsigned long long>(s.bytesDone + got), length);
    std::uint32_t p = 0;
    for (; p < 3 && p < s.blockSize; ++p) {
      s.literals.encode(coder, B[p]);
      lastWasMatch = false;
    }
    while (p < s.blockSize) {
      std::uint32_t e = s.enterStep(p, match);
      std::uint32_t m = e == 0 ? 0 : matchLength(B, e - 1, p, s.blockSize);
      int flag = e == 0 ? -1 : m < 2 ? 1 : 0;
      std::uint32_t covered = flag == 0 ? match.covers(m) : 1;
      // Everything the next step will read is known: fetch it while this one is coded.
      std::uint32_t next = p + covered;
      if (next < s.blockSize) {
        unsigned last = B[next - 1], prev = B[next - 2];
        std::uint32_t context3 = last | (prev << 8) | (static_cast<unsigned>(B[next - 3]) << 16);
        __builtin_prefetch(positionEntryIfSeen(s.positions, context3));
        // The position row number of the step after, should the next one be a literal.
        s.positions.prefetchRowNumber((context3 & 0xffff) << 4 | B[next] >> 4);
        s.literals.prefetchFor(prev, last, B[next]);
        match.prefetchNext(context3, s.literals.rowFor(prev, last), flag, m);
      }
      if (flag != 0) {
        if (flag == 1) match.encodeFlag(coder, 1);
        s.literals.encode(coder, B[p]);
        lastWasMatch = false;
      } else {
        match.encodeFlag(coder, 0);
        match.encodeLength(coder, m);
        lastWasMatch = true;
      }
      s.endStep(p);
      p = next;
    }
    s.bytesDone += s.blockSize;
  } while (s.bytesDone < length);
  coder.flush(lastWasMatch ? match.predictNext() : s.literals.predictFirstBit());
  buffer.drain();
  return core::RunOk;
}

// The compressing loop built for LZCNT with BMI2 and plainly, chosen at run time (core/cpu.hpp).
template <class MatchCode>
core::RunStatus compressBlocks(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return core::runBest(
      [&]<bool kLzcnt>() { return compressBlocksWith<MatchCode, kLzcnt>(in, out, run); });
}

template <class MatchCode, bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus decompressBlocksWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  std::uint32_t length = melstane::readLengthHeader(in);
  MatchCode match;
  BlockState<MatchCode::kPositionStride> s(match.positions);
  s.bar.begin(run, length, core::ProgressStyle::Plain);
  core::StreamEnd end{&in};
  core::RegisterDecoder<kLzcnt, true> coder(end);
  if (melstane::streamMissing(end)) return melstane::reportTooShort(run, in);
  std::uint8_t* B = s.block;
  bool lastWasMatch = false;  // what flush() was given depends on the last step
  do {
    s.beginBlock(length);
    std::uint32_t p = 0;
    // A step decoded after the stream ran out is not kept: the bytes before it are written,
    // then the bad-input line.
    auto overrun = [&] {
      out.write(B, p);
      return melstane::reportOverrun(run, in, length, s.bytesDone + p);
    };
    for (; p < 3 && p < s.blockSize; ++p) {
      B[p] = static_cast<std::uint8_t>(s.literals.decode(coder));
      if (melstane::streamOverrun(end)) return overrun();
      lastWasMatch = false;
    }
    auto prefetchNext = [&s, &match](unsigned high) { s.prefetchAfter(high, match); };
    while (p < s.blockSize) {
      std::uint32_t e = s.enterStep(p, match);
      std::uint32_t covered = 1;
      bool literal = true;
      if (e != 0) {
        // The source of a match, fetched while its flag is decoded.
        __builtin_prefetch(B + e - 1);
        literal = match.decodeFlag(coder) != 0;
      }
      // One call of the literal decoder in the loop, so that the compiler inlines it.
      if (literal) {
        B[p] = static_cast<std::uint8_t>(s.literals.decode(coder, prefetchNext));
      } else {
        covered = match.decodeLength(coder, s.blockSize - p);
        if (melstane::streamOverrun(end)) return overrun();
        if (covered == 0)
          core::fail(core::Error::Damaged, "%s is damaged: the match at byte %llu reaches past the end of its block",
                     in.name(), static_cast<unsigned long long>(s.bytesDone + p));
        std::uint32_t q = e - 1;
        if (p - q >= covered) {
          std::memcpy(B + p, B + q, covered);
        } else {
          // Source and target overlap: byte by byte, so the copy repeats the pattern.
          for (std::uint32_t i = 0; i < covered; ++i) B[p + i] = B[q + i];
        }
      }
      if (melstane::streamOverrun(end)) return overrun();
      lastWasMatch = !literal;
      s.endStep(p);
      p += covered;
    }
    out.write(B, s.blockSize);
    s.bytesDone += s.blockSize;
  } while (s.bytesDone < length);
  return melstane::finishStream(run, in, end, coder.regs,
                                lastWasMatch ? match.predictNext() : s.literals.predictFirstBit(), length);
}

template <class MatchCode>
core::RunStatus decompressBlocks(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return core::runBest(
      [&]<bool kLzcnt>() { return decompressBlocksWith<MatchCode, kLzcnt>(in, out, run); });
}

}  // namespace melsvio
