// druna: the last 27 coded bits select a count pair, with successor boosting; bit coder, plain
// progress marks, no header. Both directions run loops of their own that branch on each bit
// once and make the model's update with the bit as a constant in each branch: that sequence
// is much shorter than the update that selects by the bit, and on the reference files it saves
// more than the mispredicted branches cost. The update comes before the coder's step, so that
// its table reads and its fetch ahead start before the coder's branches.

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
  for (int c; (c = in.get()) >= 0;) {
    std::uint32_t bits = static_cast<std::uint32_t>(c) << 24;
    druna::forEachBit([&]<unsigned I>() __attribute__((always_inline)) {
      const unsigned p = model.predict();
      if (bits >> 31) {
        model.updateAt<I % druna::BitHistoryModel::kAhead>(1);
        coder.encodeBit(1, p);
      } else {
        model.updateAt<I % druna::BitHistoryModel::kAhead>(0);
        coder.encodeBit(0, p);
      }
      bits <<= 1;
    });
    bar.tick(++count);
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
