// drunel: one-pass bit-history compressor. A 4-byte length, then every byte as its eight bits:
// the first bit of each byte predicted from the history of first bits (8 MiB of counts), the
// other seven from the history of the other bits (256 MiB).

#include <algorithm>

#include "core/progress.hpp"
#include "core/length_header.hpp"
#include "core/shell.hpp"
#include "core/tables.hpp"
#include "programs/drunok/history_model.hpp"
#include "programs/drunok/length_framing.hpp"

namespace {

constexpr unsigned kFirstBits = 22;  // 2^23 counts
constexpr unsigned kOtherBits = 27;  // 2^28 counts

using FirstModel = drunok::HistoryModel<drunok::CountRule::HalveRaised, kFirstBits>;
using OtherModel = drunok::HistoryModel<drunok::CountRule::HalveRaised, kOtherBits>;

template <class Model>
Model newModel(std::uint32_t length) {
  auto* table = core::zeroTable<std::uint8_t>(Model::kTableBytes, "history table");
  core::choosePageSize(table, Model::kTableBytes, std::uint64_t{length} * 8);
  return Model(table);
}

struct Models {
  FirstModel first;  // bit 7 of every byte
  OtherModel other;  // bits 6 to 0
  explicit Models(std::uint32_t length)
      : first(newModel<FirstModel>(length)), other(newModel<OtherModel>(length)) {}
};

// A model is steady once it has coded B + 1 bits: table A after 23 bytes, table B after 4.
constexpr std::size_t kUnsteadyBytes = 32;

// The bytes to code are known: lookaheads follow them this many bytes ahead of the coder and
// fetch the counts they will need.
constexpr std::size_t kAheadBytes = 4;

// The coder and the models are copied in and out so that, as locals whose address is never
// taken, they stay in registers.
template <bool Steady>
void encodeBytes(drunok::Encoder& coderState, Models& modelState, const std::uint8_t* block,
                 std::size_t from, std::size_t to, std::size_t n) {
  drunok::Encoder coder = coderState;
  Models models = modelState;
  auto aheadFirst = models.first.lookahead();
  auto aheadOther = models.other.lookahead();
  auto fetch = [&](std::size_t at) {
    unsigned c = block[at];
    aheadFirst.bit(c >> 7);
    for (int j = 6; j >= 0; --j) aheadOther.bit((c >> j) & 1);
  };
  for (std::size_t i = from; i < to && i < from + kAheadBytes; ++i) fetch(i);
  for (std::size_t i = from; i < to; ++i) {
    if (i + kAheadBytes < n) fetch(i + kAheadBytes);
    unsigned c = block[i];
    int y = static_cast<int>(c >> 7);
    coder.encodeBit(y, models.first.template predict<Steady>());
    models.first.template update<Steady>(y);
    for (int j = 6; j >= 0; --j) {
      y = static_cast<int>(c >> j) & 1;
      coder.encodeBit(y, models.other.template predict<Steady>());
      models.other.template update<Steady>(y);
    }
  }
  if constexpr (Steady) {
    models.first.leaveSteady();
    models.other.leaveSteady();
  }
  coderState = coder;
  modelState = models;
}

// The first bytes, until both models are steady.
void decodeFirstBytes(drunok::Decoder& coder, Models& models, std::uint8_t* block,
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

// The coder and the models in local variables, so that they stay in registers.
void decodeBytes(drunok::Decoder& coderState, Models& modelState, std::uint8_t* block,
                 std::size_t from, std::size_t to) {
  drunok::Decoder::Decoding coder = coderState.decoding();
  FirstModel::Decoding first = modelState.first.decoding();
  OtherModel::Decoding other = modelState.other.decoding();
  auto bitOf = [&coder](unsigned p) { return coder.bit(p); };
  for (std::size_t i = from; i < to; ++i) {
    unsigned c = first.bit<false>(bitOf);
    for (int j = 6; j >= 0; --j) c = 2 * c + other.bit<false>(bitOf);
    block[i] = static_cast<std::uint8_t>(c);
  }
  coderState.resume(coder);
  modelState.first.resume(first);
  modelState.other.resume(other);
}

core::RunStatus compress(core::InputFile& in, core::OutputFile& out) {
  std::uint32_t length = core::lengthForHeader(in);
  Models models(length);
  std::uint8_t* block = drunok::blockBuffer();
  core::writeLengthHeader(out, length);
  drunok::Encoder coder;
  coder.initCompress(out);

  core::ProgressBar bar;
  bar.begin(length, core::ProgressStyle::Plain);
  for (std::uint64_t pos = 0; pos < length;) {
    std::size_t n = length - pos < drunok::kBlockBytes ? length - pos : drunok::kBlockBytes;
    if (in.read(block, n) != n) core::fail("%s changed its length while being read", in.name());
    std::size_t unsteady = pos == 0 ? std::min(n, kUnsteadyBytes) : 0;
    if (unsteady > 0) encodeBytes<false>(coder, models, block, 0, unsteady, n);
    if (unsteady < n) encodeBytes<true>(coder, models, block, unsteady, n, n);
    // The marks of the block, as after each byte: nothing else is printed in between.
    for (std::size_t i = 0; i < n; ++i) bar.tick(pos + i + 1);
    pos += n;
  }
  coder.flush();
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out) {
  std::uint8_t header[4];
  core::readHeaderBytes(in, header, 4);
  std::uint32_t length = core::lengthFromHeader(in, header);
  Models models(length);
  std::uint8_t* block = drunok::blockBuffer();
  drunok::Decoder coder;
  coder.initDecompress(in);

  core::ProgressBar bar;
  bar.begin(length, core::ProgressStyle::Plain);
  for (std::uint64_t pos = 0; pos < length;) {
    std::size_t n = length - pos < drunok::kBlockBytes ? length - pos : drunok::kBlockBytes;
    std::size_t unsteady = pos == 0 ? std::min(n, kUnsteadyBytes) : 0;
    if (unsteady > 0) decodeFirstBytes(coder, models, block, unsteady);
    if (unsteady < n) decodeBytes(coder, models, block, unsteady, n);
    for (std::size_t i = 0; i < n; ++i) bar.tick(pos + i);  // one count behind, as drunok
    out.write(block, n);
    pos += n;
  }
  return core::RunOk;
}

constexpr char kUsage[] =
    "To compress:   drunel c input output\n"
    "To decompress: drunel d input output\n";

}  // namespace

int main(int argc, char** argv) {
  return core::runProgram(argc, argv, {"drunel", kUsage, compress, decompress});
}
