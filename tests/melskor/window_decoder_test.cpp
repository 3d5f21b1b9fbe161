// melskor's decoder takes a decision with all its shifts at once from a window of stream bits.
// From any state of the bit coder, with any prediction and any number of bits in its stock and
// reservoir, it must leave the state and stream position that the bit coder's own decision,
// shift by shift, leaves.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "coders/carry_decoder.hpp"
#include "coders/end_rule.hpp"
#include "context_counts/window_decoder.hpp"

namespace {

using melskor::SlowState;

// The next n stream bits after the state, without the end check.
std::uint64_t nextBits(SlowState s, int n) {
  core::StreamEnd end{nullptr};
  end.atEnd = true;
  std::uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | melskor::takeBit(s, end);
  return v;
}

TEST(MelskorWindow, DecisionsLeaveTheBitCodersState) {
  std::mt19937_64 rng(7);
  int noted = 0;
  const unsigned kPredictions[] = {0, 1, 2, 2047, 2048, 4093, 4094, 4095};
  for (int trial = 0; trial < 200000; ++trial) {
    // A state between decisions: x1 < 2^31 <= x2, not both in the middle half.
    std::uint32_t x1, x2;
    do {
      x1 = static_cast<std::uint32_t>(rng()) >> 1;
      x2 = static_cast<std::uint32_t>(rng()) | 0x80000000u;
    } while (x1 >= 0x40000000u && x2 < 0xc0000000u);
    if (trial % 4 == 0) x2 = x1 + 0x40000001u + static_cast<std::uint32_t>(rng() % 64);  // narrow
    if (x2 < 0x80000000u || x2 < x1) continue;
    std::uint32_t x = x1 + static_cast<std::uint32_t>(rng() % (std::uint64_t{x2 - x1} + 1));
    if (trial % 8 == 1) x = x1 + static_cast<std::uint32_t>(rng() % 4);  // a 1 with p = 0
    unsigned p = trial % 3 == 0 ? static_cast<unsigned>(rng() % 4096) : kPredictions[trial % 8];
    // 12 to 31 bits in stock, 32 to 63 in the reservoir.
    std::uint32_t inStock = 12 + static_cast<std::uint32_t>(rng() % 20);
    std::uint32_t inReservoir = 32 + static_cast<std::uint32_t>(rng() % 32);
    std::uint32_t stock = static_cast<std::uint32_t>(rng()) & ~(0xffffffffu >> inStock);
    std::uint64_t reservoir =
        (rng() & ~(~std::uint64_t{0} >> inReservoir)) | (std::uint64_t{1} << (63 - inReservoir));
    SlowState before{x1, x2, x, stock, inStock, reservoir};

    core::StreamEnd end{nullptr};
    end.atEnd = true;
    end.lastX2 = 1;  // no decision has an x2 below 2^31
    melskor::WindowRegs r = melskor::fromSlow(before);
    std::uint64_t keep, next;
    bool stop = trial % 2 ? melskor::decideInWindow<true>(r, end, p, keep, 100, 200, next)
                          : melskor::decideInWindow<false>(r, end, p, keep, 100, 200, next);
    SlowState fast = melskor::toSlow(r);

    core::StreamEnd slowEnd{nullptr};
    slowEnd.atEnd = true;
    melskor::SlowDecision slow = melskor::decideSlowly(before, slowEnd, p);

    SCOPED_TRACE(testing::Message() << "x1 " << x1 << " x2 " << x2 << " x " << x << " p " << p
                                    << " stock " << inStock);
    ASSERT_FALSE(stop);
    ASSERT_EQ(keep + 1, slow.y);
    ASSERT_EQ(next, slow.y != 0 ? 200u : 100u);
    ASSERT_EQ(fast.x1, slow.s.x1);
    ASSERT_EQ(fast.x2, slow.s.x2);
    ASSERT_EQ(fast.x, slow.s.x);
    ASSERT_EQ(nextBits(fast, 40), nextBits(slow.s, 40));
    ASSERT_EQ(end.endState, 0);
    // A decision whose shifts go shift by shift, where the end check runs, is kept for the
    // verdict as the bit coder's is (its bounds may both lack 2^31).
    if (end.lastX2 != 1) {
      ++noted;
      ASSERT_EQ(end.lastX1 & 0x7fffffff, slowEnd.lastX1 & 0x7fffffff);
      ASSERT_EQ(end.lastX2 - end.lastX1, slowEnd.lastX2 - slowEnd.lastX1);
      ASSERT_EQ(end.lastY, slowEnd.lastY);
      ASSERT_EQ(core::closingDecision(end.lastX1, end.lastX2, end.lastY),
                core::closingDecision(slowEnd.lastX1, slowEnd.lastX2, slowEnd.lastY));
    }
  }
  EXPECT_GT(noted, 1000);
}

}  // namespace
