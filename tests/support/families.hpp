#pragma once
// Checks shared by the programs of one family, which run in one frame around different models:
// the end-flag programs (tarvel, tarvena, tarvenu), the count programs with the end rule's verdict
// (melskor, melskorin, melsdra), the bit-history programs (druna, drunis, borvin) and the match
// programs with a length header (melstane, melsvio, melsgar).

#include <cstdint>
#include <string>
#include <vector>

#include "tests/core/stream_end_checks.hpp"
#include "tests/support/run.hpp"

namespace testing_support {

// The usage text of the programs that print the two command lines under the name melsk.
inline const std::string kMelskUsage =
    "To compress:   melsk c input output\nTo decompress: melsk d input output\n";

// Peak resident memory in KiB of one run of the program that exits with status 0, measured in a
// process of its own so that no earlier run counts; -1 if the run failed.
long peakKiB(const std::string& prog, const std::vector<std::string>& args);

// A table that cannot be obtained within limitBytes of address space ends the run in both
// directions (compressing a small file, decompressing its stream) with the message
// "<prog>: cannot obtain ... memory ...", status 1 and no output file left behind. A test that
// calls it starts with SKIP_ADDRESS_LIMITS_UNDER_SANITIZER().
void expectRefusalWithoutMemory(const std::string& prog, std::uint64_t limitBytes);

// ---- End-flag programs

// An end-flag program as the end checks of tests/core/stream_end_checks.hpp take it.
inline EndChecked endFlagProgram(const std::string& prog) { return {prog, {"c"}, 1, false, "", true}; }

// A stream cut short is refused with the byte coder's message; a flipped byte or a file of
// random bytes decodes to something else or is refused, never worse.
void expectCutDamagedAndForeignStreams(const std::string& prog, const Bytes& text);

// ---- Count programs with the end rule's verdict

// A stream that the end rule rejects: the bytes decoded before the stop, then two bytes of
// value 5, the bad-input line before the report line, and exit status 1.
void expectRejected(const std::string& prog, const Bytes& stream, const Bytes& decoded);

// The frame's own behaviour, the same in all three programs: usage text, an empty stream,
// foreign data and a real stream cut in half.
void expectCommonFrame(const std::string& prog);

// Sample files, and generated data: random bytes (fresh contexts everywhere) and long runs that
// push counts through their halving.
void expectCountRoundTrips(const std::string& prog);

// ---- Bit-history programs

// Exact console output of the small cases: no marks for an empty input, one per byte below 79
// bytes, the verdict lines before the report, and the bad-input ending of an empty stream.
void expectBitHistoryConsole(const std::string& prog);

// While decompressing, the marks follow the bytes read from the compressed file, not the bytes
// written: text that compresses well would otherwise print far more than 80 marks.
void expectDecompressMarksFollowTheInput(const std::string& prog);

// Truncated and foreign streams end with a verdict line and status 0 (a clean-looking end) or 1
// (bad input); nothing crashes and the output holds whatever was decoded. original is the input
// compressed (its first 20,000 bytes): real text, so that each stream byte holds more than half
// a byte of it.
void expectDamagedStreamsEndCleanly(const std::string& prog, const Bytes& original);

// Round trips of the sample files, of long runs of 0x00 then 0xff (counts pass their limits again
// and again; the all-zero and all-one histories are their own successors) and of random data.
void expectHistoryRoundTrips(const std::string& prog, std::uint32_t seed);

// ---- Match programs

// Valid files of every size up to a few hundred bytes decode with the success line: the test
// that tells a stream that ran out never fires on them.
void expectEverySizeDecodes(const std::string& prog, const Bytes& source, std::size_t upTo);

// Cutting a compressed file short: every cut that drops more than its last few bytes is refused
// with the bad-input line, a message naming the file and exit status 1; what was decoded before
// the stream ran out is kept, never more than the header promised.
void expectCutsRefused(const std::string& prog, const Bytes& plain);

// A header promising more than the stream holds ends quickly with the bad-input line, after the
// bytes that the stream does hold; a stored length of 2^31 or more is refused as negative.
void expectOverlongHeaderRefused(const std::string& prog, const Bytes& plain);

// Files of 0 to 4 bytes hold no stream: refused, as is any other file without a byte of stream.
void expectTooShortRefused(const std::string& prog);

// Inputs of 2 GiB or more do not fit the length header: refused before anything is written.
void expectHugeInputRefused(const std::string& prog);

// The block programs: the progress marks show where the coding steps start (one mark per step
// at block position 3 or later while the total is below 79 bytes).
struct Steps {
  const char* name;
  Bytes plain;
  std::size_t marks;
};
void expectSteps(const std::string& prog, const std::vector<Steps>& cases);

// Twenty equal bytes end in a match that reaches the end of the data; with a header that says
// ten bytes, that match reaches past the end of the block. The decoder stops with a message
// and removes its output.
void expectMatchPastBlockEndRefused(const std::string& prog);

// Data that run across the 64 MiB block boundary: matches are cut at the end of a block and the
// next block starts afresh. A repeated pattern keeps this fast.
void expectBlockBoundaryRoundTrips(const std::string& prog);

// Large generated data of all kinds, of exactly 64 MiB, 64 MiB + 1 byte and 150 MiB.
void expectLargeRoundTrips(const std::string& prog);

// Round trips of the sample files, and of generated data with matches of every length up to
// 70,000 bytes, runs and random data (8-bit counts halve often).
void expectMatchRoundTrips(const std::string& prog);

}  // namespace testing_support
