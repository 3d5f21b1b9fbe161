#pragma once
// Adaptive order-2 frequency model: one table of 256 byte counts and an end-of-file count for
// every pair of preceding bytes. Each context keeps its symbol indices ordered by falling count
// through a byte <-> index permutation, so frequent bytes have small indices: the coder's search
// and the update below both cost time in proportion to the index.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/ondrel/multi_symbol_coder.hpp"

namespace ondrel {

struct ContextModel {
  // cumFreq[i] = freq[i + 1] + ... + freq[257]; cumFreq[0] is the total, cumFreq[257] = 0.
  std::uint16_t cumFreq[258];
  // freq[0] = 0 stops the walk in updateModel; freq[1..257] >= 1 and never rise with the index.
  std::uint16_t freq[258];
  std::uint16_t charToIndex[256];   // byte -> symbol index 1..256
  std::uint16_t indexToChar[258];   // symbol index 1..256 -> byte
};

inline constexpr std::size_t kContexts = 65536;

// Every count 1 (total 257), byte c at index c + 1.
inline void startContext(ContextModel& m) {
  m.freq[0] = 0;
  for (int i = 1; i <= 257; ++i) m.freq[i] = 1;
  for (int i = 0; i <= 257; ++i) m.cumFreq[i] = static_cast<std::uint16_t>(257 - i);
  for (int c = 0; c < 256; ++c) {
    m.charToIndex[c] = static_cast<std::uint16_t>(c + 1);
    m.indexToChar[c + 1] = static_cast<std::uint16_t>(c);
  }
}

// Halves every count, rounding up so that no count drops to 0, and rebuilds the sums.
inline void halveCounts(ContextModel& m) {
  std::uint32_t sum = 0;
  for (int i = 257; i >= 0; --i) {
    m.cumFreq[i] = static_cast<std::uint16_t>(sum);
    m.freq[i] = static_cast<std::uint16_t>((m.freq[i] + 1) / 2);
    sum += m.freq[i];
  }
}

// Learns that the byte of index s (1..256) occurred: its count rises by one. The byte first moves
// to the lowest index that has the same count, so the counts stay in falling order.
inline void updateModel(ContextModel& m, int s) {
  if (m.cumFreq[0] == MaxFrequency) halveCounts(m);
  int i = s;
  const std::uint16_t count = m.freq[s];
  while (m.freq[i - 1] == count) --i;
  m.freq[i] = static_cast<std::uint16_t>(count + 1);
  if (i < s) {
    std::uint16_t a = m.indexToChar[i];
    std::uint16_t b = m.indexToChar[s];
    m.indexToChar[i] = b;
    m.indexToChar[s] = a;
    m.charToIndex[a] = static_cast<std::uint16_t>(s);
    m.charToIndex[b] = static_cast<std::uint16_t>(i);
  }
  for (int j = 0; j < i; ++j) ++m.cumFreq[j];
}

struct FrequencyModel {
  ContextModel* contexts = nullptr;
  std::uint16_t context = 0;  // (byte before last) * 256 + last byte

  // The tables come zero-filled from the system, so nothing is cleared here: a context whose
  // total is still 0 has never been reached and gets its start state on first use. A small
  // input touches only a few of the 135 MB.
  void startModel() {
    contexts = core::zeroTable<ContextModel>(kContexts, "context frequency tables");
    context = 0;
  }

  ContextModel& current() {
    ContextModel& m = contexts[context];
    if (m.cumFreq[0] == 0) [[unlikely]]
      startContext(m);
    return m;
  }

  void nextByte(std::uint8_t c) { context = static_cast<std::uint16_t>((context << 8) | c); }
};

}  // namespace ondrel
