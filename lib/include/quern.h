/* quern: the codec library of the fifteen compressors, and the suite's own frame.
 *
 * Every format is a compressor of its own with its own compressed stream ("tarvel", "drunok",
 * ...): the bytes written here are the bytes its program writes. The frame ("frame" functions)
 * wraps one of them with a magic number, the format, the original size and a 64-bit checksum of
 * the original data; it is the format of the quern command.
 *
 * Conventions:
 *  - Functions return QUERN_OK (0) or an error code. Where a function takes a quern_status*, it
 *    fills it with the code, a message and, for damaged input, the offset where the damage was
 *    seen; the pointer may be NULL.
 *  - Nothing here prints, exits or keeps state between calls: any number of threads may call
 *    any functions at once, each with its own buffers and callbacks.
 *  - A format's tables (16 MiB to 2 GiB of address space, only what a run touches is used) are
 *    obtained for the call and given back before it returns.
 *  - Usable from C99 and C++.
 */
#ifndef QUERN_H
#define QUERN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library is built with hidden symbols; what is declared here is its interface. */
#if defined(__GNUC__) && __GNUC__ >= 4
#pragma GCC visibility push(default)
#endif

#define QUERN_VERSION_MAJOR 1
#define QUERN_VERSION_MINOR 0
#define QUERN_VERSION_PATCH 0

/* The library's version, "MAJOR.MINOR.PATCH". */
const char* quern_version(void);

typedef enum quern_error {
  QUERN_OK = 0,
  QUERN_E_DAMAGED = 1,   /* the compressed input is damaged, truncated or of another format */
  QUERN_E_MEMORY = 2,    /* a table or buffer could not be obtained (the message gives the size) */
  QUERN_E_READ = 3,      /* the caller's input failed, or changed while it was read */
  QUERN_E_WRITE = 4,     /* the caller's output failed */
  QUERN_E_ARGUMENT = 5,  /* a bad argument: unknown format, option out of range, length missing */
  QUERN_E_LIMIT = 6,     /* the decoded output passed the caller's max_output */
  QUERN_E_CANCELLED = 7, /* the progress callback asked to stop */
  QUERN_E_INTERNAL = 8,  /* a coder's internal check failed (a fault of the library) */
  QUERN_E_SPACE = 9      /* the caller's output buffer is too small; *dst_len gives the size needed */
} quern_error;

/* A short name of the code ("damaged", "memory", ...). */
const char* quern_error_name(quern_error code);

typedef struct quern_status {
  quern_error code;
  /* For QUERN_E_DAMAGED: the offset in the compressed input where the damage was seen (the
     bytes read so far: decoders read a few bytes ahead, so the damage may lie a little before
     it); -1 for other codes. */
  int64_t offset;
  /* Bytes after the end of a valid stream that were not decoded (a call that returns QUERN_OK
     with trailing > 0 has decoded the whole stream and ignored the rest). */
  uint64_t trailing;
  /* What happened, in one line; "" for QUERN_OK. */
  char message[512];
} quern_status;

/* ---- Formats ---------------------------------------------------------------------------- */

typedef struct quern_format_info {
  const char* name;        /* "tarvel", ... */
  const char* model;       /* the model, in one line */
  int has_option;          /* nonzero when the format takes an option (drunok's memory option) */
  unsigned option_min;     /* its range and the value used when none is given */
  unsigned option_max;
  unsigned option_default;
  int needs_length;        /* the stream starts with the input's length: streaming compression
                              needs it up front (inputs of 2 GiB or more cannot be stored) */
  int reads_twice;         /* compressing reads the input twice: a streaming input that cannot go
                              back is held in memory for the call */
} quern_format_info;

/* The number of formats (15), and the format at index 0 .. count - 1 (NULL past the end). */
size_t quern_format_count(void);
const quern_format_info* quern_format_at(size_t index);
/* The format of that name, NULL if there is none. */
const quern_format_info* quern_format_find(const char* name);

/* ---- Options of a call ------------------------------------------------------------------ */

/* Progress: called about 80 times in a run and once at its end, with the bytes done and the
   total (0 when unknown), in the units of the format's own progress marks. Return nonzero to
   cancel the run: the call returns QUERN_E_CANCELLED. The last call, once the run has succeeded,
   has done == total and its return value is not used. The formats without progress marks of
   their own (tarvenu, melskor, melskorin, melsdra, melstane, ondrel) make only that last call,
   and cannot be cancelled. */
typedef int (*quern_progress_fn)(void* ctx, uint64_t done, uint64_t total);

typedef struct quern_options {
  int has_option;           /* nonzero to pass option when compressing; otherwise the format's
                               default. Formats without an option refuse it (QUERN_E_ARGUMENT);
                               decompressing ignores it (drunok's stream records its option) */
  unsigned option;          /* drunok's memory option, 0..7 */
  uint64_t max_output;      /* decompressing: stop with QUERN_E_LIMIT past this many bytes; 0 for
                               no bound. Some formats code long runs in no input at all, so a
                               small foreign stream can decode to an endless output. */
  quern_progress_fn progress;
  void* progress_ctx;
} quern_options;

/* Fills *options with the defaults: no option, no bound, no progress. A NULL quern_options*
   anywhere means the same. */
void quern_options_init(quern_options* options);

/* ---- Memory to memory ------------------------------------------------------------------- */

/* Compresses src_len bytes into dst (dst_cap bytes). On success *dst_len is the size written.
   If dst is too small, returns QUERN_E_SPACE with *dst_len set to the size needed (the run goes
   to its end to learn it); call again with a buffer that large. dst may be NULL with dst_cap 0
   to learn the size. On other errors *dst_len is 0 and what dst holds is undefined. */
quern_error quern_compress(const char* format, const void* src, size_t src_len, void* dst,
                           size_t dst_cap, size_t* dst_len, const quern_options* options,
                           quern_status* status);
/* Decompresses as quern_compress compresses, with the same QUERN_E_SPACE rule. */
quern_error quern_decompress(const char* format, const void* src, size_t src_len, void* dst,
                             size_t dst_cap, size_t* dst_len, const quern_options* options,
                             quern_status* status);

/* As above, into a buffer that the library allocates and grows: on success *dst holds *dst_len
   bytes, to be released with quern_free; on an error *dst is NULL. */
quern_error quern_compress_alloc(const char* format, const void* src, size_t src_len, void** dst,
                                 size_t* dst_len, const quern_options* options,
                                 quern_status* status);
quern_error quern_decompress_alloc(const char* format, const void* src, size_t src_len,
                                   void** dst, size_t* dst_len, const quern_options* options,
                                   quern_status* status);
void quern_free(void* p);

/* ---- Streams ---------------------------------------------------------------------------- */

/* The caller's input: fill buf with up to n bytes; return how many (0 at the end), or -1 on an
   error. Called once per buffer of 1 MiB, never per byte. */
typedef ptrdiff_t (*quern_read_fn)(void* ctx, void* buf, size_t n);
/* The caller's output: take all n bytes; return 0, or -1 on an error. Called once per buffer. */
typedef int (*quern_write_fn)(void* ctx, const void* buf, size_t n);

/* Compresses what read gives to write. length is the input's length in bytes, or -1 when it is
   not known: a format with needs_length refuses -1 with QUERN_E_ARGUMENT, and an input that
   does not have the length given fails with QUERN_E_READ. A format with reads_twice reads the
   whole input into memory first. On an error, what was already given to write stays written:
   the caller discards it. */
quern_error quern_compress_stream(const char* format, quern_read_fn read, void* read_ctx,
                                  int64_t length, quern_write_fn write, void* write_ctx,
                                  const quern_options* options, quern_status* status);
quern_error quern_decompress_stream(const char* format, quern_read_fn read, void* read_ctx,
                                    quern_write_fn write, void* write_ctx,
                                    const quern_options* options, quern_status* status);

/* The same between file descriptors that the caller opened and keeps (neither is closed).
   Reading and writing start at the descriptors' offsets. For compressing, a regular file's
   length is measured (from the offset to the end) and length is not used; give length for a
   pipe, or -1. */
quern_error quern_compress_fd(const char* format, int in_fd, int64_t length, int out_fd,
                              const quern_options* options, quern_status* status);
quern_error quern_decompress_fd(const char* format, int in_fd, int out_fd,
                                const quern_options* options, quern_status* status);

/* ---- The frame -------------------------------------------------------------------------- */

/* A frame holds one format's stream with what is needed to check it: a header (magic number,
   frame version, format, option, block size) with a check of its own, the stream cut into
   chunks, and for each block of the data its size and the XXH3-64 of its stream, then the size
   and XXH3-64 of all the original data and an end check. The layout is in quern(1). Frames are
   written as they are made, without seeking, and the input's length need not be known: a format
   that stores the length first, or reads its input twice, gets its input held first (in memory
   up to 64 MiB, beyond that in an unlinked temporary file in $TMPDIR or /tmp). Such a format
   takes at most 2147483647 bytes per block: a longer input is cut into blocks of that size.

   Progress, for the frame functions: done is the bytes of the input read so far (the original
   data when compressing, the frames when decompressing), total its length or 0 when unknown. */

/* What a frame says of itself, read without decoding. */
typedef struct quern_frame_info {
  const char* format;       /* the inner format's name */
  unsigned option;          /* its option (0 for formats without one) */
  uint64_t original_size;   /* bytes of original data, as recorded */
  uint64_t frame_size;      /* bytes of the whole frame */
  uint64_t checksum;        /* XXH3-64 of the original data, as recorded */
  uint64_t block_size;      /* original bytes per block but the last; 0 for one block */
  uint32_t blocks;          /* independent blocks the data was cut into (1 for one stream) */
  int intact;               /* nonzero when every check that needs no decoding holds: the header
                               and end checks, the XXH3-64 of each block's stream, the sizes */
} quern_frame_info;

/* Compresses all that read gives into one frame of the given inner format (NULL for the
   default, melsgar). */
quern_error quern_frame_compress_stream(const char* format, quern_read_fn read, void* read_ctx,
                                        quern_write_fn write, void* write_ctx,
                                        const quern_options* options, quern_status* status);
/* Decompresses a sequence of frames (concatenated frames give the concatenation), checking each
   frame's sizes and checksums. A damaged, cut or extended frame, a checksum that does not match,
   or an input that is not a frame, is QUERN_E_DAMAGED, with the offset of the frame or of the
   damage. The inner format comes from the frame; options->has_option is ignored. What was
   written before an error is not valid output: a stream's checks come at its end. */
quern_error quern_frame_decompress_stream(quern_read_fn read, void* read_ctx,
                                          quern_write_fn write, void* write_ctx,
                                          const quern_options* options, quern_status* status);
/* Memory forms of the two, with the allocation rules of quern_compress_alloc. Decompressing from
   memory checks every frame before it decodes any, and bounds each block's decoding by its
   recorded size, so a damaged frame is refused before any work. */
quern_error quern_frame_compress_alloc(const char* format, const void* src, size_t src_len,
                                       void** dst, size_t* dst_len, const quern_options* options,
                                       quern_status* status);
quern_error quern_frame_decompress_alloc(const void* src, size_t src_len, void** dst,
                                         size_t* dst_len, const quern_options* options,
                                         quern_status* status);
/* Reads the frame at the start of src without decoding it. src must hold the whole frame (its
   sizes and checksums are at its end); bytes after it are not looked at. A frame that cannot be
   read to its end is QUERN_E_DAMAGED; one that can but fails a check is QUERN_OK with
   info->intact 0. */
quern_error quern_frame_info_read(const void* src, size_t src_len, quern_frame_info* info,
                                  quern_status* status);

#if defined(__GNUC__) && __GNUC__ >= 4
#pragma GCC visibility pop
#endif

#ifdef __cplusplus
}
#endif

#endif /* QUERN_H */
