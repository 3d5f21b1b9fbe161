// The table of the fifteen formats: each program's routines live in lib/<name>/codec.cpp.

#include <cstring>

#include "core/codec.hpp"

// Ties each format's name to a description, a pair of routines and the properties by which the
// frame code decides how to feed it. The name given to PLAIN or HEADED becomes both the lookup
// string and the namespace of the routines, so the two cannot drift apart. findFormat then
// searches the finished table.
#define DECLARE_FORMAT(name)                                                             \
  namespace name {                                                                       \
  core::RunStatus compress(core::InputFile& in, core::OutputFile& out, core::Run& run);   \
  core::RunStatus decompress(core::InputFile& in, core::OutputFile& out, core::Run& run); \
  }
// Expanded outside core: inside it, these lines would declare different functions,
// core::tarvel::compress and so on.
DECLARE_FORMAT(tarvel)
DECLARE_FORMAT(tarvena)
DECLARE_FORMAT(tarvenu)
DECLARE_FORMAT(drunel)
DECLARE_FORMAT(drunok)
DECLARE_FORMAT(melskor)
DECLARE_FORMAT(melskorin)
DECLARE_FORMAT(melsdra)
DECLARE_FORMAT(druna)
DECLARE_FORMAT(drunis)
DECLARE_FORMAT(borvin)
DECLARE_FORMAT(melstane)
DECLARE_FORMAT(melsvio)
DECLARE_FORMAT(melsgar)
DECLARE_FORMAT(ondrel)
#undef DECLARE_FORMAT

namespace core {

#define PLAIN(name, model) {#name, model, name::compress, name::decompress, false, 0, 0, 0, false, false}
// A format that needs a length gets blocks of at most kLengthHeaderBlock bytes from
// frame::compress.
#define HEADED(name, model, twice) \
  {#name, model, name::compress, name::decompress, false, 0, 0, 0, true, twice}

// The initializers are positional and must follow the member order of Format. A row too few would
// still compile, leaving a null name for findFormat to compare.
const Format kFormats[kFormatCount] = {
    PLAIN(tarvel, "order-2 counts per byte-tree node, end flag before every byte"),
    PLAIN(tarvena, "tarvel with a 19-bit context and quickly forgetting counts"),
    PLAIN(tarvenu, "pool of order-0 to order-3 count slots, recycled by a cyclic search"),
    HEADED(drunel, "bit-history counts, two tables, length header", false),
    {"drunok", "successor alphabet coded ahead, ranks in k bits, bit-history counts",
     drunok::compress, drunok::decompress, true, 0, 7, 0, true, true},
    PLAIN(melskor, "order-2 counts, bit coder with end-of-stream verdict"),
    PLAIN(melskorin, "melskor with 4 bits of the third byte back"),
    PLAIN(melsdra, "counts per run of the last 24 decisions"),
    PLAIN(druna, "27-bit history across bytes with successor boosting"),
    PLAIN(drunis, "two mirrored 28-bit histories"),
    PLAIN(borvin, "a growing tree over the last 128 coded bits"),
    HEADED(melstane, "one-byte prediction from the last three bytes, highest-order literal model", true),
    HEADED(melsvio, "real matches in 64 MiB blocks, unary lengths", false),
    HEADED(melsgar, "melsvio with a coarse length scale and context-indexed match models", false),
    PLAIN(ondrel, "whole bytes, one adaptive frequency table per order-2 context"),
};

#undef PLAIN
#undef HEADED

// The match is exact, case included, and name must not be null; formatNamed puts the default in
// its place first.
const Format* findFormat(const char* name) {
  for (const Format& f : kFormats)
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

}  // namespace core
