#pragma once
// melstane's model: before each byte, the byte that followed the last occurrence of the three
// preceding bytes is a prediction; a flag says whether it is right, and only a missing or wrong
// prediction is followed by the byte's eight bits from the literal model.

#include <cstdint>

#include "core/tables.hpp"
#include "programs/melstane/counter_pair.hpp"
#include "programs/melstane/literal_model.hpp"

namespace melstane {

// Predicts the flag from the last two bytes and the flags before it.
struct MatchFlagModel {
  CounterPair16* pairs = core::zeroTable<CounterPair16>(std::size_t{65536} * 256, "flag model");
  std::uint32_t flagContext = 0;  // (byte before last) * 256 + last byte
  std::uint32_t flagHistory = 1;  // the last flags behind a leading 1

  CounterPair16& pair() { return pairs[flagContext * 256 + flagHistory]; }

  void learn(int y) {
    pair().learn(y);
    flagHistory = 2 * flagHistory + static_cast<std::uint32_t>(y);
    if (flagHistory >= 256) flagHistory = 1;
  }
};

struct MelstaneModel {
  // 1 + the byte that followed the last occurrence of each three-byte context; 0 = none.
  std::uint16_t* successorTable = core::zeroTable<std::uint16_t>(std::size_t{1} << 24, "successor table");
  std::uint32_t context3 = 0;  // last byte * 65536 + second-last * 256 + third-last
  MatchFlagModel flags;
  LiteralModel<CounterPair16, LiteralLearning::SelectedAndOrder2Twice> literals;
  bool flagSelected = false;  // which model coded the last bit

  // The prediction for the next byte, or -1 when its context has not occurred yet.
  int successor() const { return static_cast<int>(successorTable[context3]) - 1; }

  template <class Coder>
  [[gnu::flatten]] void encode(Coder& coder, unsigned c) {
    int u = successor();
    if (u >= 0) {
      int flag = u == static_cast<int>(c);
      coder.encodeBit(flag, flags.pair().p());
      flags.learn(flag);
      flagSelected = true;
      if (flag) return byteDone(c);
    }
    literals.encode(coder, c);
    flagSelected = false;
    byteDone(c);
  }

  template <class Coder>
  [[gnu::flatten]] unsigned decode(Coder& coder) {
    int u = successor();
    if (u >= 0) {
      int flag = coder.decodeBit(flags.pair().p());
      flags.learn(flag);
      flagSelected = true;
      if (flag) {
        byteDone(static_cast<unsigned>(u));
        return static_cast<unsigned>(u);
      }
    }
    unsigned c = literals.decode(coder);
    flagSelected = false;
    byteDone(c);
    return c;
  }

  // What flush is given: the pair the selected model would use for the next bit.
  unsigned predictNext() { return flagSelected ? flags.pair().p() : literals.predictFirstBit(); }

 private:
  void byteDone(unsigned c) {
    successorTable[context3] = static_cast<std::uint16_t>(c + 1);
    unsigned last = context3 >> 16;
    flags.flagContext = last * 256 + c;
    literals.selectContext(last, c);
    context3 = (c << 16) | (context3 >> 8);
    __builtin_prefetch(successorTable + context3);
    __builtin_prefetch(&flags.pair());
    literals.prefetch();
  }
};

}  // namespace melstane
