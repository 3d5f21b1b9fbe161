// The C API of quern.h: each call runs one format's routine over the library's buffered streams
// and turns whatever unwinds from it (a core::Failure, an allocation failure) into an error code
// and a message. Every call owns all its state, so calls in different threads do not meet.

#include "quern.h"

#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/codec.hpp"
#include "api_streams.hpp"
#include "core/errors.hpp"

// Compresses and decompresses between memory blocks, callbacks and file descriptors. The exported
// calls describe their input as a Source, and toBuffer, toAllocated, betweenStreams or
// betweenDescriptors adds a Sink and a status that is never null; all four then meet in runFormat.
// There the format and its option are checked before a stream is opened, the routine runs inside a
// try block, and the output is closed last. The assertion below lets runFormat turn a core::Error
// into a quern_error with a plain cast; QUERN_E_SPACE has no counterpart in it and is set by
// toBuffer.
static_assert(static_cast<int>(core::Error::Damaged) == QUERN_E_DAMAGED &&
                  static_cast<int>(core::Error::Memory) == QUERN_E_MEMORY &&
                  static_cast<int>(core::Error::Read) == QUERN_E_READ &&
                  static_cast<int>(core::Error::Write) == QUERN_E_WRITE &&
                  static_cast<int>(core::Error::Argument) == QUERN_E_ARGUMENT &&
                  static_cast<int>(core::Error::Limit) == QUERN_E_LIMIT &&
                  static_cast<int>(core::Error::Cancelled) == QUERN_E_CANCELLED &&
                  static_cast<int>(core::Error::Internal) == QUERN_E_INTERNAL,
              "core::Error and quern_error give the same numbers");

namespace {

// How the messages name the caller's streams.
constexpr const char* kInputName = "the input";
constexpr const char* kOutputName = "the output";
// The largest input that a format with a length header can describe.
constexpr std::int64_t kLargestHeaded = 0x7fffffff;

// Two levels are needed because # does not expand its operand: QUERN_STR2 alone would give the
// text "QUERN_VERSION_MAJOR". Passing through QUERN_STR expands the macro first, so values of 1, 2
// and 3 would join into the single literal "1.2.3".
#define QUERN_STR2(x) #x
#define QUERN_STR(x) QUERN_STR2(x)
constexpr const char kVersion[] =
    QUERN_STR(QUERN_VERSION_MAJOR) "." QUERN_STR(QUERN_VERSION_MINOR) "." QUERN_STR(QUERN_VERSION_PATCH);

// ---- Status --------------------------------------------------------------------------------

void clearStatus(quern_status* st) {
  // An offset of -1 stands for no position. StatusOf runs this before anything else in a call, so
  // a status reused by the caller carries nothing over from its previous use.
  st->code = QUERN_OK;
  st->offset = -1;
  st->trailing = 0;
  st->message[0] = '\0';
}

// Fills the status and hands the code back, so that a caller can refuse and return in one
// statement. A message longer than the field is cut and still terminated. The arguments must not
// point into st->message, which is being written. The offset is reset here, so a caller that has
// one must store it afterwards.
__attribute__((format(printf, 3, 4))) quern_error refuse(quern_status* st, quern_error code,
                                                         const char* format, ...) {
  st->code = code;
  st->offset = -1;
  va_list args;
  va_start(args, format);
  std::vsnprintf(st->message, sizeof st->message, format, args);
  va_end(args);
  return code;
}

// Zero is the neutral value throughout: no option given, so the format's default applies; no
// output limit; no progress function. runFormat falls back on it when the caller passes no
// options.
const quern_options kDefaults = {0, 0, 0, nullptr, nullptr};

// ---- The caller's streams ------------------------------------------------------------------

struct Source {
  // Selects which of the fields below are read; the others keep their defaults. length accompanies
  // a descriptor or a callback, while memory is described by size and leaves length at -1.
  enum Kind { Memory, Descriptor, Callback } kind;
  const std::uint8_t* data = nullptr;  // Memory
  std::size_t size = 0;
  int fd = -1;                         // Descriptor
  quern_read_fn read = nullptr;        // Callback
  void* ctx = nullptr;
  std::int64_t length = -1;            // given by the caller; -1 if unknown
};

// runFormat looks at fd first and uses the hook only while fd is negative, so a sink for a hook
// must leave fd at -1.
struct Sink {
  int fd = -1;                         // a descriptor, or else the hook
  core::WriteHook hook{nullptr, nullptr};
};

// The caller's buffer: bytes past its end are counted, not kept, so that the call can say how
// large a buffer it needs.
struct BufferSink {
  std::uint8_t* dst;
  std::size_t cap;
  std::size_t total;
};

// Returns 0 even when bytes are dropped, because the run has to go on to the end for the total to
// be the full size. With cap 10 and total 8, a write of 5 bytes copies 2 and raises total to 13;
// later writes copy nothing. The first test also keeps the subtraction from wrapping below zero.
int writeToBuffer(void* c, const std::uint8_t* buf, std::size_t n) {
  auto* b = static_cast<BufferSink*>(c);
  if (b->total < b->cap) std::memcpy(b->dst + b->total, buf, n < b->cap - b->total ? n : b->cap - b->total);
  b->total += n;
  return 0;
}

// ---- Progress ------------------------------------------------------------------------------

struct Progress {
  quern_progress_fn fn;
  void* ctx;
  // Set when the source is neither memory nor a regular file and the caller gave no length.
  bool lengthUnknown;  // the marks then count up to a stand-in total, reported as 0
  bool begun = false;
  std::uint64_t total = 0;
};

constexpr std::uint64_t kStandInTotal = 0xffffffffu;  // core::beginForFile's, for a pipe

void beginProgress(void* c, std::uint64_t total, core::ProgressStyle) {
  auto* p = static_cast<Progress*>(c);
  p->begun = true;
  // Both conditions are needed: an input whose known length happens to be 4294967295 bytes must
  // keep its true total.
  p->total = p->lengthUnknown && total == kStandInTotal ? 0 : total;
}

// The caller's function returns 0 where this hook returns true, hence the comparison. The last
// argument is ignored in favour of the stored total, where an unknown length already reads as 0.
// fn is not tested, since runFormat installs the hooks only when there is a function.
bool markProgress(void* c, std::uint64_t done, std::uint64_t) {
  auto* p = static_cast<Progress*>(c);
  return p->fn(p->ctx, done, p->total) == 0;
}

// ---- A run ---------------------------------------------------------------------------------

bool isRegular(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// An input given with its length must have exactly that many bytes.
void expectLength(core::InputFile& in, std::int64_t length) {
  // Must run after the reader has finished, as it compares the bytes consumed. With a given length
  // of 10, stopping at 7 fails here. At exactly 10, the next test tries to read one more byte, and
  // getting one proves the input too long.
  if (in.position() < length)
    core::fail(core::Error::Read, "%s ended after %lld of the %lld bytes given as its length", in.name(),
               static_cast<long long>(in.position()), static_cast<long long>(length));
  if (in.position() > length || in.get() >= 0)
    core::fail(core::Error::Read, "%s is longer than the %lld bytes given as its length", in.name(),
               static_cast<long long>(length));
}

// Owns the malloc'd copy of an input that cannot be rewound, and is not copyable because two
// owners would free the block twice. A null data also tells runFormat that no copy was made.
struct HeldInput {
  std::uint8_t* data = nullptr;
  HeldInput() = default;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput() { std::free(data); }
};

// Opens the caller's input, reading through call if it is a callback. A format that reads its
// input twice gets an input that cannot go back (a callback, a pipe) as a copy in memory, read in
// full first.
void openInput(core::InputFile& in, const Source& src, const core::Format& f, bool compress,
               api::CallerRead& call, HeldInput& held) {
  // Memory can be read again from its start, so it needs no copy whatever the format.
  if (src.kind == Source::Memory) {
    in.openMemory(src.data, src.size, kInputName);
    return;
  }
  // The hook keeps the address of call, so call belongs to runFormat and outlives the file opened
  // here. A local one would be gone by the time the routine reads.
  auto openStream = [&](core::InputFile& file) {
    if (src.kind == Source::Descriptor) {
      file.openDescriptor(src.fd, kInputName, src.length);
    } else {
      call = api::CallerRead{src.read, src.ctx};
      file.openHook(core::ReadHook{api::CallerRead::read, &call}, src.length, kInputName);
    }
  };
  bool rewinds = src.kind == Source::Descriptor && isRegular(src.fd);
  // A copy is made only when compressing with a format that reads twice from a source that cannot
  // go back; the remaining cases stream directly.
  if (!(compress && f.readsTwice && !rewinds)) {
    openStream(in);
    return;
  }
  // The formats that read twice have a length header: the length is known, at most 2 GiB.
  std::int64_t length = src.length;
  // Tested before the allocation, so that a length the header cannot express is refused without
  // asking for the memory. The largest accepted is 2147483647 bytes. A negative length does not
  // get this far, since runFormat has already refused it for formats that need one.
  if (length > kLargestHeaded)
    core::fail(core::Error::Argument, "%s is %lld bytes long; %s holds at most %lld bytes", kInputName,
               static_cast<long long>(length), f.name, static_cast<long long>(kLargestHeaded));
  core::InputFile stream;
  openStream(stream);
  // malloc(0) may return null, which the next test would take for a lack of memory; an empty input
  // therefore asks for one byte.
  held.data = static_cast<std::uint8_t*>(std::malloc(length > 0 ? static_cast<std::size_t>(length) : 1));
  if (held.data == nullptr)
    core::fail(core::Error::Memory, "cannot obtain %lld bytes to hold %s (%s reads it twice)",
               static_cast<long long>(length), kInputName, f.name);
  // The count returned by read is not needed: expectLength finds a short read from the stream's
  // position. It has to come before openMemory, since after a short read the rest of the block is
  // uninitialised.
  stream.read(held.data, static_cast<std::size_t>(length));
  expectLength(stream, length);
  in.openMemory(held.data, static_cast<std::size_t>(length), kInputName);
}

// The format of a call, with its option checked; nullptr after filling st.
const core::Format* formatOf(const char* name, const quern_options& o, bool compress, quern_status* st) {
  // A null name takes the same path as an unknown one, and the message then shows "(null)".
  const core::Format* f = name != nullptr ? core::findFormat(name) : nullptr;
  if (f == nullptr) {
    refuse(st, QUERN_E_ARGUMENT, "unknown format \"%s\"", name != nullptr ? name : "(null)");
    return nullptr;
  }
  // An option given for decompression is ignored rather than refused; runFormat then passes the
  // format's default. Both ends of the allowed range are included.
  if (compress && o.has_option) {
    if (!f->hasOption) {
      refuse(st, QUERN_E_ARGUMENT, "%s takes no option", f->name);
      return nullptr;
    }
    if (o.option < f->optionMin || o.option > f->optionMax) {
      refuse(st, QUERN_E_ARGUMENT, "option %u of %s is not one of %u to %u", o.option, f->name,
             f->optionMin, f->optionMax);
      return nullptr;
    }
  }
  return f;
}

// Runs a format's routine from src to sink. st is filled in every case.
quern_error runFormat(const char* name, bool compress, const Source& src, const Sink& sink,
                      const quern_options* options, quern_status* st) {
  // The options and the status are handled differently when absent: null options are replaced
  // here, whereas st must already point to a status, which StatusOf ensures.
  const quern_options& o = options != nullptr ? *options : kDefaults;
  const core::Format* f = formatOf(name, o, compress, st);
  if (f == nullptr) return st->code;
  // Measured means that the length can be found without the caller's help. A pipe or a callback is
  // not measured, and a format with a length header then depends on src.length. openInput relies
  // on this refusal when it sizes its copy.
  bool measured = src.kind == Source::Memory || (src.kind == Source::Descriptor && isRegular(src.fd));
  if (compress && f->needsLength && !measured && src.length < 0)
    return refuse(st, QUERN_E_ARGUMENT,
                  "%s starts its stream with the input's length: give the length of a streamed input", f->name);

  Progress progress{o.progress, o.progress_ctx, !measured && src.length < 0};
  const core::ProgressHooks hooks{beginProgress, markProgress, &progress};
  core::Run run;
  run.option = compress && o.has_option ? o.option : f->optionDefault;
  run.progress = o.progress != nullptr ? &hooks : nullptr;

  // Declared before the two files, so destroyed after them: in may still refer to call through its
  // hook or to the block in held. All of them stand outside the try block because the handlers ask
  // in for its position.
  api::CallerRead call{nullptr, nullptr};
  HeldInput held;
  core::InputFile in;
  core::OutputFile out;
  try {
    openInput(in, src, *f, compress, call, held);
    if (sink.fd >= 0)
      out.openDescriptor(sink.fd, kOutputName);
    else
      out.openHook(sink.hook, kOutputName);
    // The limit applies to decompression alone, and 0 leaves the output unlimited.
    if (!compress && o.max_output > 0) out.setLimit(o.max_output);
    core::RunStatus verdict = (compress ? f->compress : f->decompress)(in, out, run);
    if (verdict == core::RunBadInput) {
      // The note goes through "%s" so that a percent sign in it is not taken as a conversion. The
      // offset is stored after refuse, which resets it to -1. This path returns without closing
      // the output.
      refuse(st, QUERN_E_DAMAGED, "%s", run.note[0] != '\0' ? run.note : "the input is not a valid stream of this format");
      st->offset = in.position();
      return QUERN_E_DAMAGED;
    }
    // A held copy was already checked in openInput. For other streamed inputs the check comes
    // before close, so a wrong length ends the call as a read error before the output is closed.
    if (compress && !measured && src.length >= 0 && held.data == nullptr) expectLength(in, src.length);
    out.close();
  } catch (const core::Failure& e) {
    // The cast depends on the equal numbering asserted at the top. Only damaged input gets an
    // offset; for other failures it stays at -1.
    quern_error code = static_cast<quern_error>(e.code);
    refuse(st, code, "%s", e.message);
    if (code == QUERN_E_DAMAGED) st->offset = in.position();
    return code;
  } catch (const std::bad_alloc&) {
    return refuse(st, QUERN_E_MEMORY, "memory could not be obtained");
  } catch (...) {
    // Last resort, so that no other exception leaves through the C functions, whose callers could
    // not handle it.
    return refuse(st, QUERN_E_INTERNAL, "an unexpected failure inside the library");
  }
  // Reached only by a successful run; after a failure trailing keeps the 0 from clearStatus.
  st->trailing = run.trailing;
  // The last report: all done.
  if (o.progress != nullptr) {
    // An unknown length was reported as 0 during the run, so the bytes actually read serve as the
    // total here. After a callback input of 5000 bytes with no length given, the final report is
    // 5000 of 5000. Its return value is ignored, as there is nothing left to stop.
    std::uint64_t total = progress.begun && progress.total > 0 ? progress.total
                                                                : static_cast<std::uint64_t>(in.position());
    o.progress(o.progress_ctx, total, total);
  }
  return QUERN_OK;
}

// The status a call fills: the caller's, or a local one.
struct StatusOf {
  // st may point at local inside this same object, so it is built in place in the calling function
  // and must not be copied. It lives until that function returns, which covers every use in
  // runFormat.
  quern_status local;
  quern_status* st;
  explicit StatusOf(quern_status* given) : st(given != nullptr ? given : &local) { clearStatus(st); }
};

Source memorySource(const void* src, std::size_t len) {
  Source s{Source::Memory};
  s.data = static_cast<const std::uint8_t*>(src);
  s.size = len;
  return s;
}

quern_error toBuffer(bool compress, const char* format, const void* src, std::size_t src_len, void* dst,
                     std::size_t dst_cap, std::size_t* dst_len, const quern_options* options,
                     quern_status* status) {
  StatusOf s(status);
  // A null pointer is accepted where its size is 0. Null dst with dst_cap 0 thus makes a sizing
  // call: nothing is stored, and dst_len receives the size needed along with QUERN_E_SPACE, unless
  // the output is empty.
  if (dst_len == nullptr || (src == nullptr && src_len > 0) || (dst == nullptr && dst_cap > 0))
    return refuse(s.st, QUERN_E_ARGUMENT, "a NULL buffer or size pointer");
  *dst_len = 0;
  // Lives in this frame because the hook keeps its address for the whole run.
  BufferSink buffer{static_cast<std::uint8_t*>(dst), dst_cap, 0};
  Sink sink;
  sink.hook = core::WriteHook{writeToBuffer, &buffer};
  quern_error e = runFormat(format, compress, memorySource(src, src_len), sink, options, s.st);
  if (e != QUERN_OK) return e;
  *dst_len = buffer.total;
  // Here dst_len already holds the full size. An output of 120 bytes into a buffer of 100 leaves
  // the first 100 in dst, reports 120 and returns QUERN_E_SPACE. If the run itself fails, dst_len
  // stays 0.
  if (buffer.total > dst_cap)
    return refuse(s.st, QUERN_E_SPACE, "the output is %zu bytes long; the buffer holds %zu", buffer.total,
                  dst_cap);
  return QUERN_OK;
}

quern_error toAllocated(bool compress, const char* format, const void* src, std::size_t src_len, void** dst,
                        std::size_t* dst_len, const quern_options* options, quern_status* status) {
  StatusOf s(status);
  if (dst == nullptr || dst_len == nullptr || (src == nullptr && src_len > 0))
    return refuse(s.st, QUERN_E_ARGUMENT, "a NULL buffer or size pointer");
  *dst = nullptr;
  *dst_len = 0;
  // Collects the output privately, so a failed run leaves the caller with the null pointer and
  // zero size set above and nothing to release.
  api::GrowingOutput grown;
  Sink sink;
  sink.hook = core::WriteHook{api::GrowingOutput::write, &grown};
  quern_error e = runFormat(format, compress, memorySource(src, src_len), sink, options, s.st);
  if (e != QUERN_OK) return e;
  // handOver runs outside runFormat, so its failure needs a handler of its own.
  try {
    grown.handOver(dst, dst_len);
  } catch (const core::Failure& f) {
    return refuse(s.st, QUERN_E_MEMORY, "%s", f.message);
  }
  return QUERN_OK;
}

quern_error betweenStreams(bool compress, const char* format, Source src, quern_write_fn write, void* write_ctx,
                           const quern_options* options, quern_status* status) {
  StatusOf s(status);
  // The callbacks are tested before they are wrapped; a null context is allowed and passed on as
  // it is.
  if (src.read == nullptr || write == nullptr) return refuse(s.st, QUERN_E_ARGUMENT, "a NULL callback");
  api::CallerWrite call{write, write_ctx};
  Sink sink;
  sink.hook = core::WriteHook{api::CallerWrite::write, &call};
  return runFormat(format, compress, src, sink, options, s.st);
}

quern_error betweenDescriptors(bool compress, const char* format, int in_fd, std::int64_t length, int out_fd,
                               const quern_options* options, quern_status* status) {
  StatusOf s(status);
  if (in_fd < 0 || out_fd < 0) return refuse(s.st, QUERN_E_ARGUMENT, "a negative file descriptor");
  Source src{Source::Descriptor};
  src.fd = in_fd;
  // Any negative length means unknown and is brought to the single value -1.
  src.length = length < 0 ? -1 : length;
  Sink sink;
  sink.fd = out_fd;
  return runFormat(format, compress, src, sink, options, s.st);
}

// The formats as the API shows them, in the order of core::kFormats.
const quern_format_info* formatInfos() {
  // Built on the first call; the language makes this initialisation happen once even when threads
  // race. The table then stays put until the program ends, so callers may keep pointers into it.
  // Entry i describes kFormats[i], which quern_format_find needs.
  static const std::array<quern_format_info, core::kFormatCount> infos = [] {
    std::array<quern_format_info, core::kFormatCount> t{};
    for (std::size_t i = 0; i < core::kFormatCount; ++i) {
      const core::Format& f = core::kFormats[i];
      t[i] = quern_format_info{f.name,      f.model,         f.hasOption,      f.optionMin,
                               f.optionMax, f.optionDefault, f.needsLength,    f.readsTwice};
    }
    return t;
  }();
  return infos.data();
}

}  // namespace

extern "C" {

const char* quern_version(void) { return kVersion; }

const char* quern_error_name(quern_error code) {
  // Without a default label the compiler can warn of an enumerator left out; a number outside the
  // list falls through to "unknown".
  switch (code) {
    case QUERN_OK: return "ok";
    case QUERN_E_DAMAGED: return "damaged";
    case QUERN_E_MEMORY: return "memory";
    case QUERN_E_READ: return "read";
    case QUERN_E_WRITE: return "write";
    case QUERN_E_ARGUMENT: return "argument";
    case QUERN_E_LIMIT: return "limit";
    case QUERN_E_CANCELLED: return "cancelled";
    case QUERN_E_INTERNAL: return "internal";
    case QUERN_E_SPACE: return "space";
  }
  return "unknown";
}

size_t quern_format_count(void) { return core::kFormatCount; }

const quern_format_info* quern_format_at(size_t index) {
  return index < core::kFormatCount ? formatInfos() + index : nullptr;
}

const quern_format_info* quern_format_find(const char* name) {
  const core::Format* f = name != nullptr ? core::findFormat(name) : nullptr;
  // The distance from the start of kFormats is the index into the parallel table, so findFormat
  // has to return a pointer into that array and not to a copy.
  return f != nullptr ? formatInfos() + (f - core::kFormats) : nullptr;
}

void quern_options_init(quern_options* options) {
  if (options != nullptr) *options = kDefaults;
}

quern_error quern_compress(const char* format, const void* src, size_t src_len, void* dst, size_t dst_cap,
                           size_t* dst_len, const quern_options* options, quern_status* status) {
  return toBuffer(true, format, src, src_len, dst, dst_cap, dst_len, options, status);
}

quern_error quern_decompress(const char* format, const void* src, size_t src_len, void* dst, size_t dst_cap,
                             size_t* dst_len, const quern_options* options, quern_status* status) {
  return toBuffer(false, format, src, src_len, dst, dst_cap, dst_len, options, status);
}

quern_error quern_compress_alloc(const char* format, const void* src, size_t src_len, void** dst,
                                 size_t* dst_len, const quern_options* options, quern_status* status) {
  return toAllocated(true, format, src, src_len, dst, dst_len, options, status);
}

quern_error quern_decompress_alloc(const char* format, const void* src, size_t src_len, void** dst,
                                   size_t* dst_len, const quern_options* options, quern_status* status) {
  return toAllocated(false, format, src, src_len, dst, dst_len, options, status);
}

// Releases a block with the same C library allocator the rest of the library uses, even if the
// caller's program has another; null is accepted and does nothing.
void quern_free(void* p) { std::free(p); }

quern_error quern_compress_stream(const char* format, quern_read_fn read, void* read_ctx, int64_t length,
                                  quern_write_fn write, void* write_ctx, const quern_options* options,
                                  quern_status* status) {
  Source src{Source::Callback};
  src.read = read;
  src.ctx = read_ctx;
  src.length = length < 0 ? -1 : length;
  return betweenStreams(true, format, src, write, write_ctx, options, status);
}

quern_error quern_decompress_stream(const char* format, quern_read_fn read, void* read_ctx,
                                    quern_write_fn write, void* write_ctx, const quern_options* options,
                                    quern_status* status) {
  Source src{Source::Callback};
  src.read = read;
  src.ctx = read_ctx;
  return betweenStreams(false, format, src, write, write_ctx, options, status);
}

quern_error quern_compress_fd(const char* format, int in_fd, int64_t length, int out_fd,
                              const quern_options* options, quern_status* status) {
  return betweenDescriptors(true, format, in_fd, length, out_fd, options, status);
}

quern_error quern_decompress_fd(const char* format, int in_fd, int out_fd, const quern_options* options,
                                quern_status* status) {
  return betweenDescriptors(false, format, in_fd, -1, out_fd, options, status);
}

}  // extern "C"
