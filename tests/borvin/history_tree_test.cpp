// The history tree against a plain transcription of its rules: two full walks per update (no
// replay of the selecting walk's path), nodes in an array of records.

#include "borvin/history_tree.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/run.hpp"

namespace {

template <std::size_t Memory>
struct PlainTree {
  struct Node {
    std::uint32_t child[2];
    std::uint8_t count[2];  // zeroCount, oneCount
  };
  core::Table<Node> nodes = core::zeroTable<Node>(Memory / 10 + 1, "reference nodes");
  std::uint32_t nodeCount = 0;
  bool bits[128] = {};  // entry 0 newest
  bool hasPred = false;
  std::uint32_t predNode = 0;

  unsigned predict() const {
    if (!hasPred) return 2048;
    const Node& n = nodes[predNode];
    return (4096u * n.count[1] + 4096u) / (n.count[0] + n.count[1] + 2u);
  }

  void update(int y) {
    if (hasPred) {
      Node& p = nodes[predNode];
      if (p.count[y] < 254) ++p.count[y];
      p.count[1 - y] >>= 1;
    }
    std::uint8_t carried[2] = {1, 1};
    unsigned run = 0;
    std::uint32_t n = 0;
    for (unsigned i = 0; i < 128; ++i) {
      std::uint32_t c = nodes[n].child[bits[i]];
      if (c == 0) {
        if (std::uint64_t{nodeCount} * 10 + 20 > Memory - 1) break;
        nodes[n].child[bits[i]] = ++nodeCount;
        nodes[n].count[0] = carried[0];
        nodes[n].count[1] = carried[1];
        break;
      }
      carried[0] = nodes[n].count[0];
      carried[1] = nodes[n].count[1];
      run = carried[y] > carried[1 - y] ? run + 1 : 0;
      if (run > 23) break;
      n = c;
    }
    for (unsigned i = 127; i > 0; --i) bits[i] = bits[i - 1];
    bits[0] = y != 0;
    n = 0;
    std::uint32_t candidate = 0;
    bool stepped = false;
    for (unsigned i = 0; i < 128; ++i) {
      std::uint32_t c = nodes[n].child[bits[i]];
      if (c == 0) break;
      candidate = n;
      stepped = true;
      n = c;
    }
    if (stepped || !hasPred) predNode = candidate;
    hasPred = true;
  }
};

template <std::size_t Memory>
void expectSamePredictions(const std::vector<int>& bits, const char* what) {
  borvin::HistoryTreeIn<Memory> fast;
  PlainTree<Memory> plain;
  for (std::size_t i = 0; i < bits.size(); ++i) {
    ASSERT_EQ(fast.predict(), plain.predict()) << what << " at bit " << i;
    fast.update(bits[i]);
    plain.update(bits[i]);
    ASSERT_EQ(fast.nodeCount, plain.nodeCount) << what << " at bit " << i;
  }
}

std::vector<int> bitsOf(const testing_support::Bytes& bytes) {
  std::vector<int> bits;
  for (auto b : bytes)
    for (int i = 7; i >= 0; --i) bits.push_back((b >> i) & 1);
  return bits;
}

TEST(HistoryTree, AgreesWithThePlainRules) {
  expectSamePredictions<134217728>(bitsOf(testing_support::textLike(30000, 5)), "text");
  expectSamePredictions<134217728>(std::vector<int>(4000, 1), "ones");
  // Periodic bits grow paths of some sixty nodes.
  std::vector<int> periodic;
  for (int i = 0; i < 60000; ++i) periodic.push_back((i % 37) < 5 || (i % 11) == 3);
  expectSamePredictions<134217728>(periodic, "periodic");
}

TEST(HistoryTree, KeepsAgreeingOnceTheNodeBudgetIsSpent) {
  // A 20,000-byte block holds 1,999 nodes: random bits spend it within the first few thousand.
  std::vector<int> bits = bitsOf(testing_support::randomBytes(4000, 8));
  expectSamePredictions<20000>(bits, "random");
  borvin::HistoryTreeIn<20000> tree;
  for (int b : bits) tree.update(b);
  EXPECT_EQ(tree.nodeCount, 1998u);  // the last index with 10 * index + 20 <= 19,999
}

TEST(HistoryTree, FirstUpdates) {
  borvin::HistoryTree tree;
  EXPECT_EQ(tree.predict(), 2048u);
  tree.update(0);  // no count yet; the root gains child0 and takes the counts 1 and 1
  EXPECT_EQ(tree.nodeCount, 1u);
  EXPECT_EQ(tree.predNode, 0u);
  EXPECT_EQ(tree.predict(), 2048u);
  tree.update(1);  // the root counts the 1, and has no child1: predNode stays the root
  EXPECT_EQ(tree.predNode, 0u);
  EXPECT_EQ(tree.predict(), (4096u * 2 + 4096) / (0 + 2 + 2));
}

TEST(HistoryTree, RunLimitKeepsTheTreeSmallOnZeros) {
  borvin::HistoryTree tree;
  for (int i = 0; i < 800; ++i) tree.update(0);
  EXPECT_LT(tree.nodeCount, 40u);
}

}  // namespace
