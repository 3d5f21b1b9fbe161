#pragma once
// melsdra's model: the context is the run of decisions coded since the last restart, behind a
// leading 1 (bitState). It restarts after 24 decisions, or after 25 when the first 24 were all
// 0: that 25th decision is predicted with 2048 and counts nowhere. Counts are 8 bits wide and
// halved together when one reaches 255.
//
// Decoding is bound by the chain from one decision to the next. To keep the table reads off
// it, the model looks one decision ahead: as soon as bitState is known it reads the pairs of
// both states that can follow (2s and 2s + 1 are adjacent, one 32-bit read) and their
// predictions, and the decision then only selects one of them. Neither follower can change
// before it is reached: an entry is written only while it is the current state.

#include <cstdint>
#include <cstring>

#include "core/tables.hpp"
#include "core/counts.hpp"

namespace melsdra {

struct BitStateModel {
  static constexpr std::uint32_t kEntries = std::uint32_t{1} << 24;
  // Entries per cache line (a pair of 8-bit counts each).
  static constexpr std::uint32_t kLine = 32;
  // The prediction for every packed pair follows the counts in the same block, so that one
  // base register reaches both. Between them, the entry 2^24 takes the writes of the state
  // 2^24, which has no entry of its own and is never read back, so that writing needs no test.
  static constexpr std::uint32_t kPredictions = kEntries + kLine;
  static constexpr std::size_t kTableBytes =
      std::size_t{kPredictions + 65536} * sizeof(std::uint16_t);
  // Of every 24 decisions, the 13 at depth 12 and below fall outside the first 4 KiB of the
  // table, each on a page of its own: about four scattered probes per byte.
  static constexpr std::uint64_t kProbesPerByte = 4;
  // The decoding loop selects rather than branches on the decisions: they are close to random
  // for a branch predictor, and the look-ahead below keeps the chain of a selected one short.
  // Every prediction lies in 1 to 4095.
  static constexpr bool kSelectDecisions = true;

  // Each pair packed as count0 + 256 * count1, so that it indexes the predictions.
  core::Table<std::uint16_t> counts = makeTable();
  // 64 bits wide, so that it indexes the table without widening.
  std::size_t bitState = 1;
  // The current state's prediction, and those of the states that follow a 0 and a 1.
  unsigned prediction = 2048;
  unsigned next0 = 2048, next1 = 2048;

  unsigned predict() const { return prediction; }

  [[gnu::always_inline]] void update(int y) {
    auto one = static_cast<std::uint32_t>(y);
    std::uint32_t shift = 8 * one;
    // The count for y is the byte at shift; it goes up by one, and at 255 both are halved.
    // The pair is in the line read for the followers of the previous state.
    std::uint32_t pair = counts[bitState];
    std::uint32_t learned = pair + (1u << shift);
    if (((pair >> shift) & 255) == 254) [[unlikely]] {
      // Halving is rare: the empty statement keeps it a jump rather than a select computed on
      // every decision.
      asm volatile("");
      learned = core::halvePacked<8>(learned);
    }
    counts[bitState] = static_cast<std::uint16_t>(learned);
    bitState = 2 * bitState + std::size_t{one};
    prediction = one != 0 ? next1 : next0;
    // The pairs of the states that follow a 0 (low half) and a 1 (high half).
    std::uint32_t next;
    if (bitState < kEntries / 2) [[likely]] {
      std::memcpy(&next, &counts[2 * bitState], sizeof next);
    } else {
      next = followDeepState();
    }
    next0 = counts[kPredictions + std::size_t{next & 0xffff}];
    next1 = counts[kPredictions + std::size_t{next >> 16}];
    // The entries five decisions ahead share one cache line: fetch it now.
    if (bitState < kEntries / kLine) __builtin_prefetch(&counts[bitState * kLine]);
  }

  void byteUpdate(std::uint8_t) {}

  // Back to the state 1, with its prediction and its followers' read again from the table.
  void restart() {
    bitState = 1;
    prediction = counts[kPredictions + std::size_t{counts[1]}];
    std::uint32_t next;
    std::memcpy(&next, &counts[2], sizeof next);
    next0 = counts[kPredictions + std::size_t{next & 0xffff}];
    next1 = counts[kPredictions + std::size_t{next >> 16}];
  }

 private:
  // bitState at depth 23 or beyond: the pairs of the two states that can follow it. Past
  // depth 23 the state starts again at 1, whose followers are read as usual. After depth 23
  // both decisions start again at 1, except a 0 after 23 zeros, which leads to the state 2^24:
  // a fresh pair that is never counted. The state 2^24 is followed by 1 either way.
  [[gnu::always_inline]] std::uint32_t followDeepState() {
    std::uint32_t next;
    if (bitState > kEntries) {
      bitState = 1;
      std::memcpy(&next, &counts[2], sizeof next);
    } else {
      std::uint32_t first = counts[1];
      next = first << 16 | (bitState == kEntries / 2 ? 0 : first);
    }
    return next;
  }

  static core::Table<std::uint16_t> makeTable() {
    core::Table<std::uint16_t> table = core::zeroTable<std::uint16_t>(kTableBytes / sizeof(std::uint16_t),
                                                 "count table");
    for (std::uint32_t n1 = 0; n1 < 256; ++n1)
      for (std::uint32_t n0 = 0; n0 < 256; ++n0)
        table[kPredictions + (n0 | n1 << 8)] =
            static_cast<std::uint16_t>(core::countPrediction(n0, n1));
    return table;
  }
};

}  // namespace melsdra
