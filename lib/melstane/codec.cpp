// melstane: a one-byte prediction from the last three bytes, a flag for it, and an order-2/1/0
// literal model for the bytes it misses, over the bit-output coder. The file starts with the
// uncompressed length.

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "core/errors.hpp"
#include "core/codec.hpp"
#include "core/cpu.hpp"
#include "match/container.hpp"
#include "melstane/melstane_model.hpp"

namespace {

// The decoder in registers, as core::RegisterDecoder, with a way of deciding for each kind of
// bit: a flag is branched on, since the branch that follows it (a predicted byte or a literal)
// depends on it anyway; a literal bit is selected without a branch (the bits of binary data
// defeat a branch predictor, and the model has both next predictions ready).
template <bool kLzcnt>
struct MelstaneDecoder {
  core::StreamEnd* end;
  core::DecoderRegs regs;

  explicit MelstaneDecoder(core::StreamEnd& streamEnd)
      : end(&streamEnd), regs(core::startDecoding(streamEnd)) {}

  [[gnu::always_inline]] int decodeFlag(unsigned p) { return decide<false>(p); }
  [[gnu::always_inline]] int decodeBit(unsigned p) { return decide<true>(p); }

 private:
  template <bool kSelect>
  [[gnu::always_inline]] int decide(unsigned p) {
    std::uint64_t keep;
    core::decideInRegs<kLzcnt, kSelect>(regs, *end, p, keep);
    return static_cast<int>(keep + 1);
  }
};

template <bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus compressWith(core::InputFile& in, core::OutputFile& out, core::Run&) {
  std::uint32_t length = core::lengthForHeader(in);
  core::writeLengthHeader(out, length);
  melstane::MelstaneModel model;
  model.choosePageSizes(melstane::compressProbes(in, length));
  core::CarryBitCoder<core::OutputFile, kLzcnt> coder;
  coder.initCompress(out);
  // One byte of look-ahead lets the model fetch the next byte's tables early.
  int next = length > 0 ? in.get() : -1;
  for (std::uint32_t i = 0; i < length; ++i) {
    int c = next;
    // The header already holds the measured length: a file that shrank meanwhile cannot be
    // described by it.
    if (c < 0)
      core::fail(core::Error::Read, "%s ended after %u of its %u bytes: it changed while it was compressed",
                 in.name(), i, length);
    next = i + 1 < length ? in.get() : -1;
    model.encode(coder, static_cast<unsigned>(c), next);
  }
  coder.flush(model.predictNext());
  return core::RunOk;
}

template <bool kLzcnt>
[[gnu::always_inline]] inline core::RunStatus decompressWith(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  std::int64_t compressedBytes = in.fileSize();  // -1 for a pipe; rewinds a file to its start
  std::uint32_t length = melstane::readLengthHeader(in);
  melstane::MelstaneModel model;
  model.choosePageSizes(melstane::decompressProbes(compressedBytes, length));
  core::StreamEnd end{&in};
  MelstaneDecoder<kLzcnt> coder(end);
  if (melstane::streamMissing(end)) return melstane::reportTooShort(run, in);
  // The decoded bytes gather here and go out in blocks: a pointer and a count in registers
  // instead of the output file's fields in memory for every byte.
  std::uint8_t pending[4096];
  std::uint32_t held = 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    unsigned c = model.decode(coder);
    // A byte decoded after the stream ran out is not written.
    if (melstane::streamOverrun(end)) {
      out.write(pending, held);
      return melstane::reportOverrun(run, in, length, i);
    }
    pending[held++] = static_cast<std::uint8_t>(c);
    if (held == sizeof pending) {
      out.write(pending, held);
      held = 0;
    }
  }
  out.write(pending, held);
  return melstane::finishStream(run, in, end, coder.regs, model.predictNext(), length);
}

}  // namespace

namespace melstane {

// Both loops are built for LZCNT with BMI2 and plainly, chosen at run time (core/cpu.hpp).
core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return core::runBest([&]<bool kLzcnt>() { return compressWith<kLzcnt>(in, out, run); });
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  return core::runBest([&]<bool kLzcnt>() { return decompressWith<kLzcnt>(in, out, run); });
}

}  // namespace melstane
