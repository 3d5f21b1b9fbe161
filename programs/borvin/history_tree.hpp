#pragma once
// A tree over the coded bit stream. Each node stands for the most recent bits read backwards
// from the newest; its two children extend that context by one older bit. Every update counts
// the bit at the predicting node, lets the tree grow by at most one node at the end of the path
// of the old history, and walks the new history to choose the node that predicts the next bit.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/tables.hpp"
#include "programs/druna/count_predict.hpp"

namespace borvin {

// Node memory: 10-byte records packed one after the other, node i at byte 10 * i: child0 and
// child1 (0 = none), then zeroCount and oneCount (8 bits each). Node 0 is the root; a node is
// used as the zero-filled block provides it. The program's block is 128 MiB; tests take a
// smaller one to spend the node budget quickly.
//
// Inside the block, and in predNode and the path, a node is named by its byte offset 10 * i
// rather than by its index i: the walks then follow child fields without a multiplication.
// Offsets and indices name the same nodes (the root is 0 either way), so the tree, its growth
// and its predictions are those of the index form.
template <std::size_t Memory>
struct HistoryTreeIn {
  static constexpr std::size_t kMemory = Memory;
  static constexpr std::uint32_t kNodeSize = 10;
  static constexpr unsigned kDepth = 128;
  static constexpr unsigned kRunLimit = 23;
  static constexpr unsigned kCeiling = 254;
  // How many of the deepest path nodes have their likely successors fetched (see select).
  static constexpr unsigned kPrefetchDepth = 16;

  std::uint8_t* nodes = makeMemory();
  std::uint32_t nodeCount = 0;  // index of the last node created
  // The last 128 coded bits: entry i (i steps before the newest) is bit i of the pair.
  std::uint64_t historyLow = 0;   // entries 0..63
  std::uint64_t historyHigh = 0;  // entries 64..127
  std::uint32_t predNode = 0;     // byte offset
  bool counting = false;  // false until the first update: no predicting node to count at yet

  // The path of the last selecting walk (byte offsets), root first. The next learning walk runs
  // along the same history (the one before its bit is added), and nothing changes the tree's
  // shape between the two, so it replays this path instead of walking the tree again.
  std::uint32_t path[kDepth + 1] = {0};
  unsigned pathLength = 1;

  static std::uint8_t* makeMemory() {
    return core::zeroTable<std::uint8_t>(kMemory, "node memory of the history tree");
  }

  // Nodes fill the block from its start, so a short input touches only its first pages whatever
  // their size: the block keeps the huge pages that large tables get.
  void choosePageSize(std::uint64_t) {}

  std::uint8_t* node(std::uint32_t offset) const { return nodes + offset; }
  std::uint32_t child(std::uint32_t offset, unsigned b) const {
    std::uint32_t c;
    std::memcpy(&c, node(offset) + 4 * b, 4);
    return c;
  }
  void setChild(std::uint32_t offset, unsigned b, std::uint32_t c) {
    std::memcpy(node(offset) + 4 * b, &c, 4);
  }
  std::uint8_t* nodeCounts(std::uint32_t offset) const { return node(offset) + 8; }  // zero, one

  [[gnu::always_inline]] unsigned predict() const {
    const std::uint8_t* c = nodeCounts(predNode);
    return druna::predictFromCounts(c[0], c[1]);
  }

  [[gnu::always_inline]] void update(int bit) {
    const unsigned y = static_cast<unsigned>(bit);
    if (counting) {
      std::uint8_t* c = nodeCounts(predNode);
      if (c[y] < kCeiling) ++c[y];
      c[1 - y] >>= 1;
    }
    counting = true;
    learn(y);
    historyHigh = (historyHigh << 1) | (historyLow >> 63);
    historyLow = (historyLow << 1) | y;
    select();
  }

  // Learning walk along the old history, from the root with the carried pair (1, 1): at each
  // node with a child for the next history bit the carried pair takes the node's counts, and a
  // run of more than 23 nodes in a row whose counts favour y stops the walk; at the first node
  // without that child the tree grows by one node there, if the budget allows, and the node
  // takes the carried pair as its counts. The walk changes nothing before it grows the tree, so
  // the carried pair is read only at its end, from the parent of the node that grows.
  void learn(unsigned y) {
    unsigned carriedZero = 1, carriedOne = 1;
    unsigned runLength = 0;
    const unsigned last = pathLength - 1;
    const unsigned mineShift = 8 * y, otherShift = 8 - 8 * y;
    for (unsigned i = 0; i < last; ++i) {
      std::uint16_t pair;  // zeroCount in the low byte, oneCount in the high byte
      static_assert(std::endian::native == std::endian::little);
      std::memcpy(&pair, nodeCounts(path[i]), 2);
      const unsigned favoursY = ((pair >> mineShift) & 255) > ((pair >> otherShift) & 255);
      runLength = (runLength + 1) & (0u - favoursY);
      if (runLength > kRunLimit) return;
    }
    if (last > 0) {
      const std::uint8_t* c = nodeCounts(path[last - 1]);
      carriedZero = c[0];
      carriedOne = c[1];
    }
    if (last == kDepth) return;
    if (std::uint64_t{nodeCount} * kNodeSize + 20 > kMemory - 1) return;
    ++nodeCount;
    const std::uint32_t n = path[last];
    const std::uint64_t bits = last < 64 ? historyLow >> last : historyHigh >> (last - 64);
    setChild(n, static_cast<unsigned>(bits & 1), nodeCount * kNodeSize);
    std::uint8_t* c = nodeCounts(n);
    c[0] = static_cast<std::uint8_t>(carriedZero);
    c[1] = static_cast<std::uint8_t>(carriedOne);
  }

  // Selecting walk along the new history as deep as the tree goes (at most 128 steps): the
  // parent of the deepest node reached predicts next; with no step at all predNode stays.
  void select() {
    std::uint32_t n = 0;
    unsigned length = 1;
    std::uint64_t bits = historyLow;
    for (unsigned i = 0; i < kDepth; ++i) {
      if (i == 64) bits = historyHigh;
      const std::uint32_t c = child(n, static_cast<unsigned>(bits & 1));
      if (c == 0) break;
      bits >>= 1;
      path[length++] = c;
      n = c;
    }
    pathLength = length;
    if (length >= 2) predNode = path[length - 2];
    // Where the data repeats an earlier stretch, the node one level deeper on the next path is
    // often the one created a bit after the node here, and one more level deeper on the path
    // after that, the one created two bits after: fetch those for the deepest part of the path,
    // where the walks would otherwise wait for memory. (Only hints: a wrong guess costs a fetch.)
    const std::uint32_t end = nodeCount * kNodeSize;
    for (unsigned k = length > kPrefetchDepth ? length - kPrefetchDepth : 0; k < length; ++k) {
      for (std::uint32_t later = 1; later <= 2; ++later) {
        const std::uint8_t* guess = node(std::min(path[k] + later * kNodeSize, end));
        __builtin_prefetch(guess);
        __builtin_prefetch(guess + kNodeSize - 1);
      }
    }
  }

  void byteUpdate(std::uint8_t) {}
};

using HistoryTree = HistoryTreeIn<134217728>;

}  // namespace borvin
