// drunok: two-pass compressor. The first pass collects the successor alphabet; the file then
// holds the length, the history size, the alphabet and every byte as its rank among the
// successors of the byte before it, all predicted by one bit-history model whose size the user
// picks with a memory option.

#include <array>
#include <cstdio>
#include <ctime>
#include <utility>

#include "core/errors.hpp"
#include "core/progress.hpp"
#include "core/cpu.hpp"
#include "core/length_header.hpp"
#include "core/codec.hpp"
#include "core/tables.hpp"
#include "history_counts/history_model.hpp"
#include "history_counts/length_framing.hpp"
#include "drunok/list_coder.hpp"
#include "history_counts/newest_first_model.hpp"
#include "history_counts/steady_decoding.hpp"
#include "drunok/successor_alphabet.hpp"

namespace {

constexpr unsigned kMinBits = 23;  // option 0
constexpr unsigned kMaxBits = 30;  // option 7
template <unsigned Bits>
using Model = drunok::HistoryModel<drunok::CountRule::HalveOld, Bits>;

// The decompressor's model: the same counts in a layout of its own.
template <unsigned Bits>
using DecodingModel = drunok::NewestFirstModel<drunok::CountRule::HalveOld, Bits>;

// Entries 0 to 3 start the data section at zero, whatever the alphabet taught them.
template <class M>
void clearFirstCounts(M& model) {
  for (std::uint32_t i = 0; i < 4; ++i) {
    std::uint8_t& count = model.count(i);
    if (count != 0) count = 0;  // an untouched page stays unbacked
  }
}

// The ranks of a block, each in its width, packed most significant bit first into 32-bit
// words: the coding loop then runs over plain bits, without a loop per byte whose length
// changes with the context.
struct RankBits {
  // A block of 2^20 bytes takes at most 2^23 bits; pack stores the word after the last full
  // one as well.
  static constexpr std::size_t kWords = (drunok::kBlockBytes * 8) / 32 + 64;
  core::Table<std::uint32_t> words = core::zeroTable<std::uint32_t>(kWords, "rank buffer");

  // Returns the number of bits; the words after the last bit are left as they are.
  std::uint64_t pack(const drunok::SuccessorAlphabet& alphabet, const std::uint8_t* block,
                     std::size_t n, unsigned& context) {
    std::uint64_t acc = 0;  // pending bits at the top
    unsigned fill = 0;
    std::size_t at = 0;
    std::uint64_t total = 0;
    unsigned p = context;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned c = block[i];
      unsigned width = alphabet.width[p];
      acc |= std::uint64_t{alphabet.successors[p << 8 | c]} << (64 - fill - width);
      fill += width;
      total += width;
      // Always store the top word; keep it only when it is full.
      words[at] = static_cast<std::uint32_t>(acc >> 32);
      at += fill >> 5;
      acc <<= fill & 32;
      fill &= 31;
      p = c;
    }
    words[at] = static_cast<std::uint32_t>(acc >> 32);
    context = p;
    return total;
  }
};

// The coded bits are known in advance: the counts of each are fetched this many bits before
// it is coded.
constexpr unsigned kAheadBits = 56;

template <unsigned Bits>
void codeData(core::InputFile& in, core::Run& run, drunok::Encoder& coder, Model<Bits>& model,
              const drunok::SuccessorAlphabet& alphabet, std::uint32_t length, std::uint8_t* block) {
  RankBits ranks;
  drunok::ListBuffers<Model<Bits>> buffers;
  core::ProgressBar bar;
  bar.begin(run, length, core::ProgressStyle::Plain);
  unsigned context = 0;
  for (std::uint64_t pos = 0; pos < length;) {
    std::size_t n = length - pos < drunok::kBlockBytes ? length - pos : drunok::kBlockBytes;
    if (in.read(block, n) != n) core::fail(core::Error::Read, "%s changed its length while being read", in.name());
    std::uint64_t bits = ranks.pack(alphabet, block, n, context);
    drunok::codeRunListed<kAheadBits>(model, coder, buffers, bits, ranks.words);
    // The marks of the block, as ticks after each byte would print them (nothing else is
    // printed in between), visiting only the counts at which a mark is due.
    for (std::uint64_t count = pos + 1, last = pos + n;; ++count) {
      if (count <= bar.next) count = bar.next + 1;
      if (count > last) break;
      bar.emit();
    }
    pos += n;
  }
}

template <unsigned Bits>
void compressWith(core::InputFile& in, core::OutputFile& out, core::Run& run, std::uint32_t length) {
  Model<Bits> model;
  drunok::expectBits(model, std::uint64_t{length} * 8);
  core::Table<std::uint8_t> block = drunok::blockBuffer();
  core::Table<drunok::SuccessorAlphabet> alphabetTable =
      core::zeroTable<drunok::SuccessorAlphabet>(1, "successor alphabet");
  drunok::SuccessorAlphabet& alphabet = *alphabetTable.get();

  // First pass: which bytes follow which.
  unsigned previous = 0;
  std::uint64_t seen = 0;
  for (std::size_t n; (n = in.read(block, drunok::kBlockBytes)) > 0; seen += n)
    alphabet.mark(block, n, previous);
  if (seen != length) core::fail(core::Error::Read, "%s changed its length while being read", in.name());
  alphabet.countMarks();
  in.rewind();

  core::writeLengthHeader(out, length);
  out.put(static_cast<std::uint8_t>(Bits));
  drunok::Encoder coder;
  coder.initCompress(out);
  alphabet.encode(coder, model);
  clearFirstCounts(model);
  codeData<Bits>(in, run, coder, model, alphabet, length, block);
  coder.flush();
}

// Decodes the data section, setting alphabet.decoded[p << 8 | c] where c follows p in it. Without
// vectors for the stores of the model's fields that do not stay in registers: packing them into
// one store put shuffles on the path from one bit to the next (3 MB of text 25 % slower).
template <unsigned Bits>
QUERN_NO_SLP_VECTORIZE void decodeData(core::InputFile& in, core::OutputFile& out, core::Run& run,
                                        drunok::Decoder& coderState, DecodingModel<Bits>& modelState,
                                        drunok::SuccessorAlphabet& alphabet, std::uint32_t length,
                                        std::uint8_t* block) {
  // The coder and the model in local variables, as in codeData.
  auto model =
      drunok::SteadyDecoding<DecodingModel<Bits>, drunok::Decoder>::begin(modelState, coderState);
  core::ProgressBar bar;
  bar.begin(run, length, core::ProgressStyle::Plain);
  unsigned context = 0;
  for (std::uint64_t pos = 0; pos < length;) {
    std::size_t n = length - pos < drunok::kBlockBytes ? length - pos : drunok::kBlockBytes;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned count = alphabet.successorCount[context];
      if (count == 0) [[unlikely]]
        core::fail(core::Error::Damaged, "%s is damaged: byte %llu follows the value %u, which has no successors",
                   in.name(), static_cast<unsigned long long>(pos + i), context);
      unsigned rank = 0;
      for (int j = alphabet.width[context]; j > 0; --j) rank = 2 * rank + model.bit();
      if (rank >= count) [[unlikely]]
        core::fail(core::Error::Damaged, "%s is damaged: byte %llu has rank %u among %u successors", in.name(),
                   static_cast<unsigned long long>(pos + i), rank, count);
      unsigned c = alphabet.successors[context << 8 | rank];
      block[i] = static_cast<std::uint8_t>(c);
      alphabet.decoded[context << 8 | c] = 1;  // for the check of the alphabet after the data
      bar.tick(pos + i);
      context = c;
    }
    out.write(block, n);
    pos += n;
  }
  model.end(modelState, coderState);
}

// A stream that ends as written must also list the successors that its data has, and no more.
// (Out of line, as the checks at the end of a run are, so that the decoding loop keeps its
// registers.)
[[gnu::noinline]] void checkAlphabetUsed(const core::InputFile& in, const drunok::SuccessorAlphabet& alphabet) {
  for (unsigned p = 0; p < 256; ++p)
    if (int c = alphabet.unusedSuccessor(p); c >= 0)
      core::fail(core::Error::Damaged,
                 "%s: damaged or truncated compressed data (its alphabet lists %u after %u, which the data never has)",
                 in.name(), static_cast<unsigned>(c), p);
}

template <unsigned Bits>
void decompressWith(core::InputFile& in, core::OutputFile& out, core::Run& run, std::uint32_t length) {
  DecodingModel<Bits> model;
  drunok::expectBits(model, std::uint64_t{length} * 8);
  core::Table<std::uint8_t> block = drunok::blockBuffer();
  core::Table<drunok::SuccessorAlphabet> alphabetTable =
      core::zeroTable<drunok::SuccessorAlphabet>(1, "successor alphabet");
  drunok::SuccessorAlphabet& alphabet = *alphabetTable.get();
  drunok::Decoder coder;
  coder.initDecompress(in);
  if (!alphabet.decode(coder, model))
    core::fail(core::Error::Damaged, "%s is damaged: its successor alphabet lists a value with no successors",
               in.name());
  clearFirstCounts(model);
  decodeData<Bits>(in, out, run, coder, model, alphabet, length, block);
  run.trailing = coder.finishDecoding();
  checkAlphabetUsed(in, alphabet);
}

using Direction = void (*)(core::InputFile&, core::OutputFile&, core::Run&, std::uint32_t);

template <unsigned... Bits>
constexpr std::array<Direction, sizeof...(Bits)> compressors(
    std::integer_sequence<unsigned, Bits...>) {
  return {compressWith<kMinBits + Bits>...};
}
template <unsigned... Bits>
constexpr std::array<Direction, sizeof...(Bits)> decompressors(
    std::integer_sequence<unsigned, Bits...>) {
  return {decompressWith<kMinBits + Bits>...};
}
constexpr auto kOptions = std::make_integer_sequence<unsigned, kMaxBits - kMinBits + 1>{};

}  // namespace

namespace drunok {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  std::uint32_t length = core::lengthForHeader(in);
  if (run.option > kMaxBits - kMinBits)
    core::fail(core::Error::Argument, "memory option %u is not one of 0 to %u", run.option,
               kMaxBits - kMinBits);
  compressors(kOptions)[run.option](in, out, run, length);
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  std::uint8_t header[5];
  core::readHeaderBytes(in, header, 5);
  std::uint32_t length = core::lengthFromHeader(in, header);
  unsigned bits = header[4];
  if (bits < kMinBits || bits > kMaxBits)
    core::fail(core::Error::Damaged, "%s is damaged or not a compressed file: history size %u is not one of %u to %u",
               in.name(), bits, kMinBits, kMaxBits);
  decompressors(kOptions)[bits - kMinBits](in, out, run, length);
  return core::RunOk;
}

}  // namespace drunok
