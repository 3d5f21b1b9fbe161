#pragma once
// A tree over the coded bit stream. Each node stands for the most recent bits read backwards
// from the newest; its two children extend that context by one older bit. Every update counts
// the bit at the predicting node, lets the tree grow by at most one node at the end of the path
// of the old history, and walks the new history to choose the node that predicts the next bit.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/cpu.hpp"

#if QUERN_X86
#include <emmintrin.h>
#endif

#include "core/counts.hpp"
#include "core/tables.hpp"

namespace borvin {

// The tree's shape, its counts, its node budget and so its predictions are those of 10-byte
// nodes packed into the given memory (node i at byte 10 * i, grown while 10 * nodeCount + 20
// fits below the memory size): Memory sets the budget. The program's is 128 MiB; tests take a
// smaller one to spend the budget quickly.
//
// The records themselves are 16 bytes, four to a cache line, and carry what speeds the walks
// up. Besides child0 and child1 (0 = none) and the two counts, each node X keeps two links:
// link b is the node whose context is X's context with the bit b put in front as the newest, or
// 0 while that node is not known. A new bit y turns the path of the old history, node by node,
// into the path of the new one: the node at depth d + 1 of the new path is the y-link of the
// node at depth d of the old path. Links are only ever set from such a pair seen in a walk, and
// nodes are never removed or moved, so a link once set stays true; where it is still 0 the walk
// takes the child step instead. Known links let the walk fetch its nodes independently of each
// other rather than one after the other.
//
// Children, predNode and the path name a node by its byte offset 16 * i (the root is 0 either
// way); a link holds the index i in 24 bits.
template <std::size_t Memory>
struct HistoryTreeIn {
  static_assert(Memory >= 21);
  static constexpr std::size_t kMemory = Memory;
  static constexpr unsigned kDepth = 128;
  static constexpr unsigned kRunLimit = 23;
  static constexpr unsigned kCeiling = 254;
  // The creation test allows nodeCount to reach (Memory - 21) / 10 + 1.
  static constexpr std::uint32_t kLastIndex = static_cast<std::uint32_t>((Memory - 21) / 10 + 1);
  static constexpr std::uint32_t kLinkMask = 0xffffff;
  static_assert(kLastIndex <= kLinkMask, "links hold 24-bit node indices");
  static constexpr unsigned kRecordShift = 4;

  // Byte layout of a record.
  static constexpr unsigned kChild = 0;  // child0, child1: 32-bit offsets
  static constexpr unsigned kLink = 8;   // link0 in bytes 8..10, link1 in 11..13, low byte first
  static constexpr unsigned kCount = 14;  // zeroCount, oneCount

  core::Table<std::uint8_t> nodes = makeMemory();
  std::uint32_t nodeCount = 0;  // index of the last node created
  // The last 128 coded bits: entry i (i steps before the newest) is bit i of the pair.
  std::uint64_t historyLow = 0;   // entries 0..63
  std::uint64_t historyHigh = 0;  // entries 64..127
  std::uint32_t predNode = 0;
  bool counting = false;  // false until the first update: no predicting node to count at yet

  // The path of the last selecting walk, root first, in one of two buffers (the next walk
  // reads it while it writes the other; an index rather than a pointer, so that the loops may
  // work on a copy of the tree's state). The next learning walk runs along the same history
  // (the one before its bit is added), and nothing changes the tree's shape between the two,
  // so it replays this path instead of walking the tree again. Past its end a buffer holds
  // roots, so that the learning walk can read it in groups of eight.
  static constexpr unsigned kPathRoom = kDepth + 1 + 8;
  std::uint32_t paths[2][kPathRoom] = {};
  unsigned current = 0;  // paths[current] is the path
  unsigned pathLength = 1;

  static core::Table<std::uint8_t> makeMemory() {
    return core::zeroTable<std::uint8_t>((std::size_t{kLastIndex} + 1) << kRecordShift,
                                         "node memory of the history tree");
  }

  // Nodes fill the block from its start, so a short input touches only its first pages whatever
  // their size: the block keeps the huge pages that large tables get.
  void choosePageSize(std::uint64_t) {}

  std::uint32_t child(std::uint32_t node, unsigned b) const {
    std::uint32_t c;
    std::memcpy(&c, nodes + node + kChild + 4 * b, 4);
    return c;
  }
  std::uint8_t* counts(std::uint32_t node) const { return nodes + node + kCount; }
  // The y-link as an offset, 0 if not known. For y = 1 the 4-byte read takes zeroCount along as
  // its top byte, which the mask drops.
  std::uint32_t link(std::uint32_t node, unsigned y) const {
    std::uint32_t w;
    std::memcpy(&w, nodes + node + kLink + 3 * y, 4);
    return (w & kLinkMask) << kRecordShift;
  }
  void setLink(std::uint32_t node, unsigned y, std::uint32_t to) {
    const std::uint32_t i = to >> kRecordShift;
    std::uint8_t* l = nodes + node + kLink + 3 * y;
    l[0] = static_cast<std::uint8_t>(i);
    l[1] = static_cast<std::uint8_t>(i >> 8);
    l[2] = static_cast<std::uint8_t>(i >> 16);
  }
  // Entry d of the history as it stands.
  unsigned historyBit(unsigned d) const {
    return static_cast<unsigned>((d < 64 ? historyLow >> d : historyHigh >> (d - 64)) & 1);
  }

  [[gnu::always_inline]] unsigned predict() const {
    const std::uint8_t* c = counts(predNode);
    return core::predictSmall(c[0], c[1]);
  }

  [[gnu::always_inline]] void update(int bit) {
    const unsigned y = static_cast<unsigned>(bit);
    if (counting) {
      std::uint8_t* c = counts(predNode);
      if (c[y] < kCeiling) ++c[y];
      c[1 - y] >>= 1;
    }
    counting = true;
    learn(y);
    historyHigh = (historyHigh << 1) | (historyLow >> 63);
    historyLow = (historyLow << 1) | y;
    select(y);
  }

  // Learning walk along the old history, from the root with the carried pair (1, 1): at each
  // node with a child for the next history bit the carried pair takes the node's counts, and a
  // run of more than 23 nodes in a row whose counts favour y stops the walk; at the first node
  // without that child the tree grows by one node there, if the budget allows, and the node
  // takes the carried pair as its counts. The walk changes nothing before it grows the tree, so
  // all it decides is whether to grow: the carried pair is read only at its end, from the parent
  // of the node that grows, and the run test is one over a mask of the nodes that favour y.
  void learn(unsigned y) {
    const unsigned last = pathLength - 1;
    if (last == kDepth || nodeCount == kLastIndex) return;
    if (runStops(y, last)) return;
    unsigned carriedZero = 1, carriedOne = 1;
    if (last > 0) {
      const std::uint8_t* c = counts(paths[current][last - 1]);
      carriedZero = c[0];
      carriedOne = c[1];
    }
    ++nodeCount;
    const std::uint32_t n = paths[current][last];
    const std::uint32_t c = nodeCount << kRecordShift;
    std::memcpy(nodes + n + kChild + 4 * historyBit(last), &c, 4);
    counts(n)[0] = static_cast<std::uint8_t>(carriedZero);
    counts(n)[1] = static_cast<std::uint8_t>(carriedOne);
  }

  // Whether more than 23 nodes in a row among path[0 .. last - 1] favour y (their count for y
  // is greater than the other). last is at most 127.
  bool runStops(unsigned y, unsigned last) const {
    std::uint64_t favours[2] = {0, 0};  // bit i: path node i, then 64 + i
#if QUERN_X86
    // Eight nodes at a time: the two counts of each as one 16-bit word, zeroCount low. For y = 1
    // the node favours y when oneCount - zeroCount > 0, for y = 0 when zeroCount - oneCount > 0.
    const std::uint8_t* const c = nodes + kCount;
    const std::uint32_t* const p = paths[current];
    const __m128i low = _mm_set1_epi16(0xff);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(y ? 0 : -1));
    for (unsigned i = 0; i < last; i += 8) {
      __m128i v = _mm_setzero_si128();
      const auto word = [&](unsigned k) {
        std::uint16_t w;
        std::memcpy(&w, c + p[i + k], 2);
        return static_cast<int>(w);
      };
      v = _mm_insert_epi16(v, word(0), 0);
      v = _mm_insert_epi16(v, word(1), 1);
      v = _mm_insert_epi16(v, word(2), 2);
      v = _mm_insert_epi16(v, word(3), 3);
      v = _mm_insert_epi16(v, word(4), 4);
      v = _mm_insert_epi16(v, word(5), 5);
      v = _mm_insert_epi16(v, word(6), 6);
      v = _mm_insert_epi16(v, word(7), 7);
      __m128i diff = _mm_sub_epi16(_mm_srli_epi16(v, 8), _mm_and_si128(v, low));
      diff = _mm_sub_epi16(_mm_xor_si128(diff, flip), flip);  // negated for y = 0
      const __m128i gt = _mm_cmpgt_epi16(diff, _mm_setzero_si128());
      const auto bits = static_cast<std::uint64_t>(_mm_movemask_epi8(_mm_packs_epi16(gt, gt)) & 0xff);
      favours[i >> 6] |= bits << (i & 63);
    }
#else
    for (unsigned i = 0; i < last; ++i) {
      const std::uint8_t* c = counts(paths[current][i]);
      favours[i >> 6] |= std::uint64_t{c[y] > c[1 - y]} << (i & 63);
    }
#endif
    unsigned __int128 m = (static_cast<unsigned __int128>(favours[1]) << 64) | favours[0];
    m &= (static_cast<unsigned __int128>(1) << last) - 1;
    // Bit i of m after these steps: nodes i .. i + 23 all favour y.
    m &= m >> 1;
    m &= m >> 2;
    m &= m >> 4;
    const unsigned __int128 eight = m;
    m &= m >> 8;
    m &= eight >> 16;
    return m != 0;
  }

  // Selecting walk along the new history (y newest) as deep as the tree goes, at most 128
  // steps: the parent of the deepest node reached predicts next; with no step at all predNode
  // stays. The step from depth d reads the y-link of the old path's node at depth d where it
  // is known, and the child field otherwise, setting the link from what it finds.
  void select(unsigned y) {
    std::uint8_t* const t = nodes;
    const std::uint32_t* const p = paths[current];
    std::uint32_t* const q = paths[current ^ 1];
    const unsigned linked = std::min(pathLength, kDepth);
    std::uint32_t n = 0;
    unsigned d = 0;
    for (; d < linked; ++d) {
      std::uint32_t next = link(p[d], y);
      if (next == 0) [[unlikely]] {
        next = child(n, historyBit(d));
        if (next == 0) goto done;
        setLink(p[d], y, next);
      }
      q[d + 1] = next;
      n = next;
      __builtin_prefetch(t + next);
    }
    for (; d < kDepth; ++d) {
      const std::uint32_t next = child(n, historyBit(d));
      if (next == 0) break;
      q[d + 1] = next;
      n = next;
      __builtin_prefetch(t + next);
    }
  done:
    for (unsigned k = 1; k <= 8; ++k) q[d + k] = 0;
    current ^= 1;
    pathLength = d + 1;
    if (d >= 1) predNode = q[d - 1];
  }

  void byteUpdate(std::uint8_t) {}
};

using HistoryTree = HistoryTreeIn<134217728>;

}  // namespace borvin
