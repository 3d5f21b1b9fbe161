// druna: the last 27 coded bits select a count pair, with successor boosting; bit coder, plain
// progress marks, no header. Both directions run loops of their own that branch on each bit
// once and make the model's update with the bit as a constant in each branch: that sequence
// is much shorter than the update that selects by the bit, and on the reference files it saves
// more than the mispredicted branches cost. The update comes before the coder's step, so that
// its table reads and its fetch ahead start before the coder's branches.

#include <array>

#include "core/codec.hpp"
#include "druna/bit_history_model.hpp"
#include "druna/history_decoder.hpp"
#include "bit_history/history_frame.hpp"

namespace druna {

// Flattened: with the eight bits unrolled, encodeBit would otherwise stay a call.
[[gnu::flatten]] core::RunStatus compress(core::InputFile& in, core::OutputFile& out,
                                          core::Run& run) {
  auto pages = druna::BitHistoryModel::makePages();
  core::ProgressBar bar;
  core::beginForFile(bar, run, in, core::ProgressStyle::Plain);
  druna::BitHistoryModel model(pages);  // kept in registers: the byte stores could alias it
  core::BitCoder<core::OutputFile> coder;
  coder.initCompress(out);
  std::uint64_t count = 0;
  // The lines of the next byte's updates are placed and fetched while the byte before is
  // coded, update i of the one by update i of the other: the bits, and so the histories the
  // updates start from, are known a byte ahead. window holds the history before the byte
  // whose lines are placed, and above it that byte's bits, the first at bit 27, so that
  // window >> i holds (in its low bits) the history before update i of the byte. After the
  // last byte the lines of a zero byte are placed, which costs at most eight pages.
  using Model = druna::BitHistoryModel;
  // The bits of each byte in the order they are coded, the first (most significant) lowest.
  static constexpr auto kInCodedOrder = [] {
    std::array<std::uint8_t, 256> r{};
    for (unsigned c = 0; c < 256; ++c)
      for (unsigned i = 0; i < 8; ++i)
        r[c] = static_cast<std::uint8_t>(r[c] | (((c >> (7 - i)) & 1) << i));
    return r;
  }();
  const auto bitsAbove = [](int c) {
    return std::uint64_t{kInCodedOrder[static_cast<unsigned>(c)]} << 27;
  };
  std::uint32_t lines[8];
  int c = in.get();
  std::uint64_t window = 0;
  if (c >= 0) {
    window = model.history | bitsAbove(c);
    for (int i = 0; i < 8; ++i) lines[i] = model.lineOf(static_cast<std::uint32_t>(window >> i));
  }
  while (c >= 0) {
    std::uint32_t bits = static_cast<std::uint32_t>(c) << 24;
    const int next = in.get();
    window = ((window >> 8) & (Model::kEntries - 1)) | bitsAbove(next >= 0 ? next : 0);
    druna::forEachBit([&]<unsigned I>() __attribute__((always_inline)) {
      const auto placeNext = [&](std::uint32_t) __attribute__((always_inline)) {
        lines[I] = model.lineOf(static_cast<std::uint32_t>(window >> I));
        __builtin_prefetch(&model.counts[lines[I]], 1);
      };
      const unsigned p = model.predict();
      if (bits >> 31) {
        model.updateOn(1, lines[I], placeNext);
        coder.encodeBit(1, p);
      } else {
        model.updateOn(0, lines[I], placeNext);
        coder.encodeBit(0, p);
      }
      bits <<= 1;
    });
    bar.tick(++count);
    c = next;
  }
  coder.flush(model.predict());
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  auto pages = druna::BitHistoryModel::makePages();
  druna::BitHistoryModel model(pages);
  core::ProgressBar bar;
  core::beginForFile(bar, run, in, core::ProgressStyle::Plain);
  return druna::decodeHistoryStream(in, out, model, bar, &run.trailing);
}

}  // namespace druna
