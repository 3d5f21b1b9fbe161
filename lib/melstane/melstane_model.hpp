#pragma once
// melstane's model: before each byte, the byte that followed the last occurrence of the three
// preceding bytes is a prediction; a flag says whether it is right, and only a missing or wrong
// prediction is followed by the byte's eight bits from the literal model.

#include <array>
#include <cstdint>

#include "core/files.hpp"
#include "core/tables.hpp"
#include "match/counter_pair.hpp"
#include "match/literal_model.hpp"

namespace melstane {

// Where the pair of each flag history lies among the 256 of its context: the histories of
// runs of right predictions (1, 3, 7, ..., 255) first, then the others in order. The histories
// in use after a context cluster at the front, in one or two cache lines.
struct FlagHistorySlots {
  std::array<std::uint8_t, 256> slot;
  constexpr FlagHistorySlots() : slot() {
    unsigned next = 8;
    for (unsigned h = 1; h < 256; ++h) {
      bool run = (h & (h + 1)) == 0;  // all ones
      slot[h] = static_cast<std::uint8_t>(run ? 31 - __builtin_clz(h + 1) - 1 : next++);
    }
  }
};
inline constexpr FlagHistorySlots kFlagHistorySlots{};

// Predicts the flag from the last two bytes and the flags before it. The pairs of a context lie
// together, ordered by kFlagHistorySlots: a context's pairs in use share few cache lines, where a
// layout by history first spreads them over one line per history. A context's pairs are found
// by the number of its row in the literal model's pool (that of the same two bytes as order-2
// literal context), so they too are used in order from the start of the table.
//
// The counts are 16-bit, but nearly every flag pair keeps both below 255 for a whole run (all
// but about 800 of 355,000 on 3 MB of machine code), so each pair is held in two bytes while
// it can: a context takes 512 bytes and its pairs in use half as many cache lines and pages. A
// pair whose count reaches 255 moves to the 16-bit table beside it, at the same index, and its
// byte of zeros is set to 255 to say so (a narrow count never holds 255). The 16-bit table is
// touched only by those pairs, so it keeps small pages.
struct MatchFlagModel {
  struct NarrowPair {
    std::uint8_t n[2];  // zeros, ones; zeros = 255: the pair lives in the 16-bit table
  };
  static constexpr std::size_t kRows = 65793;  // the literal model's contexts
  static constexpr std::size_t kPairs = kRows * 256;
  static constexpr std::uint8_t kMoved = 255;

  core::Table<NarrowPair> pairs = core::zeroTable<NarrowPair>(kPairs, "flag model", core::Fill::InOrder);
  core::Table<CounterPair16> widePairs = core::zeroTable<CounterPair16>(kPairs, "flag model");
  core::FillAhead pairsAhead{pairs, kPairs * sizeof(NarrowPair)};
  std::uint32_t flagRow = 0;      // the row of (byte before last) * 256 + last byte
  std::uint32_t flagHistory = 1;  // the last flags behind a leading 1

  static std::size_t indexFor(std::uint32_t row, std::uint32_t history) {
    return std::size_t{row} * 256 + kFlagHistorySlots.slot[history];
  }
  const NarrowPair* pairFor(std::uint32_t row, std::uint32_t history) const {
    return pairs + indexFor(row, history);
  }
  std::size_t index() const { return indexFor(flagRow, flagHistory); }

  // The prediction of the current pair.
  unsigned p() const {
    std::size_t i = index();
    NarrowPair pair = pairs[i];
    if (pair.n[0] == kMoved) [[unlikely]]
      return widePairs[i].p();
    return core::predictWideByDouble(pair.n[0], pair.n[1]);
  }

  void learn(int y) {
    std::size_t i = index();
    NarrowPair& pair = pairs[i];
    if (pair.n[0] == kMoved) [[unlikely]] {
      widePairs[i].learn(y);
    } else {
      unsigned c = pair.n[y] + 1u;
      if (c == kMoved) [[unlikely]]
        moveToWide(i, y);
      else
        pair.n[y] = static_cast<std::uint8_t>(c);
    }
    flagHistory = 2 * flagHistory + static_cast<std::uint32_t>(y);
    if (flagHistory >= 256) flagHistory = 1;
  }

  // The counts of pair i as 16-bit ones, wherever they are held.
  CounterPair16 counts(std::size_t i) const {
    NarrowPair pair = pairs[i];
    if (pair.n[0] == kMoved) return widePairs[i];
    return CounterPair16{{pair.n[0], pair.n[1]}};
  }

 private:
  // Count y of pair i has reached 255: far from the 16-bit limit, so no halving.
  [[gnu::cold, gnu::noinline]] void moveToWide(std::size_t i, int y) {
    NarrowPair& pair = pairs[i];
    pair.n[y] = kMoved;
    widePairs[i] = CounterPair16{{pair.n[0], pair.n[1]}};
    pair.n[0] = kMoved;
  }
};

struct MelstaneModel {
  // 1 + the byte that followed the last occurrence of each three-byte context; 0 = none. A row
  // holds the 32 contexts that share their two older bytes and the top three bits of the last
  // one, by its other bits. On machine code rows of all 256 contexts after two bytes hold about
  // five entries in use each: 31 MB on the 3 MB binary, where rows of 32 take 9 MB and their
  // numbers 2 MiB.
  static constexpr unsigned kKeyBits = 3;  // bits of the last byte in a row's key
  static constexpr unsigned kRowEntries = 256 >> kKeyBits;
  static constexpr std::size_t kSuccessorRows = std::size_t{1} << (16 + kKeyBits);
  core::RowPool<std::uint16_t, kRowEntries, kSuccessorRows> successors{"successor table"};
  core::FillAhead successorsAhead{successors.row(0), kSuccessorRows * kRowEntries * sizeof(std::uint16_t)};
  std::uint32_t history = 0;  // third-last * 65536 + second-last * 256 + last byte
  std::uint16_t* successorRow = successors.take(0);  // the row of history
  MatchFlagModel flags;
  LiteralModel<CounterPair16, LiteralLearning::SelectedAndOrder2Twice> literals;
  bool flagSelected = false;  // which model coded the last bit

  // The prediction for the next byte, or -1 when its context has not occurred yet.
  int successor() const { return static_cast<int>(successorRow[history & (kRowEntries - 1)]) - 1; }

  // Codes byte c; next is the byte after it (or -1), whose tables are fetched meanwhile.
  template <class Coder>
  [[gnu::flatten]] void encode(Coder& coder, unsigned c, int next) {
    // The number of the successor row after next and the literal heads, two bytes ahead.
    if (next >= 0) {
      successors.prefetchRowNumber(rowKey(history << 8 | c, static_cast<unsigned>(next)));
      literals.prefetchHeads(c, static_cast<unsigned>(next));
    }
    int u = successor();
    bool literal = true;
    if (u >= 0) {
      int flag = u == static_cast<int>(c);
      unsigned historyAfter = 2 * flags.flagHistory + static_cast<unsigned>(flag);
      prefetchFor(c, next, historyAfter >= 256 ? 1 : historyAfter);
      coder.encodeBit(flag, flags.p());
      flags.learn(flag);
      flagSelected = true;
      literal = !flag;
    } else {
      prefetchFor(c, next, flags.flagHistory);
    }
    if (literal) {
      literals.encode(coder, c);
      flagSelected = false;
    }
    byteDone(c);
  }

  template <class Coder>
  [[gnu::flatten]] unsigned decode(Coder& coder) {
    int u = successor();
    if (u >= 0) {
      // Most predictions are right: fetch what the next byte reads if this one is u while
      // the flag is decoded.
      std::uint32_t nextFlagHistory = 2 * flags.flagHistory + 1;
      prefetchFor(static_cast<unsigned>(u), -1, nextFlagHistory >= 256 ? 1 : nextFlagHistory);
      int flag;
      if constexpr (requires { coder.decodeFlag(0u); })
        flag = coder.decodeFlag(flags.p());  // a coder that decides flags in a way of their own
      else
        flag = coder.decodeBit(flags.p());
      flags.learn(flag);
      flagSelected = true;
      if (flag) {
        byteDone(static_cast<unsigned>(u));
        return static_cast<unsigned>(u);
      }
    }
    // Once the high nibble is known, the next byte's successor entry is among 16 neighbours;
    // its flag pair is known once the byte is.
    unsigned c = literals.decodeAhead(coder, [this](unsigned high) {
      __builtin_prefetch(successors.peek(rowKey(history, high << 4)) + ((high << 4) & (kRowEntries - 1)));
    });
    flagSelected = false;
    byteDone(c);
    __builtin_prefetch(flags.pairFor(flags.flagRow, flags.flagHistory));
    return c;
  }

  // What flush is given: the pair the selected model would use for the next bit.
  unsigned predictNext() { return flagSelected ? flags.p() : literals.predictFirstBit(); }

 private:
  // The key of the successor row of the context of the two last bytes of h and c.
  static std::uint32_t rowKey(std::uint32_t h, unsigned c) {
    return ((h & 0xffff) << kKeyBits) | (c >> (8 - kKeyBits));
  }

  void byteDone(unsigned c) {
    successorRow[history & (kRowEntries - 1)] = static_cast<std::uint16_t>(c + 1);
    unsigned last = history & 0xff;
    literals.selectContext(last, c);
    flags.flagRow = literals.order2Row;
    flags.pairsAhead.reach(literals.rows.rowsInUse() * 256 * sizeof(MatchFlagModel::NarrowPair));
    successorRow = successors.take(rowKey(history, c));
    successorsAhead.reach(successors.rowsInUse() * kRowEntries * sizeof(std::uint16_t));
    history = ((history << 8) & 0xffffff) | c;
    // The numbers of the rows that the byte after next may use, for decoding.
    successors.prefetchRowNumber(rowKey(history, 0));
    // The successor entry and flag pair of the next byte were fetched while c was decoded.
    literals.prefetch();
  }

  // Fetches what the byte after c reads: its successor entry, its flag pair with the given
  // history and its literal runs (only the first one when next, the byte after c, is not known).
  void prefetchFor(unsigned c, int next, unsigned nextFlagHistory) {
    unsigned last = history & 0xff;
    __builtin_prefetch(successors.peek(rowKey(history, c)) + (c & (kRowEntries - 1)));
    __builtin_prefetch(flags.pairFor(literals.order2RowIfSeen(last, c), nextFlagHistory));
    if (next >= 0)
      literals.prefetchFor(last, c, static_cast<unsigned>(next));
    else
      literals.prefetchOrder2Head(last, c);
  }
};

}  // namespace melstane
