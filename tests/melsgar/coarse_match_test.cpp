// The coarse length scale of melsgar's match code: which bits a match is coded with, how many
// bytes it covers, and that a decoded length never exceeds the room left in the block.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "melsgar/coarse_match.hpp"

namespace {

struct ScriptedCoder {
  std::string bits;        // coded bits, or the bits to decode (then zeros forever)
  std::size_t next = 0;
  void encodeBit(int y, unsigned) { bits.push_back(y ? '1' : '0'); }
  int decodeBit(unsigned) { return next < bits.size() && bits[next++] == '1'; }
};

TEST(CoarseMatchCode, LengthsAreRoundedDownToTheScale) {
  struct Case {
    std::uint32_t m;
    std::uint32_t covered;
    std::string bits;
  };
  const Case cases[] = {
      {2, 2, "1"},          {5, 2, "1"},           {6, 6, "01"},  {11, 6, "01"},
      {12, 12, "001"},      {20, 20, "0001"},      {29, 20, "0001"},
      {1000, 992, std::string(30, '0') + "1"},  // 31 steps: one flag bit and 31 length bits
  };
  for (const Case& c : cases) {
    melsgar::CoarseMatchCode code;
    ScriptedCoder coder;
    EXPECT_EQ(code.encodeLength(coder, c.m), c.covered) << c.m;
    EXPECT_EQ(melsgar::CoarseMatchCode::covers(c.m), c.covered) << c.m;
    EXPECT_EQ(coder.bits, c.bits) << c.m;
    // All length bits teach the one pair of the context.
    const auto& pair = code.lengthPair();
    EXPECT_EQ(pair.count0() + pair.count1(), c.bits.size()) << c.m;

    ScriptedCoder decoder{c.bits};
    EXPECT_EQ(code.decodeLength(decoder, c.covered), c.covered) << c.m;
    EXPECT_EQ(code.decodeLength(decoder = ScriptedCoder{c.bits}, c.covered - 1), 0u) << c.m;
  }
}

TEST(CoarseMatchCode, EndlessZerosStopAtTheRoomLeft) {
  melsgar::CoarseMatchCode code;
  ScriptedCoder zeros;
  EXPECT_EQ(code.decodeLength(zeros, std::uint32_t{1} << 26), 0u);
  EXPECT_LT(zeros.next, 10000u);
}

TEST(CoarseMatchCode, FlagAndLengthPairsBelongToTheThreeByteContext) {
  melsvio::LiteralModel8 literals;
  melsgar::CoarseMatchCode code;
  ScriptedCoder coder;
  code.select(literals, melsvio::positionEntry(code.positions, 0x616263));
  code.encodeFlag(coder, 0);
  code.encodeLength(coder, 6);
  // The two pairs beside the context's position entry.
  const auto* pairs = reinterpret_cast<const melsvio::CounterPair8*>(
      melsvio::positionEntryIfSeen(code.positions, 0x616263) + 1);
  EXPECT_EQ(pairs[0].count0(), 1u);
  EXPECT_EQ(pairs[1].count0(), 1u);
  EXPECT_EQ(pairs[1].count1(), 1u);
  EXPECT_EQ(code.predictNext(), (4096u * 1 + 4096) / (1 + 1 + 2));
}

}  // namespace
