// Unit tests of the shared count pair and literal model, and of melstane's flag model.

#include <gtest/gtest.h>

#include <vector>

#include "match/counter_pair.hpp"
#include "match/literal_model.hpp"
#include "melstane/melstane_model.hpp"
#include "tests/support/run.hpp"

namespace {

using melstane::CounterPair16;
using melstane::CounterPair8;

// Records the coded bits and their probabilities.
struct RecordingCoder {
  std::vector<int> bits;
  std::vector<unsigned> probabilities;
  void encodeBit(int y, unsigned p) {
    bits.push_back(y);
    probabilities.push_back(p);
  }
};

TEST(CounterPair, CountsAreHalvedWhenOneReachesItsLimit) {
  CounterPair16 wide{1000, 0};
  for (int i = 0; i < 65534; ++i) wide.learn(1);
  EXPECT_EQ(wide.count1(), 65534u);
  wide.learn(1);
  EXPECT_EQ(wide.count0(), 500u);
  EXPECT_EQ(wide.count1(), 32767u);

  CounterPair8 narrow{0, 9};
  for (int i = 0; i < 254; ++i) narrow.learn(0);
  EXPECT_EQ(narrow.count0(), 254u);
  narrow.learn(0);
  EXPECT_EQ(narrow.count0(), 127u);
  EXPECT_EQ(narrow.count1(), 4u);
}

TEST(CounterPair, LearningSeveralTimesEqualsSingleSteps) {
  for (std::uint16_t start : {0, 1, 32766, 65531, 65532, 65533, 65534}) {
    for (unsigned k = 1; k <= 3; ++k) {
      for (int y : {0, 1}) {
        CounterPair16 steps{start, 77}, once{start, 77};
        if (y) steps = once = CounterPair16{77, start};
        for (unsigned i = 0; i < k; ++i) steps.learn(y);
        once.learnTimes(y, k);
        EXPECT_EQ(once.count0(), steps.count0()) << start << " " << k << " " << y;
        EXPECT_EQ(once.count1(), steps.count1()) << start << " " << k << " " << y;
      }
    }
  }
}

TEST(CounterPair, PredictionsMatchTheCountFormula) {
  EXPECT_EQ((CounterPair16{0, 0}.p()), 2048u);
  EXPECT_EQ((CounterPair8{0, 0}.p()), 2048u);
  EXPECT_EQ((CounterPair16{0, 65534}.p()), 4095u);
  EXPECT_EQ((CounterPair16{65534, 0}.p()), 0u);
  // The 16-bit pairs avoid the integer division: check it against the formula along lines
  // through the whole range of counts, where a rounding fault would show.
  for (std::uint32_t a = 0; a < 65535; ++a) {
    for (std::uint32_t b : {0u, 1u, 2u, 3u, 7u, 100u, 4095u, 4097u, 32767u, 65533u, 65534u, a, a + 1, 2 * a}) {
      if (b > 65534) continue;
      CounterPair16 x{static_cast<std::uint16_t>(a), static_cast<std::uint16_t>(b)};
      CounterPair16 y{static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(a)};
      ASSERT_EQ(x.p(), (4096 * b + 4096) / (a + b + 2)) << a << " " << b;
      ASSERT_EQ(y.p(), (4096 * a + 4096) / (a + b + 2)) << a << " " << b;
    }
  }
  for (std::uint32_t a = 0; a < 255; ++a)
    for (std::uint32_t b = 0; b < 255; ++b)
      ASSERT_EQ((CounterPair8{static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b)}.p()),
                (4096 * b + 4096) / (a + b + 2));
  // Decoding predicts two pairs at a time with one two-lane division.
  const std::uint16_t edges[] = {0, 1, 2, 4095, 4096, 32767, 65533, 65534};
  for (std::uint16_t a : edges)
    for (std::uint16_t b : edges)
      for (std::uint16_t c : edges)
        for (std::uint16_t d : edges) {
          CounterPair16 two[2] = {CounterPair16{{a, b}}, CounterPair16{{c, d}}};
          unsigned p0 = 0, p1 = 0;
          melstane::predictTwo(two, p0, p1);
          ASSERT_EQ(p0, two[0].p()) << a << " " << b;
          ASSERT_EQ(p1, two[1].p()) << c << " " << d;
          // The same from pairs that are not neighbours, in either order.
          melstane::predictApart(two + 1, two, p0, p1);
          ASSERT_EQ(p0, two[1].p()) << c << " " << d;
          ASSERT_EQ(p1, two[0].p()) << a << " " << b;
        }
}

// The number of times each pair on the path of one coded byte learned.
template <class Model>
std::vector<unsigned> learnedOnPath(Model& model, std::uint32_t context, unsigned c) {
  std::vector<unsigned> counts;
  for (unsigned c0 = 1; c0 < 256; c0 = 2 * c0 + ((c >> (7 - (31 - __builtin_clz(c0)))) & 1)) {
    auto& pair = model.pair(context, c0);
    counts.push_back(pair.count0() + pair.count1());
  }
  return counts;
}

TEST(LiteralModel, MelstaneTeachesTheOrder2PairTwiceMore) {
  using Model = melstane::LiteralModel<CounterPair16, melstane::LiteralLearning::SelectedAndOrder2Twice>;
  RecordingCoder coder;
  const std::vector<unsigned> none(8, 0), once(8, 1), twice(8, 2), thrice(8, 3);
  {
    // Before any context was chosen only the order-0 pair learns, once.
    Model m;
    m.encode(coder, 'a');
    EXPECT_EQ(learnedOnPath(m, 0, 'a'), once);
  }
  {
    // First time after "xy": order 0 is selected; the order-2 pair learns twice.
    Model m;
    m.selectContext('x', 'y');
    m.encode(coder, 'a');
    EXPECT_EQ(m.literalContext, 0u);
    EXPECT_EQ(learnedOnPath(m, 0, 'a'), once);
    EXPECT_EQ(learnedOnPath(m, 'y' + 1, 'a'), none);
    EXPECT_EQ(learnedOnPath(m, 'x' * 256 + 'y' + 257, 'a'), twice);
    // Second time: order 2 has been seen and is selected, and learns three times.
    m.selectContext('x', 'y');
    EXPECT_EQ(m.literalContext, 'x' * 256u + 'y' + 257);
    m.encode(coder, 'a');
    EXPECT_EQ(learnedOnPath(m, 'x' * 256 + 'y' + 257, 'a'), std::vector<unsigned>(8, 5));
    // Order 1 is selected when only the last byte has been seen.
    m.selectContext('z', 'y');
    EXPECT_EQ(m.literalContext, 'y' + 1u);
    m.encode(coder, 'b');
    EXPECT_EQ(learnedOnPath(m, 'y' + 1, 'b'), once);
    EXPECT_EQ(learnedOnPath(m, 'z' * 256 + 'y' + 257, 'b'), twice);
  }
}

TEST(LiteralModel, MelsvioTeachesEachOrderOnce) {
  using Model = melstane::LiteralModel<CounterPair8, melstane::LiteralLearning::EachOrderOnce>;
  RecordingCoder coder;
  const std::vector<unsigned> once(8, 1), two(8, 2);
  Model m;
  m.encode(coder, 0xc3);
  EXPECT_EQ(learnedOnPath(m, 0, 0xc3), once);
  const std::uint32_t o1 = 'y' + 1, o2 = 'x' * 256 + 'y' + 257;
  for (int round = 0; round < 3; ++round) {  // order 0, then order 2 twice selected
    m.selectContext('x', 'y');
    m.encode(coder, 'b');
  }
  // Only the first pair of order 0 is shared with the path of 0xc3.
  EXPECT_EQ(learnedOnPath(m, 0, 'b'), (std::vector<unsigned>{4, 3, 3, 3, 3, 3, 3, 3}));
  EXPECT_EQ(learnedOnPath(m, o1, 'b'), std::vector<unsigned>(8, 3));
  EXPECT_EQ(learnedOnPath(m, o2, 'b'), std::vector<unsigned>(8, 3));
  // The probabilities come from the selected context: the first bit (a 0) of the last 'b' from
  // the order-2 pair, which has seen two 0s by then.
  EXPECT_EQ(coder.probabilities[24], (4096u * 0 + 4096) / (2 + 0 + 2));
}

// melsvio's literal model teaches a nibble at a time; it must give the predictions and counts of
// teaching each of the three orders once per bit, halvings included. Two letters after few
// contexts drive the counts to their limit many times.
TEST(LiteralModel, MelsvioLearnsAsIfBitByBit) {
  using Model = melstane::LiteralModel<CounterPair8, melstane::LiteralLearning::EachOrderOnce>;
  Model m;
  std::vector<CounterPair8> ref(Model::kContexts * 256, CounterPair8{{0, 0}});
  RecordingCoder coder;
  std::vector<unsigned> expected;
  unsigned prev = 0, last = 0;
  std::uint32_t state = 12345;
  for (int i = 0; i < 20000; ++i) {
    state = state * 1103515245 + 12345;
    unsigned c = (state >> 16) % 7 == 0 ? 0x5a : (state >> 20) % 3 == 0 ? 0xa7 : 0x61;
    std::vector<std::uint32_t> orders{0};
    if (i > 0) {
      m.selectContext(prev, last);
      orders = {0, last + 1, prev * 256 + last + 257};
    }
    for (unsigned c0 = 1, k = 7; c0 < 256; --k) {
      int y = static_cast<int>((c >> k) & 1);
      expected.push_back(ref[m.literalContext * 256 + c0].p());
      for (std::uint32_t o : orders) ref[o * 256 + c0].learn(y);
      c0 = 2 * c0 + static_cast<unsigned>(y);
    }
    m.encode(coder, c);
    prev = last;
    last = c;
  }
  ASSERT_EQ(coder.probabilities, expected);
  for (std::uint32_t o : {0u, 0x61u + 1, 0x61u * 256 + 0x61 + 257})
    for (unsigned c0 = 1; c0 < 256; ++c0) {
      ASSERT_EQ(m.pair(o, c0).count0(), ref[o * 256 + c0].count0()) << o << " " << c0;
      ASSERT_EQ(m.pair(o, c0).count1(), ref[o * 256 + c0].count1()) << o << " " << c0;
    }
}

// Compressing fetches the next step's pairs by the context that selecting it will choose; the
// look must agree with the selection and leave the seen-context flags alone.
TEST(LiteralModel, ForeseenContextIsTheOneSelected) {
  using Model = melstane::LiteralModel<CounterPair8, melstane::LiteralLearning::EachOrderOnce>;
  Model m;
  const unsigned pairs[][2] = {{'x', 'y'}, {'x', 'y'}, {'z', 'y'}, {'x', 'y'}, {'z', 'q'}, {'z', 'q'}};
  for (const auto& b : pairs) {
    std::uint32_t foreseen = m.contextFor(b[0], b[1]);
    EXPECT_EQ(m.contextFor(b[0], b[1]), foreseen);
    m.selectContext(b[0], b[1]);
    EXPECT_EQ(m.literalContext, foreseen) << char(b[0]) << char(b[1]);
  }
}

// Each flag history has a pair of its own within its context's 256, the histories of runs of
// right predictions first.
TEST(MelstaneModel, FlagHistoriesHaveSlotsOfTheirOwn) {
  std::vector<int> owner(256, 0);
  for (unsigned h = 1; h < 256; ++h) {
    unsigned slot = melstane::kFlagHistorySlots.slot[h];
    ASSERT_EQ(owner[slot], 0) << h << " shares slot " << slot;
    owner[slot] = static_cast<int>(h);
  }
  for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(owner[k], (2 << k) - 1);
}

TEST(MelstaneModel, FlagHistoryCyclesThroughARunOfHits) {
  melstane::MelstaneModel model;
  RecordingCoder coder;
  std::vector<std::uint32_t> history;
  for (int i = 0; i < 14; ++i) {
    model.encode(coder, 'r', 'r');
    history.push_back(model.flags.flagHistory);
  }
  // Bytes 1 to 4 have no prediction; from the fifth on every prediction is right.
  EXPECT_EQ(history, (std::vector<std::uint32_t>{1, 1, 1, 1, 3, 7, 15, 31, 63, 127, 255, 1, 3, 7}));
  EXPECT_EQ(coder.bits.size(), 4u * 8 + 10);
  // A run of zeros is predicted from the second byte on.
  melstane::MelstaneModel zeros;
  RecordingCoder z;
  zeros.encode(z, 0, 0);
  zeros.encode(z, 0, 0);
  EXPECT_EQ(z.bits.size(), 8u + 1);
}

// A flag pair keeps its counts in bytes until one reaches 255 and in 16 bits after that: it must
// predict and learn exactly as a 16-bit pair all the way, through the halving at 65,535. Both
// bits drive a pair across, the other bit coming now and then.
TEST(MelstaneModel, FlagPairsCountAsSixteenBitPairsPastTheByteRange) {
  melstane::MatchFlagModel flags;
  for (int major : {0, 1}) {
    flags.flagRow = 4660 + static_cast<std::uint32_t>(major);
    CounterPair16 reference{{0, 0}};
    for (int i = 0; i < 140000; ++i) {
      int y = i % 7 == 3 ? 1 - major : major;
      flags.flagHistory = 5;
      ASSERT_EQ(flags.p(), reference.p()) << major << " " << i;
      flags.learn(y);
      reference.learn(y);
    }
    CounterPair16 counts = flags.counts(flags.indexFor(flags.flagRow, 5));
    EXPECT_EQ(counts.count0(), reference.count0());
    EXPECT_EQ(counts.count1(), reference.count1());
  }
  // Its neighbours are untouched.
  EXPECT_EQ(flags.counts(flags.indexFor(4660, 3)).count0(), 0u);
  EXPECT_EQ(flags.counts(flags.indexFor(4662, 5)).count1(), 0u);
}

}  // namespace
