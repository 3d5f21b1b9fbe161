#pragma once
// The caller's callbacks and the library's growing output buffer, as the read and write hooks of
// core::InputFile and core::OutputFile: shared by the format calls (api.cpp) and the frame calls
// (frame/api.cpp).

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/errors.hpp"
#include "include/quern.h"

namespace api {

// A read callback; a result below zero or above the room given is a read error.
struct CallerRead {
  quern_read_fn fn;
  void* ctx;
  static ssize_t read(void* c, std::uint8_t* buf, std::size_t n) {
    auto* r = static_cast<CallerRead*>(c);
    ptrdiff_t got = r->fn(r->ctx, buf, n);
    return got < 0 || static_cast<std::size_t>(got) > n ? -1 : got;
  }
};

// A write callback; any result but 0 is a write error.
struct CallerWrite {
  quern_write_fn fn;
  void* ctx;
  static int write(void* c, const std::uint8_t* buf, std::size_t n) {
    auto* w = static_cast<CallerWrite*>(c);
    return w->fn(w->ctx, buf, n) == 0 ? 0 : -1;
  }
};

// Output into memory that doubles as it fills; handed to the caller on success (released with
// quern_free), freed here otherwise.
struct GrowingOutput {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;

  GrowingOutput() = default;
  GrowingOutput(const GrowingOutput&) = delete;
  GrowingOutput& operator=(const GrowingOutput&) = delete;
  ~GrowingOutput() { std::free(data); }

  static int write(void* c, const std::uint8_t* buf, std::size_t n) {
    auto* g = static_cast<GrowingOutput*>(c);
    if (n > g->capacity - g->size) {
      std::size_t want = g->capacity == 0 ? std::size_t{1} << 16 : g->capacity;
      while (want < g->size + n) want *= 2;
      void* p = std::realloc(g->data, want);
      if (p == nullptr) core::fail(core::Error::Memory, "cannot obtain %zu bytes for the output", want);
      g->data = static_cast<std::uint8_t*>(p);
      g->capacity = want;
    }
    std::memcpy(g->data + g->size, buf, n);
    g->size += n;
    return 0;
  }

  // Gives the output to the caller, fitted to its size; an empty output is still a buffer that
  // quern_free takes.
  void handOver(void** dst, std::size_t* dstLen) {
    if (data == nullptr) {
      data = static_cast<std::uint8_t*>(std::malloc(1));
      if (data == nullptr) core::fail(core::Error::Memory, "cannot obtain 1 byte for the output");
    } else if (capacity > size && size > 0) {
      void* fitted = std::realloc(data, size);
      if (fitted != nullptr) data = static_cast<std::uint8_t*>(fitted);
    }
    *dst = data;
    *dstLen = size;
    data = nullptr;
  }
};

}  // namespace api
