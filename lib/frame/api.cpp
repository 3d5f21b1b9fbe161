// The C API's frame functions over frame/frame.hpp.

#include <cstdlib>
#include <cstring>
#include <new>

#include "api_streams.hpp"
#include "core/errors.hpp"
#include "frame/frame.hpp"
#include "include/quern.h"

namespace {

// Wraps the C++ frame functions for C callers, turning exceptions into codes and caller memory or
// callbacks into the run's input and output. Each entry point makes a Status on its stack, checks
// its pointers and runs its work inside guarded, which ends in Status::done. The frame code writes
// the place of any damage through a pointer to damageAt, and done copies it out afterwards. Status
// and ProgressAdapter must therefore outlive the frame call that holds pointers to them.
struct Status {
  quern_status* status;
  std::int64_t damageAt = -1;

  quern_error done(quern_error code, const char* message) {
    if (status != nullptr) {
      status->code = code;
      // A place may have been noted, but only a damage code passes it on; other results report -1.
      status->offset = code == QUERN_E_DAMAGED ? damageAt : -1;
      status->trailing = 0;
      // A message longer than the caller's array is cut, and still ends in a zero byte.
      std::snprintf(status->message, sizeof status->message, "%s", message);
    }
    return code;
  }
};

// Runs body, turning a failure into its code and message.
template <class Body>
quern_error guarded(Status& s, Body&& body) {
  try {
    body();
  } catch (const core::Failure& f) {
    // The cast relies on core::Error and quern_error numbering the same failures alike.
    return s.done(static_cast<quern_error>(f.code), f.message);
  } catch (const std::bad_alloc&) {
    return s.done(QUERN_E_MEMORY, "out of memory");
  }
  // Success fills the status too, so a reused one keeps no old message or offset.
  return s.done(QUERN_OK, "");
}

// Carries the caller's callback through the single context pointer of a frame progress hook. The
// total is src_len in the memory forms and 0 in the stream forms, where the size is not known.
struct ProgressAdapter {
  quern_progress_fn fn;
  void* ctx;
  std::uint64_t total;

  static bool report(void* ctx, std::uint64_t done) {
    auto* p = static_cast<ProgressAdapter*>(ctx);
    // The senses are opposite: the C callback returns 0 to go on, while the frame code takes false
    // as a request to cancel.
    return p->fn(p->ctx, done, p->total) == 0;
  }
};

// The result points into s and progress, so it must not be used after either is gone.
frame::Options frameOptions(const quern_options* o, Status& s, ProgressAdapter& progress) {
  frame::Options options;
  options.damageAt = &s.damageAt;
  if (o == nullptr) return options;
  if (o->has_option) options.option = o->option;
  options.maxOutput = o->max_output;
  if (o->progress != nullptr) {
    progress.fn = o->progress;
    progress.ctx = o->progress_ctx;
    options.progress = {ProgressAdapter::report, &progress};
  }
  return options;
}

// Raises a failure for an unknown name, so it has to be called inside guarded.
const core::Format& formatNamed(const char* name) {
  const core::Format* format = core::findFormat(name != nullptr ? name : frame::kDefaultFormat);
  if (format == nullptr) core::fail(core::Error::Argument, "unknown format %s", name);
  return *format;
}

// The message may live on this stack because done copies it before returning.
quern_error missing(Status& s, const char* what) {
  char message[80];
  std::snprintf(message, sizeof message, "%s is NULL", what);
  return s.done(QUERN_E_ARGUMENT, message);
}

// The stream forms: the caller's callbacks as the run's input and output.
template <class Body>
quern_error throughCallbacks(Status& s, quern_read_fn read, void* readCtx, quern_write_fn write, void* writeCtx,
                             Body&& body) {
  if (read == nullptr || write == nullptr) return missing(s, read == nullptr ? "read" : "write");
  return guarded(s, [&] {
    api::CallerRead r{read, readCtx};
    api::CallerWrite w{write, writeCtx};
    core::InputFile in;
    // A length of -1 means unknown: the end shows only when the callback gives no more.
    in.openHook({api::CallerRead::read, &r}, -1, "the input");
    core::OutputFile out;
    out.openHook({api::CallerWrite::write, &w}, "the output");
    body(in, out);
    // Closing inside the guarded body lets a failure while finishing the output still become a
    // code.
    out.close();
  });
}

// The memory forms: src read in place, the output gathered into memory that the caller gets.
template <class Body>
quern_error intoMemory(Status& s, const void* src, size_t srcLen, void** dst, size_t* dstLen, Body&& body) {
  if (dst == nullptr || dstLen == nullptr) return missing(s, dst == nullptr ? "dst" : "dst_len");
  *dst = nullptr;
  // A null src with length 0 is a valid empty input; it compresses to a frame with one empty
  // block.
  if (src == nullptr && srcLen > 0) return missing(s, "src");
  return guarded(s, [&] {
    core::InputFile in;
    in.openMemory(static_cast<const std::uint8_t*>(src), srcLen, "the input");
    api::GrowingOutput g;
    core::OutputFile out;
    out.openHook({api::GrowingOutput::write, &g}, "the output");
    body(in, out);
    out.close();
    // Reached only after everything succeeded; on an earlier failure *dst stays null and the
    // gathered output is not handed out.
    g.handOver(dst, dstLen);
  });
}

}  // namespace

extern "C" {

quern_error quern_frame_compress_stream(const char* format, quern_read_fn read, void* read_ctx,
                                        quern_write_fn write, void* write_ctx,
                                        const quern_options* options, quern_status* status) {
  Status s{status};
  ProgressAdapter progress{nullptr, nullptr, 0};
  return throughCallbacks(s, read, read_ctx, write, write_ctx, [&](core::InputFile& in, core::OutputFile& out) {
    frame::Options o = frameOptions(options, s, progress);
    // Without a length, a format that reads its input twice, or needs the length first, is given a
    // held copy when it runs as one stream.
    frame::compress(in, -1, out, formatNamed(format), o);
  });
}

quern_error quern_frame_decompress_stream(quern_read_fn read, void* read_ctx, quern_write_fn write,
                                          void* write_ctx, const quern_options* options,
                                          quern_status* status) {
  Status s{status};
  ProgressAdapter progress{nullptr, nullptr, 0};
  return throughCallbacks(s, read, read_ctx, write, write_ctx, [&](core::InputFile& in, core::OutputFile& out) {
    // Blocks are written as they are decoded, so the caller may already have received data when a
    // later check fails.
    frame::decompress(in, &out, frameOptions(options, s, progress));
  });
}

quern_error quern_frame_compress_alloc(const char* format, const void* src, size_t src_len, void** dst,
                                       size_t* dst_len, const quern_options* options,
                                       quern_status* status) {
  Status s{status};
  ProgressAdapter progress{nullptr, nullptr, src_len};
  return intoMemory(s, src, src_len, dst, dst_len, [&](core::InputFile& in, core::OutputFile& out) {
    frame::Options o = frameOptions(options, s, progress);
    // The known length keeps buffers small: for 1,000 bytes and a block size of 1 MiB,
    // compressBlocks takes 2 x 1,000 bytes plus the format's tables from the pool, not 2 MiB.
    frame::compress(in, static_cast<std::int64_t>(src_len), out, formatNamed(format), o);
  });
}

quern_error quern_frame_decompress_alloc(const void* src, size_t src_len, void** dst, size_t* dst_len,
                                         const quern_options* options, quern_status* status) {
  Status s{status};
  ProgressAdapter progress{nullptr, nullptr, src_len};
  return intoMemory(s, src, src_len, dst, dst_len, [&](core::InputFile& in, core::OutputFile& out) {
    frame::Options o = frameOptions(options, s, progress);
    // Scans all frames before decoding any, which memory input allows as it can be rewound. Damage
    // found there costs no decoding, and the recorded sizes then bound what each block may decode
    // to.
    o.checkFirst = true;
    frame::decompress(in, &out, o);
  });
}

quern_error quern_frame_info_read(const void* src, size_t src_len, quern_frame_info* info,
                                  quern_status* status) {
  Status s{status};
  if (info == nullptr) return missing(s, "info");
  if (src == nullptr && src_len > 0) return missing(s, "src");
  return guarded(s, [&] {
    frame::Options o;
    o.damageAt = &s.damageAt;
    core::InputFile in;
    in.openMemory(static_cast<const std::uint8_t*>(src), src_len, "the input");
    // Stops after the first frame and hashes its streams without decoding them. The list cannot be
    // empty here, as an input without a frame has already failed.
    frame::FrameInfo f = frame::scan(in, o, true).front();
    // Points into the static format table, so the caller must not free it.
    info->format = f.header.format->name;
    info->option = f.header.option;
    info->original_size = f.original;
    info->frame_size = f.frameBytes;
    info->checksum = f.checksum;
    info->block_size = f.header.blockSize;
    info->blocks = static_cast<uint32_t>(f.blocks.size());
    // A failed checksum or count leaves the call at QUERN_OK with intact false, whereas a bad
    // header or a frame cut short fails the call. The checksum of the decoded data is not tested.
    info->intact = f.problem.empty();
  });
}

}  // extern "C"
