#pragma once
// The successor alphabet: for every byte value the set of byte values that follow it in the
// data (the first byte follows the value 0). It is coded ahead of the data as 256 flags, each 1
// followed by 256 membership bits, and then every byte is coded as its rank among the
// successors of the byte before it, in just enough bits to tell those successors apart.

#include <cstddef>
#include <cstdint>

namespace drunok {

// Bits of a rank among n successors: the binary length of n - 1, and at least 1.
inline constexpr unsigned rankWidth(unsigned n) {
  unsigned width = 1;
  while (width < 32 && ((n - 1) >> width) != 0) ++width;
  return width;
}

struct SuccessorAlphabet {
  // Compressing: 1 where c follows p after the first pass, then the rank of c among the
  // successors of p. Decompressing: entry (p, r) is the byte of rank r among them. Every value
  // fits a byte, which keeps the table at 64 KiB.
  std::uint8_t successors[256 * 256];
  std::uint16_t successorCount[256];
  std::uint8_t width[256];  // rank width of each context, once the alphabet is known
  // Decompressing: 1 where c follows p in the decoded data. The compressor lists exactly the
  // pairs that occur, so a valid stream has every pair it lists.
  std::uint8_t decoded[256 * 256];

  // Sets pairs[p << 8 | c] to 1 where c follows p in the block; previous carries the last byte
  // from block to block.
  static void markPairs(std::uint8_t* pairs, const std::uint8_t* data, std::size_t n, unsigned& previous) {
    unsigned p = previous;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned c = data[i];
      pairs[p << 8 | c] = 1;
      p = c;
    }
    previous = p;
  }

  // First pass over one block. Only marks are stored (no count is read back per byte);
  // countMarks counts them once the data is seen.
  void mark(const std::uint8_t* data, std::size_t n, unsigned& previous) {
    markPairs(successors, data, n, previous);
  }

  void countMarks() {
    for (unsigned p = 0; p < 256; ++p) {
      unsigned count = 0;
      for (unsigned c = 0; c < 256; ++c) count += successors[p << 8 | c];
      successorCount[p] = static_cast<std::uint16_t>(count);
    }
  }

  template <class Coder, class Model>
  void encode(Coder& coder, Model& model) {
    for (unsigned p = 0; p < 256; ++p) {
      int present = successorCount[p] != 0;
      coder.encodeBit(present, model.predict());
      model.update(present);
      if (!present) continue;
      std::uint16_t rank = 0;
      for (unsigned c = 0; c < 256; ++c) {
        std::uint8_t& entry = successors[p << 8 | c];
        int y = entry != 0;
        coder.encodeBit(y, model.predict());
        model.update(y);
        if (y) entry = static_cast<std::uint8_t>(rank++);
      }
    }
    setWidths();
  }

  // False if the alphabet is not one that the compressor writes. Out of line, so that it does
  // not change how the data loop after it is compiled.
  template <class Coder, class Model>
  [[gnu::noinline]] bool decode(Coder& coder, Model& model) {
    for (unsigned p = 0; p < 256; ++p) {
      int present = coder.decodeBit(model.predict());
      model.update(present);
      if (!present) continue;
      for (unsigned c = 0; c < 256; ++c) {
        int y = coder.decodeBit(model.predict());
        model.update(y);
        if (y) successors[p << 8 | successorCount[p]++] = static_cast<std::uint8_t>(c);
      }
      if (successorCount[p] == 0) return false;  // listed without successors
    }
    setWidths();
    return true;
  }

  // After the data: the first byte value listed as following p that the decoded data never
  // has after it, -1 if there is none.
  int unusedSuccessor(unsigned p) const {
    for (unsigned r = 0; r < successorCount[p]; ++r) {
      unsigned c = successors[p << 8 | r];
      if (!decoded[p << 8 | c]) return static_cast<int>(c);
    }
    return -1;
  }

  void setWidths() {
    for (unsigned p = 0; p < 256; ++p)
      width[p] = static_cast<std::uint8_t>(rankWidth(successorCount[p]));
  }
};

}  // namespace drunok
