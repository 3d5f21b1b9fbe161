#pragma once
// What the three match-model programs share around their coder streams: the reading of the
// length header, the bad-input notes and the test that tells a stream that ran out from a
// valid one.

#include <cstdint>
#include <cstdio>

#include "coders/bit_coder.hpp"
#include "coders/carry_decoder.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/length_header.hpp"
#include "core/codec.hpp"

namespace melstane {

// The stored length. Bytes missing from a file shorter than the header count as 0 (the
// high-order bytes), so that a cut header is reported as a file too short once the coder finds
// no stream; a negative length ends the run.
inline std::uint32_t readLengthHeader(core::InputFile& in) {
  std::uint8_t header[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    int b = in.get();
    if (b < 0) break;
    header[i] = static_cast<std::uint8_t>(b);
  }
  return core::lengthFromHeader(in, header);
}

// True once the decoder has read further past the end of its input than any valid stream
// needs, so the bytes decoded from then on come from zeros and not from the file.
//
// Why it never fires on a valid stream: flush ends a stream with at least one shifted bit, the
// quarter bit and a final 1, so that final 1 lies at least two bits beyond every bit the
// decoder has shifted in while decoding the real decisions. Reads go past the end only when
// the decoder's 32-bit window reaches beyond the last byte, and then the final 1 is inside the
// window's low 30 bits. The end check of the coder fires only when those bits are all 0 after
// a read past the end, so on a valid stream it never fires, and endState stays at the number
// of reads past the end, at most 4. Once the end check has fired, endState holds an end code
// of 10 or more; it cannot rest at 5 or 6 either, because the fifth read past the end leaves
// only zeros in the window and the check fires on it.
template <class Coder>
bool streamOverrun(const Coder& coder) {
  return coder.endState > 5;
}

// True when the coder's start found no stream byte after the header: flush writes at least
// one byte, so a valid stream leaves at most 3 of the 4 start reads past the end.
template <class Coder>
bool streamMissing(const Coder& coder) {
  return coder.endState >= 4;
}

// The stream ended before the data it promised: the bytes decoded up to here have been
// written and nothing else is added; the bad-input verdict, with a note naming the file.
inline core::RunStatus reportOverrun(core::Run& run, const core::InputFile& in, std::uint32_t length,
                                     std::uint64_t decoded) {
  std::snprintf(run.note, sizeof run.note, "%s ends before the %u bytes its header promises (%llu decoded)",
                in.name(), length, static_cast<unsigned long long>(decoded));
  return core::RunBadInput;
}

// After the last decision of the length that the header promises: flush()'s closing decision
// with the prediction p and its tail must follow, and what comes after the tail is trailing data,
// counted into run.trailing. A stream that does not end there was cut or damaged (its bytes
// decoded so far have been written): the bad-input verdict, with a note.
inline core::RunStatus finishStream(core::Run& run, core::InputFile& in, core::StreamEnd& end,
                                    core::DecoderRegs& regs, unsigned p, std::uint32_t length) {
  std::uint64_t tail = core::closeStream(regs, end, p);
  if (tail == 0) {
    std::snprintf(run.note, sizeof run.note,
                  "%s is damaged or cut: its stream does not end where the %u bytes its header promises end",
                  in.name(), length);
    return core::RunBadInput;
  }
  std::uint64_t after = end.loaded - tail;
  if (!end.atEnd)
    while (in.get() >= 0) ++after;
  run.trailing = after;
  return core::RunSuccessful;
}

// The file holds less than a header and one byte of stream.
inline core::RunStatus reportTooShort(core::Run& run, const core::InputFile& in) {
  std::snprintf(run.note, sizeof run.note, "%s is too short to be a compressed file (%lld bytes)",
                in.name(), static_cast<long long>(in.position()));
  return core::RunBadInput;
}

}  // namespace melstane
