#pragma once
// Slot-pool model: the longest of the order-3, order-2 and order-1 contexts that has been seen
// before predicts, falling back to order 0. Every context that occurs gets a slot of count pairs
// from a pool of 512,000; a new slot starts as a copy of the slot of the next shorter
// context. Slots are handed out by a cyclic search for a slot whose use count is 0: slot 0
// (order 0) and order-1 slots are kept for good, an order-2 slot while the number of order-3
// slots created from it is not a multiple of 256, and order-3 slots not at all, so they are
// recycled while their contexts still point to them.
//
// A slot holds the 256 pairs that a byte's coding tree can reach, in the order of `treePos`
// (see end_flag/count_rows.hpp): the pairs behind an end flag of 1 are never coded
// and would stay zero for ever, so they are left out of the slots and of the copies.

#include <cstdint>
#include <cstring>

#include "core/tables.hpp"
#include "end_flag/count_rows.hpp"

namespace tarvenu {

using tarvel::CountPair16;

// One learning step: the opposite count is halved, the count of y grows modulo 65,536.
inline void learnWrapping(CountPair16& p, int y) {
  if (y) {
    p.count0 >>= 1;
    ++p.count1;
  } else {
    p.count1 >>= 1;
    ++p.count0;
  }
}

struct SlotPoolModel {
  static constexpr std::uint32_t kSlots = 512000;
  static constexpr std::uint32_t kSlotPairs = 256;
  static constexpr std::uint32_t kContexts = 1 + 256 + 65536 + 16777216;
  static constexpr std::uint32_t kOrder1Base = 1;
  static constexpr std::uint32_t kOrder2Base = 257;
  static constexpr std::uint32_t kOrder3Base = 65793;

  // Slots are handed out from the first on, each copied whole.
  core::Table<CountPair16> slots =
      core::zeroTable<CountPair16>(std::size_t{kSlots} * kSlotPairs, "count slots", core::Fill::InOrder);
  core::Table<std::uint8_t> slotUse = initialUse();
  // The slot of each context, 0 while it has none (context 0 always has slot 0): contexts of
  // orders 0 to 2 at their numbers, order-3 contexts in rows of the 256 that share their two
  // older bytes, handed out as those bytes first occur.
  core::Table<std::uint32_t> lowIndex = core::zeroTable<std::uint32_t>(kOrder3Base, "slot index");
  core::RowPool<std::uint32_t, 256, 65536, 64> order3Index{"slot index"};
  // The row of the order-3 contexts that the next byte completes.
  std::uint32_t* order3Row = order3Index.take(0);
  std::uint32_t allocCursor = 0;
  // Slots are handed out in order until the pool first wraps: their pages are had from the
  // system kPrefaultSlots at a time, up to prefaulted.
  static constexpr std::uint32_t kPrefaultSlots = 64;
  std::uint32_t prefaulted = 0;

  std::uint32_t order1Context = 0;
  std::uint32_t order2Context = 0;
  std::uint32_t order3Context = 0;
  std::uint32_t predictContext = 0;
  std::uint32_t c1 = 0, c2 = 0;  // the last two bytes, latest first
  std::uint32_t treePos = 0;
  // Context numbers of the next byte's order-2 and order-3 contexts, less that byte.
  std::uint32_t nextOrder2Base = kOrder2Base;
  std::uint32_t nextOrder3Base = kOrder3Base;

  // The slots that learn each bit of the current byte, the predicting slot first. Slot numbers
  // change only in nextByte, so they are looked up once per byte.
  CountPair16* learners[3] = {slots, nullptr, nullptr};
  int learnerCount = 1;

  CountPair16* slot(std::uint32_t s) { return slots + std::size_t{s} * kSlotPairs; }

  unsigned predict() const {
    const CountPair16& p = learners[0][treePos];
    return core::predictWide(p.count0, p.count1);
  }

  void update(int y) {
    // In order: a slot reached through two contexts learns the bit twice.
    for (int i = 0; i < learnerCount; ++i) learnWrapping(learners[i][treePos], y);
    treePos = tarvel::nextTreePos(treePos, y);
    // The 16 positions four bits further down share one cache line.
    if (treePos < 16) {
      for (int i = 0; i < learnerCount; ++i) __builtin_prefetch(learners[i] + 16 * treePos, 1);
      // After three data bits, 32 values of this byte remain: fetch their order-2 and order-3
      // slot numbers, which nextByte looks up once the byte is complete.
      if (treePos >= 8) {
        std::uint32_t first = (treePos - 8) << 5;
        for (std::uint32_t k : {0u, 16u, 31u}) {
          __builtin_prefetch(lowIndex + nextOrder2Base + first + k);
          if (k < 31) __builtin_prefetch(order3Row + first + k);
        }
      }
    }
  }

  // Cyclic search from the slot after the last one found, for a slot whose use count is 0.
  // It always ends: at most 65,793 slots are in use.
  std::uint32_t findFreeSlot() {
    std::uint32_t s = allocCursor;
    do {
      if (++s == kSlots) s = 0;
    } while (slotUse[s] != 0);
    allocCursor = s;
    return s;
  }

  // A new slot for a context, starting as a copy of the parent slot.
  std::uint32_t newSlot(std::uint32_t parent) {
    std::uint32_t s = findFreeSlot();
    while (s >= prefaulted) [[unlikely]] {
      core::prefault(slot(prefaulted),
                     std::size_t{kPrefaultSlots} * kSlotPairs * sizeof(CountPair16));
      prefaulted += kPrefaultSlots;
    }
    if (s != parent) std::memcpy(slot(s), slot(parent), kSlotPairs * sizeof(CountPair16));
    return s;
  }

  // The slot of a context, 0 while it has none (as for context 0, which has slot 0).
  std::uint32_t slotIndex(std::uint32_t context) const {
    if (context < kOrder3Base) return lowIndex[context];
    const std::uint32_t order3 = context - kOrder3Base;
    return order3Index.seen(order3 >> 8) ? order3Index.peek(order3 >> 8)[order3 & 255] : 0;
  }

  void nextByte(std::uint8_t c) {
    order1Context = kOrder1Base + c;
    order2Context = kOrder2Base + c + 256 * c1;
    order3Context = kOrder3Base + c + 256 * c1 + 65536 * c2;
    std::uint32_t& order3Entry = order3Row[c];
    c2 = c1;
    c1 = c;
    nextOrder2Base = kOrder2Base + 256 * c1;
    nextOrder3Base = kOrder3Base + 256 * c1 + 65536 * c2;
    order3Row = order3Index.take(c1 + 256 * c2);
    // The slots of known order-3 and order-2 contexts learn the next byte: start fetching their
    // first lines before the allocations below.
    __builtin_prefetch(slot(order3Entry), 1);
    __builtin_prefetch(slot(lowIndex[order2Context]), 1);
    predictContext = 0;
    std::uint32_t predictSlot = 0;
    if (lowIndex[order1Context] == 0) {
      std::uint32_t s = newSlot(lowIndex[0]);
      slotUse[s] = 1;
      lowIndex[order1Context] = s;
    } else {
      predictContext = order1Context;
      predictSlot = lowIndex[order1Context];
    }
    if (lowIndex[order2Context] == 0) {
      lowIndex[order2Context] = newSlot(lowIndex[order1Context]);
    } else {
      predictContext = order2Context;
      predictSlot = lowIndex[order2Context];
    }
    std::uint32_t order2Slot = lowIndex[order2Context];
    if (order3Entry == 0) {
      order3Entry = newSlot(order2Slot);
      ++slotUse[order2Slot];  // wraps modulo 256
    } else {
      predictContext = order3Context;
      predictSlot = order3Entry;
    }

    learners[0] = slot(predictSlot);
    learnerCount = 1;
    if (predictContext != order2Context) learners[learnerCount++] = slot(order2Slot);
    if (predictContext != order3Context) learners[learnerCount++] = slot(order3Entry);
    for (int i = 0; i < learnerCount; ++i) __builtin_prefetch(learners[i], 1);
  }

 private:
  static core::Table<std::uint8_t> initialUse() {
    core::Table<std::uint8_t> use = core::zeroTable<std::uint8_t>(kSlots, "slot use counters");
    use[0] = 1;  // slot 0 belongs to the order-0 context for the whole run
    return use;
  }
};

}  // namespace tarvenu
