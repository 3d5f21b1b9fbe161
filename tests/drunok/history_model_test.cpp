// The bit-history model against a plain model that keeps every count at its own index, the
// compressing loop and the decoding step against bit-by-bit coding, the decoders' layout, the
// division-free probability, the count rules and the rank widths.

#include "history_counts/history_model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "core/counts.hpp"
#include "history_counts/length_framing.hpp"
#include "drunok/list_coder.hpp"
#include "history_counts/newest_first_model.hpp"
#include "history_counts/steady_decoding.hpp"
#include "drunok/successor_alphabet.hpp"
#include "tests/core/coder_files.hpp"

namespace {

using drunok::CountRule;

// Counts at their index, learnt with the rule written out step by step.
struct PlainModel {
  CountRule rule;
  unsigned bits;
  std::vector<std::uint8_t> table;
  std::uint32_t history0 = 0, history1 = 0;

  PlainModel(CountRule r, unsigned b) : rule(r), bits(b), table(std::size_t{2} << b) {}

  unsigned predict() const {
    unsigned n1 = table[history1], n0 = table[history0];
    return (4096 * n1 + 4096) / (n1 + n0 + 2);
  }

  void update(int y) {
    std::uint32_t& hit = y ? history1 : history0;
    std::uint32_t& other = y ? history0 : history1;
    unsigned v = table[hit];
    if (rule == CountRule::HalveOld) {
      if (v + 8 > 254) {
        table[hit] = static_cast<std::uint8_t>(v >> 1);
        table[other] = static_cast<std::uint8_t>(table[other] >> 1);
      } else {
        table[hit] = static_cast<std::uint8_t>(v + 8);
      }
    } else {
      v += 8;
      if (v > 247) {
        table[hit] = static_cast<std::uint8_t>(v >> 1);
        table[other] = static_cast<std::uint8_t>(table[other] >> 1);
      } else {
        table[hit] = static_cast<std::uint8_t>(v);
      }
    }
    hit = (hit >> 1) + (1u << bits);
    other >>= 1;
  }
};

// Bits that repeat short patterns, so that contexts recur and counts reach their limits.
std::vector<int> patternedBits(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<int> bits;
  while (bits.size() < n) {
    unsigned pattern = rng() & 0xff, width = 1 + rng() % 8, repeats = 1 + rng() % 40;
    for (unsigned r = 0; r < repeats; ++r)
      for (unsigned j = 0; j < width; ++j) bits.push_back((pattern >> j) & 1);
  }
  bits.resize(n);
  return bits;
}

template <CountRule Rule, unsigned Bits>
void expectSameAsPlainModel() {
  using Model = drunok::HistoryModel<Rule, Bits>;
  Model model;
  PlainModel plain(Rule, Bits);
  std::vector<int> bits = patternedBits(200000, Bits);
  for (std::size_t t = 0; t < bits.size(); ++t) {
    ASSERT_EQ(model.predict(), plain.predict()) << "bit " << t;
    model.update(bits[t]);
    plain.update(bits[t]);
    ASSERT_EQ(model.history1, plain.history1);
    ASSERT_EQ(model.history0, plain.history0);
    if (t < 64) {
      ASSERT_EQ(model.steady(), t >= Bits) << "bit " << t;
    }
  }
  for (std::uint32_t i = 0; i < Model::kTableBytes; ++i) ASSERT_EQ(model.count(i), plain.table[i]) << i;
}

TEST(HistoryModel, GroupedCountsPredictAsCountsAtTheirIndex) {
  expectSameAsPlainModel<CountRule::HalveOld, 10>();
  expectSameAsPlainModel<CountRule::HalveRaised, 10>();
  expectSameAsPlainModel<CountRule::HalveOld, 23>();
  expectSameAsPlainModel<CountRule::HalveRaised, 22>();
  expectSameAsPlainModel<CountRule::HalveOld, 24>();  // on a pool of pages
}

// The compressing loop against the coder's encodeBit with the model's predict and update: the
// same stream, counts and histories. Long runs drive counts to their limit, where they are
// halved, and give lists whose neighbouring entries share a group.
std::vector<int> runBits() {
  std::vector<int> bits = patternedBits(30000, 5);
  for (int i = 0; i < 3000; ++i) bits.push_back(0);
  for (int i = 0; i < 3000; ++i) bits.push_back(i & 1);
  for (int i = 0; i < 2000; ++i) bits.push_back(1);
  return bits;
}
const std::size_t kSteadyFrom = 300;  // past the first B + 1 bits, as the alphabet is

// The stream that encodeBit writes for bits, with the model's predict and update for each.
template <class Model>
auto bitByBitStream(Model& model, const std::vector<int>& bits) {
  return testing_support::encodeToBytes([&](core::OutputFile& out) {
    drunok::Encoder coder;
    coder.initCompress(out);
    for (int y : bits) {
      coder.encodeBit(y, model.predict());
      model.update(y);
    }
    coder.flush();
  });
}

template <unsigned Bits>
void expectListedAsBitByBit() {
  using Model = drunok::HistoryModel<CountRule::HalveOld, Bits>;
  std::vector<int> bits = runBits();
  const std::size_t steady = kSteadyFrom;
  Model single, listed;
  drunok::ListBuffers<Model> buffers;
  auto reference = bitByBitStream(single, bits);
  auto stream = testing_support::encodeToBytes([&](core::OutputFile& out) {
    drunok::Encoder coder;
    coder.initCompress(out);
    for (std::size_t t = 0; t < steady; ++t) {
      coder.encodeBit(bits[t], listed.predict());
      listed.update(bits[t]);
    }
    // Two runs, as two blocks, the first over several chunks and a part of one.
    std::size_t split = 20000;
    for (auto [from, to] : {std::pair{steady, split}, std::pair{split, bits.size()}}) {
      std::vector<std::uint32_t> words((to - from) / 32 + 1, 0);
      for (std::size_t t = from; t < to; ++t)
        if (bits[t]) words[(t - from) / 32] |= 1u << (31 - (t - from) % 32);
      drunok::codeRunListed<24>(listed, coder, buffers, to - from, words.data());
    }
    coder.flush();
  });
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(stream, reference);
  EXPECT_EQ(listed.history1, single.history1);
  EXPECT_EQ(listed.history0, single.history0);
  EXPECT_EQ(listed.slot1, single.slot1);
  for (std::uint32_t i = 0; i < Model::kTableBytes; ++i)
    ASSERT_EQ(listed.count(i), single.count(i)) << "index " << i;
}

TEST(ListCoder, RunsCodeAsBitByBitCoding) {
  expectListedAsBitByBit<12>();
  expectListedAsBitByBit<24>();  // on a pool of pages
}

// The eight-lane slot list against the four-lane one, for chunks of every length class: short
// ones, whose lanes run past the end, and ones that start within a run. On a pool of pages the
// wide list is placed as it is made: its entries are the narrow ones at their places, the coded
// bit kept, and it hands out pages for exactly the slots of the chunk.
template <unsigned Bits>
void expectWideListAsNarrow() {
  using Model = drunok::HistoryModel<CountRule::HalveOld, Bits>;
  Model model;
  std::set<std::uint32_t> pages;  // pages reached by the chunks so far, page 0 left out
  std::mt19937 rng(4);
  std::vector<std::uint32_t> words(400);
  for (auto& w : words) w = rng();
  auto word = [&](std::uint64_t i) { return i < words.size() ? words[i] : 0u; };
  for (std::uint64_t n : {1, 31, 32, 33, 255, 256, 257, 1000, 8192}) {
    for (std::uint64_t from : {0, 64, 4096}) {
      std::vector<std::uint32_t> narrow(n + 8 * 32, 0), wide(n + 8 * 32, 0);
      std::uint32_t h = rng() & ((Model::kTop << 1) - 1);
      Model::listSlots(narrow.data(), h, from, n, word);
      drunok::listSlotsWide(model, wide.data(), h, from, n, words.data(), words.size());
      narrow.resize(n);
      wide.resize(n);
      if constexpr (Model::kPooled) {
        for (std::uint32_t e : narrow)
          if (((e & Model::kSlotMask) >> 12) != 0) pages.insert((e & Model::kSlotMask) >> 12);
        ASSERT_EQ(model.pages.rowsInUse(), pages.size() + 1) << n << " from " << from;
        model.placeList(narrow.data(), n);
      }
      ASSERT_EQ(wide, narrow) << n << " from " << from;
    }
  }
}

TEST(ListCoder, WideSlotListAsNarrow) {
  if (!drunok::wideVectors()) GTEST_SKIP() << "no 256-bit vectors here";
  expectWideListAsNarrow<23>();
  expectWideListAsNarrow<24>();  // on a pool of pages
}

// drunok's decoding step, on the decoder's layout, against the encoder's model: the stream that
// encodeBit writes with the encoder's predict and update decodes to the same bits, with the same
// counts and history. The runs and alternations of runBits put the next bit's counts in the
// group of the bit being learnt, where the step must read them again; the step is left and
// taken up again.
template <unsigned Bits>
void expectSteppedAsBitByBit() {
  using Model = drunok::HistoryModel<CountRule::HalveOld, Bits>;
  using Read = drunok::NewestFirstModel<CountRule::HalveOld, Bits>;
  using Step = drunok::SteadyDecoding<Read, drunok::Decoder>;
  std::vector<int> bits = runBits();
  Model single;
  Read stepped;
  auto stream = bitByBitStream(single, bits);
  std::vector<int> decoded;
  testing_support::decodeFromBytes(stream, [&](core::InputFile& in) {
    drunok::Decoder coder;
    coder.initDecompress(in);
    for (std::size_t t = 0; t < kSteadyFrom; ++t) {
      int y = coder.decodeBit(stepped.predict());
      stepped.update(y);
      decoded.push_back(y);
    }
    for (std::size_t end : {std::size_t{5000}, std::size_t{5001}, bits.size()}) {
      Step d = Step::begin(stepped, coder);
      while (decoded.size() < end) decoded.push_back(static_cast<int>(d.bit()));
      d.end(stepped, coder);
    }
  });
  ASSERT_EQ(decoded, bits);
  EXPECT_EQ(stepped.recent1, Read::reversed(single.history1));
  EXPECT_EQ(stepped.recent0, Read::reversed(single.history0));
  for (std::uint32_t i = 0; i < Model::kTableBytes; ++i)
    ASSERT_EQ(stepped.count(i), single.count(i)) << "index " << i;
}

TEST(SteadyDecoding, DecodesAsBitByBitDecoding) {
  expectSteppedAsBitByBit<12>();
  expectSteppedAsBitByBit<16>();
  expectSteppedAsBitByBit<24>();  // on pools of pages
}

// The decoders' layout: complements share a group, every index has a slot of its own, and a
// step's next slot and line six bits on are those of slotOf, at drunel's largest table, at
// drunok's smallest and at its largest, where the shifted bits take more than 32 bits.
template <unsigned Bits>
void expectLayoutHolds(std::uint32_t seed) {
  using Read = drunok::NewestFirstModel<CountRule::HalveOld, Bits>;
  using Shifted = typename Read::Shifted;
  std::mt19937 rng(seed);
  for (int trial = 0; trial < 20000; ++trial) {
    std::uint32_t r = rng() & Read::kRecentMask;
    ASSERT_EQ(Read::slotOf(r ^ Read::kRecentMask), Read::slotOf(r) ^ 3) << r;
    ASSERT_EQ(Read::reversed(Read::reversed(r)), r);
    // A step's shifted bits carry older bits above the history; they must not matter.
    Shifted shifted = static_cast<Shifted>((static_cast<Shifted>(rng()) << (Bits + 3)) | (Shifted{r} << 2));
    for (std::uint32_t y : {0u, 1u})
      ASSERT_EQ(Read::nextSlot(shifted) + y, Read::slotOf(((r << 1) | y) & Read::kRecentMask))
          << r;
    std::uint32_t line = Read::lineSixOn(shifted);
    for (std::uint32_t next = 0; next < 32; ++next) {  // the next bit and the four after it
      std::uint32_t later = ((r << 5) | next) & Read::kRecentMask;
      ASSERT_EQ(Read::slotOf(later) & ~63u, line) << r << " " << next;
    }
  }
}

TEST(NewestFirstModel, SlotsNextSlotAndLineAhead) {
  expectLayoutHolds<27>(9);
  expectLayoutHolds<23>(10);
  expectLayoutHolds<30>(11);
  // One slot per index: on a small table every slot is taken once.
  using Small = drunok::NewestFirstModel<CountRule::HalveRaised, 10>;
  std::vector<int> seen(Small::kTableBytes);
  for (std::uint32_t r = 0; r <= Small::kRecentMask; ++r) ++seen[Small::slotOf(r)];
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

TEST(HistoryModel, ProbabilityWithoutDivisionIsExactForAllCounts) {
  unsigned highest = 0;
  for (unsigned n1 = 0; n1 < 256; ++n1)
    for (unsigned n0 = 0; n0 < 256; ++n0) {
      ASSERT_EQ(core::predictSmall(n0, n1), (4096 * n1 + 4096) / (n1 + n0 + 2)) << n1 << " " << n0;
      highest = std::max(highest, core::predictSmall(n0, n1));
    }
  // The compressing loop splits without a range check, which needs p below 4096.
  EXPECT_EQ(highest, 4080u);
}

TEST(HistoryModel, CountRules) {
  struct Case {
    CountRule rule;
    unsigned old;
    unsigned raised;
    bool otherHalved;
  };
  const Case cases[] = {
      // The raised count is halved above 247: 240 becomes 248, stored as 124.
      {CountRule::HalveRaised, 239, 247, false},
      {CountRule::HalveRaised, 240, 124, true},
      {CountRule::HalveRaised, 0, 8, false},
      // The old count is halved from 247 on, without adding 8.
      {CountRule::HalveOld, 246, 254, false},
      {CountRule::HalveOld, 247, 123, true},
      {CountRule::HalveOld, 254, 127, true},
  };
  for (const auto& c : cases) {
    bool old = c.rule == CountRule::HalveOld;
    const auto& raised = old ? drunok::kCountStep<CountRule::HalveOld>.raised
                             : drunok::kCountStep<CountRule::HalveRaised>.raised;
    const auto& shift = old ? drunok::kCountStep<CountRule::HalveOld>.otherShift
                            : drunok::kCountStep<CountRule::HalveRaised>.otherShift;
    EXPECT_EQ(raised[c.old], c.raised) << c.old;
    EXPECT_EQ(shift[c.old], c.otherHalved ? 1 : 0) << c.old;
  }
}

TEST(SuccessorAlphabet, RankWidths) {
  const std::pair<unsigned, unsigned> cases[] = {{1, 1}, {2, 1}, {3, 2},   {4, 2},   {5, 3},
                                                 {8, 3}, {9, 4}, {128, 7}, {129, 8}, {256, 8}};
  for (auto [count, width] : cases) EXPECT_EQ(drunok::rankWidth(count), width) << count;
}

}  // namespace
