// melsvio's match model: unary lengths, the history of its bits, and the room left in a block.

#include <gtest/gtest.h>

#include <string>

#include "melsvio/match_model.hpp"

namespace {

struct ScriptedCoder {
  std::string bits;
  std::size_t next = 0;
  void encodeBit(int y, unsigned) { bits.push_back(y ? '1' : '0'); }
  int decodeBit(unsigned) { return next < bits.size() && bits[next++] == '1'; }
};

TEST(MatchModel, LengthsAreUnaryAndBoundedByTheBlock) {
  melsvio::LiteralModel8 literals;
  for (std::uint32_t m : {2u, 3u, 16u, 300u}) {
    melsvio::MatchModel model;
    model.select(literals, 0);
    ScriptedCoder coder;
    EXPECT_EQ(model.encodeLength(coder, m), m);
    EXPECT_EQ(coder.bits, std::string(m - 2, '0') + "1");
    ScriptedCoder decoder{coder.bits};
    EXPECT_EQ(model.decodeLength(decoder, m), m);
    decoder = ScriptedCoder{coder.bits};
    EXPECT_EQ(model.decodeLength(decoder, m - 1), 0u) << m;
  }
}

TEST(MatchModel, HistoryStepsWithEveryBitAndWraps) {
  melsvio::LiteralModel8 literals;
  melsvio::MatchModel model;
  model.select(literals, 0);
  ScriptedCoder coder;
  model.encodeFlag(coder, 0);
  model.encodeLength(coder, 3);  // bits 0, 1
  EXPECT_EQ(model.matchHistory, 0b1001u);
  model.encodeLength(coder, 6);  // bits 0, 0, 0, 0, 1: eight bits in all, back to 1
  EXPECT_EQ(model.matchHistory, 1u);
  // Pair [literal context][history] predicts: the history 1 pair saw one 0 (the first flag).
  EXPECT_EQ(model.predictNext(), (4096u * 0 + 4096) / (1 + 0 + 2));
}

// Compressing fetches the next step's pair from the history that the step will leave; the
// shortcut for long matches must agree with coding the bits one by one.
TEST(MatchModel, HistoryAfterAStepIsForeseen) {
  melsvio::LiteralModel8 literals;
  for (const char* before : {"", "1", "0110", "1111111", "0000000"}) {
    for (int flag : {-1, 1, 0}) {
      for (std::uint32_t m : {2u, 3u, 7u, 8u, 9u, 10u, 15u, 16u, 17u, 100u, 1001u}) {
        melsvio::MatchModel model;
        model.select(literals, 0);
        ScriptedCoder coder;
        for (const char* b = before; *b; ++b) model.encodeFlag(coder, *b == '1');
        std::uint32_t foreseen = model.historyAfter(flag, m);
        if (flag >= 0) model.encodeFlag(coder, flag);
        if (flag == 0) model.encodeLength(coder, m);
        EXPECT_EQ(foreseen, model.matchHistory) << before << " " << flag << " " << m;
        if (flag != 0) break;
      }
    }
  }
}

}  // namespace
