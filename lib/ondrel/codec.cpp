// ondrel: whole bytes coded with a multi-symbol arithmetic coder over one adaptive frequency
// table per order-2 context. The stream ends with a coded end-of-file symbol; there is no header.

#include "core/codec.hpp"
#include "ondrel/frequency_model.hpp"
#include "ondrel/multi_symbol_coder.hpp"

namespace ondrel {

core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run&) {
  ondrel::FrequencyModel model;
  model.startModel();
  ondrel::MultiSymbolCoder coder;
  coder.startEncoding(out);
  // The input is taken in blocks, so that the table lines of the byte a few places ahead can be
  // fetched while the current one is coded: contexts are scattered over 71 MB.
  constexpr std::size_t kAhead = 8;
  std::uint8_t block[1 << 16];
  for (std::size_t n; (n = in.read(block, sizeof block)) > 0;) {
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) {
        const ondrel::ContextModel& ahead =
            model.contexts[(block[k + kAhead - 2] << 8) | block[k + kAhead - 1]];
        __builtin_prefetch(&ahead.entry[0]);
        __builtin_prefetch(&ahead.entry[block[k + kAhead]]);
      }
      const std::uint8_t c = block[k];
      ondrel::ContextModel& m = model.current();
      const int s = m.charToIndex(c);
      coder.codeSymbol(s, m);
      ondrel::updateModel(m, s);
      model.nextByte(c);
    }
  }
  coder.codeSymbol(ondrel::EofSymbol, model.current());
  coder.finishEncoding();
  return core::RunOk;
}

core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run) {
  ondrel::FrequencyModel model;
  model.startModel();
  ondrel::MultiSymbolCoder coder;
  coder.startDecoding(in);
  for (ondrel::ContextModel* m = &model.current();;) {
    // The next context is known only once the symbol is decoded; the most frequent byte of this
    // one (index 1, nearly half of all symbols) is the likely one, so its context is asked for now.
    model.prefetch(model.following(model.context, m->indexToChar(1)));
    const int s = coder.codeSymbol(-1, *m);
    if (s == ondrel::EofSymbol) break;
    const std::uint8_t c = m->indexToChar(s);
    const std::uint16_t nextContext = model.following(model.context, c);
    ondrel::ContextModel* next = &model.contexts[nextContext];
    __builtin_prefetch(next);
    out.put(c);
    ondrel::updateModel(*m, s);
    model.context = nextContext;
    m = next;
  }
  run.trailing = coder.finishDecoding();
  return core::RunOk;
}

}  // namespace ondrel
