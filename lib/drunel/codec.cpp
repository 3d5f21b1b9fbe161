// drunel: one-pass bit-history compressor. A 4-byte length, then every byte as its eight bits:
// the first bit of each byte predicted from the history of first bits (8 MiB of counts), the
// other seven from the history of the other bits (256 MiB).

#include <algorithm>

#include "core/progress.hpp"
#include "core/length_header.hpp"
#include "core/codec.hpp"
#include "core/tables.hpp"
#include "drunel/byte_decoding.hpp"
#include "history_counts/history_model.hpp"
#include "history_counts/length_framing.hpp"
#include "history_counts/wide_slot_list.hpp"

namespace {

constexpr unsigned kFirstBits = 22;  // 2^23 counts
constexpr unsigned kOtherBits = 27;  // 2^28 counts

using FirstModel = drunok::HistoryModel<drunok::CountRule::HalveRaised, kFirstBits, true>;
using OtherModel = drunok::HistoryModel<drunok::CountRule::HalveRaised, kOtherBits>;
// The table of first bits is pooled although it is small enough to keep its places: its page
// numbers are wanted a byte before its counts, off the path from one bit to the next, and its
// pages in use then keep huge pages, which binary input fills (3 MB, pinned: binary c 5 %,
// d 2-10 % faster than fixed rows, text c 3 % slower).
// The same counts, laid out for the decoding step.
using FirstDecodingModel = drunok::NewestFirstModel<drunok::CountRule::HalveRaised, kFirstBits, true>;
using OtherDecodingModel = drunok::NewestFirstModel<drunok::CountRule::HalveRaised, kOtherBits>;

template <class First, class Other>
struct ModelPair {
  First first;  // bit 7 of every byte
  Other other;  // bits 6 to 0
};
using Models = ModelPair<FirstModel, OtherModel>;
using DecodingModels = ModelPair<FirstDecodingModel, OtherDecodingModel>;

// A model is steady once it has coded B + 1 bits: table A after 23 bytes, table B after 4.
constexpr std::size_t kUnsteadyBytes = 32;

// The first bytes, until both models are steady.
void encodeFirstBytes(drunok::Encoder& coder, Models& models, const std::uint8_t* block,
                      std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned c = block[i];
    int y = static_cast<int>(c >> 7);
    coder.encodeBit(y, models.first.predict());
    models.first.update(y);
    for (int j = 6; j >= 0; --j) {
      y = static_cast<int>(c >> j) & 1;
      coder.encodeBit(y, models.other.predict());
      models.other.update(y);
    }
  }
}

// Bytes per chunk of encodeBytes: the lists of its other bits fill a model's slot list.
constexpr std::size_t kChunkBytes = OtherModel::kRunChunk / 8;
// How many bits of a table ahead of the coder their counts are fetched.
constexpr unsigned kAheadFirst = 8;
constexpr unsigned kAheadOther = 56;

// The bits of a chunk of bytes known in advance: the first bit of every byte and the other
// seven, each packed most significant first as the models' lists take them.
struct ChunkBits {
  std::uint32_t first[kChunkBytes / 32];
  std::uint32_t other[kChunkBytes * 7 / 32];

  void pack(const std::uint8_t* bytes, std::size_t n) {
    std::uint64_t acc = 0;
    unsigned fill = 0;
    std::size_t at = 0;
    std::uint32_t top = 0;
    for (std::size_t i = 0; i < n; ++i) {
      unsigned c = bytes[i];
      top = (top << 1) | (c >> 7);
      if ((i & 31) == 31) first[i >> 5] = top;
      acc = (acc << 7) | (c & 127);
      fill += 7;
      if (fill >= 32) {
        fill -= 32;
        other[at++] = static_cast<std::uint32_t>(acc >> fill);
      }
    }
    if (n & 31) first[n >> 5] = top << (32 - (n & 31));
    if (fill > 0) other[at] = static_cast<std::uint32_t>(acc << (32 - fill));
  }
};

// Steady bytes, a chunk at a time: both models list the slots of their bits, then the bits
// are coded in their order, each fetching the counts of a bit further on in its own list. The
// coder and the models' histories stay in local variables.
// The slot lists and bits of a chunk, one set per run.
struct ChunkBuffers {
  FirstModel::RunSlots firstSlots;
  OtherModel::RunSlots otherSlots;
  ChunkBits bits;
};

void encodeBytes(drunok::Encoder& coderState, Models& models, ChunkBuffers& buffers,
                 const std::uint8_t* block, std::size_t n) {
  FirstModel::RunSlots& firstSlots = buffers.firstSlots;
  OtherModel::RunSlots& otherSlots = buffers.otherSlots;
  ChunkBits& bits = buffers.bits;
  drunok::Encoder::Encoding coder = coderState.encoding();
  auto code = [&coder](std::uint32_t one, unsigned p) { coder.bit(one, p); };
  std::uint8_t* const firstTable = models.first.table;
  std::uint8_t* const otherTable = models.other.table;
  const std::uint32_t* firstList = firstSlots.list;
  const std::uint32_t* otherList = otherSlots.list;
  std::uint32_t firstHistory = models.first.history1, otherHistory = models.other.history1;
  const bool wide = drunok::wideVectors();
  for (std::size_t from = 0; from < n; from += kChunkBytes) {
    std::size_t m = n - from < kChunkBytes ? n - from : kChunkBytes;
    bits.pack(block + from, m);
    auto firstWord = [&](std::uint64_t i) { return i < (m + 31) / 32 ? bits.first[i] : 0u; };
    auto otherWord = [&](std::uint64_t i) { return i < (7 * m + 31) / 32 ? bits.other[i] : 0u; };
    if (wide) {
      drunok::listSlotsWide(models.first, firstSlots.list, firstHistory, 0, m, bits.first,
                            (m + 31) / 32);
      drunok::listSlotsWide(models.other, otherSlots.list, otherHistory, 0, 7 * m, bits.other,
                            (7 * m + 31) / 32);
    } else {
      FirstModel::listSlots(firstSlots.list, firstHistory, 0, m, firstWord);
      OtherModel::listSlots(otherSlots.list, otherHistory, 0, 7 * m, otherWord);
      models.first.placeList(firstSlots.list, m);
      models.other.placeList(otherSlots.list, 7 * m);
    }
    for (unsigned k = 0; k < kAheadFirst; ++k)
      __builtin_prefetch(firstTable + (firstList[k] & FirstModel::kSlotMask), 1);
    for (unsigned k = 0; k < kAheadOther; ++k)
      __builtin_prefetch(otherTable + (otherList[k] & OtherModel::kSlotMask), 1);
    const std::uint32_t* other = otherList;
    for (std::size_t i = 0; i < m; ++i, other += 7) {
      __builtin_prefetch(firstTable + (firstList[i + kAheadFirst] & FirstModel::kSlotMask), 1);
      FirstModel::codeListed(firstTable, firstList[i], code);
#pragma GCC unroll 7  // a loop counter of its own costs more than the copies
      for (int j = 0; j < 7; ++j) {
        __builtin_prefetch(otherTable + (other[j + kAheadOther] & OtherModel::kSlotMask), 1);
        OtherModel::codeListed(otherTable, other[j], code);
      }
    }
    firstHistory = FirstModel::historyAfter(firstHistory, m, firstWord);
    otherHistory = OtherModel::historyAfter(otherHistory, 7 * m, otherWord);
  }
  coderState.resume(coder);
  models.first.history1 = firstHistory;
  models.first.slot1 = models.first.placed(FirstModel::slotOf(firstHistory));
  models.first.leaveSteady();
  models.other.history1 = otherHistory;
  models.other.slot1 = models.other.placed(OtherModel::slotOf(otherHistory));
  models.other.leaveSteady();
}

// The first bytes, until both models are steady.
void decodeFirstBytes(drunok::Decoder& coder, DecodingModels& models, std::uint8_t* block,
                      std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned c = static_cast<unsigned>(coder.decodeBit(models.first.predict()));
    models.first.update(static_cast<int>(c));
    for (int j = 6; j >= 0; --j) {
      int y = coder.decodeBit(models.other.predict());
      models.other.update(y);
      c = 2 * c + static_cast<unsigned>(y);
    }
    block[i] = static_cast<std::uint8_t>(c);
  }
}

// The coder and the models in local variables, so that they stay in registers. Out of line, so
// that what the run does around it (the checks at its end) does not change how the loop is
// compiled.
[[gnu::noinline]] void decodeBytes(drunok::Decoder& coder, DecodingModels& models, std::uint8_t* block,
                 std::size_t from, std::size_t to) {
  auto d = drunel::ByteDecoding<FirstDecodingModel, OtherDecodingModel, drunok::Decoder>::begin(
      models.first, models.other, coder);
  for (std::size_t i = from; i < to; ++i) block[i] = d.byte();
  d.end(models.first, models.other, coder);
}

}  // namespace

namespace drunel {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  std::uint32_t length = core::lengthForHeader(in);
  Models models;
  drunok::expectBits(models.first, length);
  drunok::expectBits(models.other, std::uint64_t{length} * 7);
  core::Table<std::uint8_t> block = drunok::blockBuffer();
  core::Table<ChunkBuffers> buffers = core::zeroTable<ChunkBuffers>(1, "slot lists");
  core::writeLengthHeader(out, length);
  drunok::Encoder coder;
  coder.initCompress(out);

  core::ProgressBar bar;
  bar.begin(run, length, core::ProgressStyle::Plain);
  for (std::uint64_t pos = 0; pos < length;) {
    std::size_t n = length - pos < drunok::kBlockBytes ? length - pos : drunok::kBlockBytes;
    if (in.read(block, n) != n) core::fail(core::Error::Read, "%s changed its length while being read", in.name());
    std::size_t unsteady = pos == 0 ? std::min(n, kUnsteadyBytes) : 0;
    if (unsteady > 0) encodeFirstBytes(coder, models, block, unsteady);
    if (unsteady < n) encodeBytes(coder, models, *buffers.get(), block + unsteady, n - unsteady);
    // The marks of the block, as after each byte: nothing else is printed in between.
    for (std::size_t i = 0; i < n; ++i) bar.tick(pos + i + 1);
    pos += n;
  }
  coder.flush();
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  std::uint8_t header[4];
  core::readHeaderBytes(in, header, 4);
  std::uint32_t length = core::lengthFromHeader(in, header);
  DecodingModels models;
  drunok::expectBits(models.first, length);
  drunok::expectBits(models.other, std::uint64_t{length} * 7);
  core::Table<std::uint8_t> block = drunok::blockBuffer();
  drunok::Decoder coder;
  coder.initDecompress(in);

  core::ProgressBar bar;
  bar.begin(run, length, core::ProgressStyle::Plain);
  for (std::uint64_t pos = 0; pos < length;) {
    std::size_t n = length - pos < drunok::kBlockBytes ? length - pos : drunok::kBlockBytes;
    std::size_t unsteady = pos == 0 ? std::min(n, kUnsteadyBytes) : 0;
    if (unsteady > 0) decodeFirstBytes(coder, models, block, unsteady);
    if (unsteady < n) decodeBytes(coder, models, block, unsteady, n);
    for (std::size_t i = 0; i < n; ++i) bar.tick(pos + i);  // one count behind, as drunok
    out.write(block, n);
    pos += n;
  }
  run.trailing = coder.finishDecoding();
  return core::RunOk;
}

}  // namespace drunel
