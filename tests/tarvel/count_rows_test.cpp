// The division-free prediction of the end-flag programs and the learning rule of tarvel.

#include "end_flag/count_rows.hpp"

#include <gtest/gtest.h>

#include <random>

#include "tarvel/tarvel_model.hpp"

namespace {

TEST(CountRows, PredictionEqualsTheIntegerDivision) {
  auto check = [](std::uint32_t n0, std::uint32_t n1) {
    ASSERT_EQ(core::predictWide(n0, n1), core::countPrediction(n0, n1)) << n0 << "," << n1;
  };
  // Every pair with one count below 256 (every denominator, many numerators), every pair of
  // the largest counts, and random pairs.
  for (std::uint32_t small = 0; small < 256; ++small)
    for (std::uint32_t any = 0; any < 65536; ++any) {
      check(small, any);
      check(any, small);
    }
  for (std::uint32_t n0 = 65000; n0 < 65536; ++n0)
    for (std::uint32_t n1 = 65000; n1 < 65536; ++n1) check(n0, n1);
  std::mt19937 rng(1);
  for (int i = 0; i < 1000000; ++i) check(rng() & 0xffff, rng() & 0xffff);
}

TEST(TarvelModel, ACountReaching65535HalvesBoth) {
  tarvel::CountPair16 p{0, 65534};
  tarvel::learnHalvingBoth(p, 1);
  EXPECT_EQ(p.count0, 0);
  EXPECT_EQ(p.count1, 32767);
  p = {7, 65534};
  tarvel::learnHalvingBoth(p, 1);
  EXPECT_EQ(p.count0, 3);
  EXPECT_EQ(p.count1, 32767);
  p = {5, 9};
  tarvel::learnHalvingBoth(p, 0);
  EXPECT_EQ(p.count0, 6);
  EXPECT_EQ(p.count1, 9);
}

}  // namespace
