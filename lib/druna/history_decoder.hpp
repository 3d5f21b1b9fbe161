#pragma once
// druna's decoding loop. It decides the bits as the bit coder's decoder does, but it branches
// on each decided bit once and runs the whole bit in that branch: the model's update with the
// bit as a constant, which leaves far fewer instructions per bit than an update that selects
// by the bit, then the shifts. The update comes first so that its table reads and its fetch
// ahead are under way before the branches of the shift loop, whose misses would hold them
// back. It keeps the coder state and the model in registers and takes the stream bits from a
// buffer of its own, with no end test per shift while the end of the file is far enough ahead.
// The last bytes of the file are decoded step by step with the end rule after every shift, as
// the coder's loop does.

#include <cstdint>
#include <cstring>

#include "coders/bit_coder.hpp"
#include "core/files.hpp"
#include "core/progress.hpp"
#include "coders/split.hpp"
#include "druna/bit_history_model.hpp"

namespace druna {

// The compressed bytes ahead of the decoder, read in chunks; the decoder counts its position
// in bits from the first byte of the buffer. It lives on the stack, so it needs no memory of
// its own from the system.
class CodeBuffer {
 public:
  static constexpr std::size_t kSize = std::size_t{1} << 16;

  explicit CodeBuffer(core::InputFile& in) : in_(in) { refill(0); }

  const std::uint8_t* bytes() const { return bytes_; }
  std::size_t loaded() const { return loaded_; }
  // No file bytes follow the loaded ones.
  bool atEnd() const { return atEnd_; }
  // File bytes that came before the first byte of the buffer.
  std::uint64_t before() const { return before_; }

  // Drops the bytes before byte from and reads more behind the rest.
  void refill(std::size_t from) {
    std::memmove(bytes_, bytes_ + from, loaded_ - from);
    loaded_ -= from;
    before_ += from;
    const std::size_t want = kSize - loaded_;
    const std::size_t got = in_.read(bytes_ + loaded_, want);
    loaded_ += got;
    atEnd_ = got < want;
  }

  // The stream bit at pos, 0 past the end of the file.
  std::uint32_t bitAt(std::size_t pos) const {
    const std::size_t i = pos >> 3;
    return i < loaded_ ? (bytes_[i] >> (7 - (pos & 7))) & 1u : 0u;
  }

 private:
  core::InputFile& in_;
  std::uint8_t bytes_[kSize];
  std::size_t loaded_ = 0;
  std::uint64_t before_ = 0;
  bool atEnd_ = false;
};

// Decodes the stream that in holds with the model, writes the bytes to out with a progress
// tick after each, and gives the coder's verdict.
inline core::RunStatus decodeHistoryStream(core::InputFile& in, core::OutputFile& out,
                                           BitHistoryModel& shared, core::ProgressBar& bar,
                                           std::uint64_t* trailing = nullptr) {
  CodeBuffer code(in);

  // The coder's start: 32 bits read ahead, each byte past the end counted and read as 0.
  std::uint32_t x1 = 0, x2 = 0xffffffff, x = 0;
  std::int32_t endState = 0;
  for (std::size_t i = 0; i < 32; ++i) x = (x << 1) + code.bitAt(i);
  if (code.loaded() < 4) endState = static_cast<std::int32_t>(4 - code.loaded());
  std::size_t pos = 32;  // bits taken, counted from the first byte of the buffer
  // The bytes the coder has fetched: a byte is fetched when its first bit is taken.
  auto fetchCount = [&] {
    return static_cast<std::uint32_t>((code.before() * 8 + pos + 7) >> 3);
  };

  // A decision leaves an interval of at least 2^22 (p lies in 16..4080 and the interval is
  // above 2^30 before it), so it takes at most 10 shifts and a byte at most 80 bits: with
  // this many bytes loaded ahead no read of the byte can meet the end of the file, and the
  // end rule, which waits for such a read, cannot fire.
  constexpr std::size_t kBytesAhead = 12;

  BitHistoryModel model = shared;  // kept in registers: the byte stores could alias it
  for (;;) {
    if ((pos >> 3) + kBytesAhead > code.loaded()) {
      if (code.atEnd()) break;
      const std::size_t from = pos >> 3;
      code.refill(from);
      pos -= from * 8;
      continue;
    }
    const std::uint8_t* const bytes = code.bytes();
    // No end check here: no read can have passed the end yet.
    auto shift = [&] {
      core::shiftDecoder(
          x1, x2, x,
          [&] {
            std::uint32_t bit = (static_cast<std::uint32_t>(bytes[pos >> 3]) << (pos & 7) >> 7) & 1;
            ++pos;
            return bit;
          },
          [] {});
    };
    unsigned c0 = 1;
    // Unrolled, so that each position's branches have places of their own in the predictor.
    forEachBit([&]<unsigned I>() __attribute__((always_inline)) {
      const std::uint32_t xmid = core::splitInterval(x1, x2, model.predict());
      if (x <= xmid) {
        x2 = xmid;
        model.updateAt<I % BitHistoryModel::kAhead>(1);
        shift();
        c0 = 2 * c0 + 1;
      } else {
        x1 = xmid + 1;
        model.updateAt<I % BitHistoryModel::kAhead>(0);
        shift();
        c0 = 2 * c0;
      }
    });
    out.put(static_cast<std::uint8_t>(c0 - 256));
    bar.tick(fetchCount());
  }

  // The last bytes: the coder's steps one shift at a time, each followed by the end rule.
  // A byte completed by the decision on which the loop stops is not written.
  for (;;) {
    unsigned c0 = 1;
    for (int i = 0; i < 8; ++i) {
      int y = core::decideAtSplit(core::splitInterval(x1, x2, model.predict()), x, x1, x2);
      const std::uint32_t decided1 = x1, decided2 = x2;
      core::shiftDecoder(
          x1, x2, x,
          [&] {
            if ((pos & 7) == 0 && (pos >> 3) >= code.loaded()) ++endState;
            return code.bitAt(pos++);
          },
          [&] { core::checkEnd(endState, x); });
      model.update(y, static_cast<unsigned>(i));  // every byte starts at update 0 mod kAhead
      c0 = 2 * c0 + static_cast<unsigned>(y);
      if (endState > 5) [[unlikely]] {
        const core::EndView view{decided1, decided2, static_cast<std::uint32_t>(y), x1, x,
                                 code.before() * 8 + pos, code.before() + code.loaded()};
        return core::giveVerdict(endState, c0, view, out, trailing);
      }
    }
    out.put(static_cast<std::uint8_t>(c0 - 256));
    bar.tick(fetchCount());
  }
}

}  // namespace druna
