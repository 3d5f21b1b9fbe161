#pragma once
// Bit-history model: one table of 8-bit counts addressed by the most recently coded bits.
// history1 holds the last B + 1 coded bits (the newest at bit B) and history0 their complement,
// so T[history1] counts how often a 1 followed that history and T[history0] how often a 0 did.
//
// The counts are stored in a grouped layout rather than at their index. An index and its
// complement, with either value of the newest bit, share one group of four adjacent bytes: in
// steady state both counts of a bit sit in one group. The group is chosen by the other B bits,
// canonicalised by their oldest bit so that complements meet, and its number is rotated so that
// the four newest of those bits pick the group within a 64-byte line. The line of the sixth bit
// to come is therefore known before any of the five before it is coded: a decoder, which cannot
// know its bits in advance, still fetches exactly the line it will need.


#include <array>
#include <cstddef>
#include <cstdint>

namespace drunok {

// ceil(2^29 / d): with it, floor(n / d) = (n * r[d]) >> 29 for every n below 2^20 and d up to 512.
inline constexpr auto kReciprocal = [] {
  std::array<std::uint64_t, 513> r{};
  for (std::uint64_t d = 1; d < r.size(); ++d) r[d] = ((std::uint64_t{1} << 29) + d - 1) / d;
  return r;
}();

// (4096 * n1 + 4096) / (n1 + n0 + 2) for counts up to 255, computed without a division.
inline unsigned probability(unsigned n1, unsigned n0) {
  return static_cast<unsigned>(((n1 + 1) * kReciprocal[n1 + n0 + 2]) >> 17);
}

// How a count reacts when it is raised by 8.
enum class CountRule {
  HalveOld,     // if old + 8 > 254: this count = old / 2 and the other is halved
  HalveRaised,  // if old + 8 > 247: this count = (old + 8) / 2 and the other is halved
};

// The rule as two tables over the old count of the coded bit, so that learning takes no
// branch: the new count, and the shift (0 or 1) applied to the other count.
template <CountRule Rule>
struct CountStep {
  std::array<std::uint8_t, 256> raised{};
  std::array<std::uint8_t, 256> otherShift{};
  constexpr CountStep() {
    for (unsigned v = 0; v < 256; ++v) {
      bool halve = Rule == CountRule::HalveOld ? v + 8 > 254 : v + 8 > 247;
      unsigned next = !halve ? v + 8 : Rule == CountRule::HalveOld ? v >> 1 : (v + 8) >> 1;
      raised[v] = static_cast<std::uint8_t>(next);
      otherShift[v] = halve ? 1 : 0;
    }
  }
};
template <CountRule Rule>
inline constexpr CountStep<Rule> kCountStep{};

// Bits is B, fixed at compile time so that every mask and shift is a constant.
template <CountRule Rule, unsigned Bits>
struct HistoryModel {
  static_assert(Bits >= 6 && Bits <= 30);
  static constexpr std::uint32_t kTop = 1u << Bits;  // added to the index of the bit just coded
  static constexpr std::size_t kTableBytes = std::size_t{2} << Bits;

  std::uint8_t* table = nullptr;  // kTableBytes counts
  std::uint32_t history0 = 0;
  std::uint32_t history1 = 0;
  std::uint32_t slot0 = 0;  // where the counts of history0 and history1 are stored
  std::uint32_t slot1 = 0;
  unsigned count0 = 0;  // the counts read by predict, learnt by update
  unsigned count1 = 0;

  explicit HistoryModel(std::uint8_t* zeroTable) : table(zeroTable) {}

  // 16 groups of four counts fill a 64-byte line.
  static constexpr unsigned kKeyBits = Bits - 1;
  static constexpr std::uint32_t kKeyMask = (1u << kKeyBits) - 1;
  static constexpr unsigned kLineGroupBits = 4;

  // Offset of the group of four counts holding the indexes whose low B bits are g or their
  // complement. The oldest bit says whether g is taken as it is or complemented, and the key
  // that remains is rotated so that its four newest bits come last.
  static std::uint32_t groupOf(std::uint32_t g) {
    std::uint32_t flip = g & 1;
    std::uint32_t key = ((g ^ (0u - flip)) >> 1) & kKeyMask;
    std::uint32_t rotated =
        ((key << kLineGroupBits) | (key >> (kKeyBits - kLineGroupBits))) & kKeyMask;
    return rotated << 2;
  }

  static std::uint32_t slotOf(std::uint32_t index) {
    std::uint32_t low = index & (kTop - 1);
    return groupOf(low) | ((low & 1) << 1) | (index >> Bits);
  }

  std::uint8_t& count(std::uint32_t index) { return table[slotOf(index)]; }

  // Steady: history0 is the complement of history1, true once B + 1 bits have been coded and
  // from then on. Its counts then sit in the same group as those of history1, at slot1 ^ 3, and
  // steady predict and update leave history0 and slot0 alone until leaveSteady sets them.
  template <bool Steady = false>
  unsigned predict() {
    count1 = table[slot1];
    count0 = table[Steady ? slot1 ^ 3 : slot0];
    return probability(count1, count0);
  }

  // Learns y from the counts that predict read.
  template <bool Steady = false>
  void learn(int y) {
    std::uint32_t zero = Steady ? slot1 ^ 3 : slot0;
    std::uint32_t hit = y ? slot1 : zero;
    std::uint32_t other = y ? zero : slot1;
    unsigned v = y ? count1 : count0;
    unsigned o = y ? count0 : count1;
    // The other count first: the two slots coincide only at the very first bit, whose count
    // is 0 and not halved, and then the raised count must be the one kept.
    table[other] = static_cast<std::uint8_t>(o >> kCountStep<Rule>.otherShift[v]);
    table[hit] = kCountStep<Rule>.raised[v];
  }

  template <bool Steady = false>
  void update(int y) {
    learn<Steady>(y);
    // slotOf of the new history1, split so that all but its last bit comes from the old one:
    // the low B bits of the new index are the old index shifted, and its top bit is y. The
    // decoder learns y last, so only an "or" stands between y and the next prediction.
    std::uint32_t low = history1 >> 1;
    std::uint32_t base = groupOf(low) | ((low & 1) << 1);
    std::uint32_t one = y ? kTop : 0;
    history1 = (history1 >> 1) + one;
    slot1 = base | static_cast<std::uint32_t>(y);
    if constexpr (!Steady) {
      history0 = (history0 >> 1) + (kTop - one);
      slot0 = slotOf(history0);
    }
  }

  bool steady() const { return history0 == (history1 ^ (2 * kTop - 1)); }

  void leaveSteady() {
    history0 = history1 ^ (2 * kTop - 1);
    slot0 = slot1 ^ 3;
  }

  // Steady coding of a run of bits known in advance, packed most significant first in 32-bit
  // words (readable up to Ahead bits past the run). The history walks Ahead bits in front of
  // the coder, so each group is fetched that long before it is needed, and the coder takes
  // its slot from a small ring instead of working it out again. code(y, p) codes bit y with
  // probability p.
  template <unsigned Ahead, class Code>
  void codeRun(std::uint64_t count, const std::uint32_t* words, const Code& code) {
    auto bit = [words](std::uint64_t t) { return (words[t >> 5] >> (~t & 31)) & 1; };
    static_assert(Ahead > 0 && Ahead < 64);
    std::uint32_t history[64];  // history1 before bit t, at t % 64
    std::uint32_t slots[64];    // its slot
    std::uint32_t ahead = history1;
    history[0] = ahead;
    slots[0] = slot1;
    for (unsigned t = 0; t < Ahead; ++t) {
      ahead = (ahead >> 1) + (bit(t) ? kTop : 0);
      history[(t + 1) & 63] = ahead;
      slots[(t + 1) & 63] = slotOf(ahead);
      __builtin_prefetch(table + slots[(t + 1) & 63], 1);
    }
    for (std::uint64_t t = 0; t < count; ++t) {
      std::uint64_t u = t + Ahead;
      ahead = (ahead >> 1) + (bit(u) ? kTop : 0);
      std::uint32_t next = slotOf(ahead);
      history[(u + 1) & 63] = ahead;
      slots[(u + 1) & 63] = next;
      __builtin_prefetch(table + next, 1);

      slot1 = slots[t & 63];
      int y = static_cast<int>(bit(t));
      code(y, predict<true>());
      learn<true>(y);
    }
    history1 = history[count & 63];
    slot1 = slotOf(history1);
    leaveSteady();
  }

  // Fetches the line of the bit Depth bits ahead (Depth 1 is the next bit). Its group is fixed
  // by history1 >> (Depth - 1) and by the Depth - 2 bits still to come before it; those are the
  // newest bits of its key and only move the group within the line, for a Depth up to 6.
  template <int Depth>
  void prefetchAhead() const {
    static_assert(Depth >= 2 && Depth <= 2 + static_cast<int>(kLineGroupBits));
    __builtin_prefetch(table + groupOf(history1 >> (Depth - 1)), 1);
  }

  // For a coder that knows the bits to come: follows history1 ahead of the model and fetches
  // the group each of those bits will use. It holds copies rather than a pointer to the model,
  // so that the model's state can stay in registers.
  struct Lookahead {
    std::uint8_t* table;
    std::uint32_t history1;
    void bit(unsigned y) {
      history1 = (history1 >> 1) + (y ? kTop : 0);
      __builtin_prefetch(table + groupOf(history1 & (kTop - 1)), 1);
    }
  };
  Lookahead lookahead() const { return {table, history1}; }

  // The counts of the next bit, for a model that codes again only several bits later. Once
  // steady, both lie in the group of slot1.
  void prefetchNext() const { __builtin_prefetch(table + slot1, 1); }
};

}  // namespace drunok
