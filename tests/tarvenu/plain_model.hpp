#pragma once
// tarvenu's slot-pool model written plainly: slots of 512 count pairs made as they are first
// handed out, a map from context numbers to slots, the cyclic free-slot search one slot at a
// time, and the copying, learning and use counts step by step. The known stream of the program's
// tests is this model's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace tarvenu_testing {

// Size and FNV-1a hash of this model's stream of testing_support::mixedTestData().
inline constexpr std::size_t kMixedStreamSize = 11934;
inline constexpr std::uint64_t kMixedStreamHash = 0xfbba985264a1257cu;

struct PlainSlotPoolModel {
  static constexpr std::uint32_t kSlots = 512000;
  struct Pair {
    std::uint16_t count0 = 0, count1 = 0;
  };
  using Slot = std::array<Pair, 512>;

  std::unordered_map<std::uint32_t, Slot> slots;               // slot number -> its pairs
  std::unordered_map<std::uint32_t, std::uint32_t> slotIndex;  // context number -> slot, 0: none
  std::vector<std::uint8_t> slotUse = std::vector<std::uint8_t>(kSlots, 0);
  std::uint32_t allocCursor = 0;
  std::uint32_t c1 = 0, c2 = 0;
  std::uint32_t order1 = 0, order2 = 0, order3 = 0, predictContext = 0;
  std::uint32_t node = 1;

  PlainSlotPoolModel() { slotUse[0] = 1; }

  std::uint32_t slotOf(std::uint32_t context) {
    auto it = slotIndex.find(context);
    return it == slotIndex.end() ? 0 : it->second;
  }
  Pair& pairIn(std::uint32_t slot) { return slots[slot][node]; }

  unsigned predict() {
    const Pair& p = pairIn(slotOf(predictContext));
    return (4096u * p.count1 + 4096u) / (p.count0 + p.count1 + 2u);
  }

  void learn(std::uint32_t slot, int y) {
    Pair& p = pairIn(slot);
    if (y) {
      p.count0 >>= 1;
      p.count1 = static_cast<std::uint16_t>(p.count1 + 1);
    } else {
      p.count1 >>= 1;
      p.count0 = static_cast<std::uint16_t>(p.count0 + 1);
    }
  }

  void update(int y) {
    learn(slotOf(predictContext), y);
    if (predictContext != order2) learn(slotOf(order2), y);
    if (predictContext != order3) learn(slotOf(order3), y);
    node = 2 * node + static_cast<std::uint32_t>(y);
    if (node >= 512) node = 1;
  }

  std::uint32_t findFreeSlot() {
    do {
      allocCursor = allocCursor + 1 == kSlots ? 0 : allocCursor + 1;
    } while (slotUse[allocCursor] != 0);
    return allocCursor;
  }

  // A new slot for the context, a copy of the parent slot's pairs of nodes 1 to 511.
  std::uint32_t newSlot(std::uint32_t context, std::uint32_t parent) {
    const std::uint32_t s = findFreeSlot();
    const Slot source = slots[parent];
    Slot& target = slots[s];
    for (std::uint32_t n = 1; n < 512; ++n) target[n] = source[n];
    slotIndex[context] = s;
    return s;
  }

  void nextByte(std::uint8_t c) {
    order1 = 1 + c;
    order2 = 257 + c + 256 * c1;
    order3 = 65793 + c + 256 * c1 + 65536 * c2;
    c2 = c1;
    c1 = c;
    predictContext = 0;
    if (slotOf(order1) == 0) {
      slotUse[newSlot(order1, 0)] = 1;
    } else {
      predictContext = order1;
    }
    if (slotOf(order2) == 0) {
      newSlot(order2, slotOf(order1));
    } else {
      predictContext = order2;
    }
    if (slotOf(order3) == 0) {
      newSlot(order3, slotOf(order2));
      std::uint8_t& use = slotUse[slotOf(order2)];
      use = static_cast<std::uint8_t>(use + 1);
    } else {
      predictContext = order3;
    }
  }
};

}  // namespace tarvenu_testing
