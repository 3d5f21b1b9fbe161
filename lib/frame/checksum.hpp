#pragma once
// XXH3-64 from the system's libxxhash: whole records at once, and streams as they pass.

#include <xxhash.h>

#include <cstddef>
#include <cstdint>

#include "core/errors.hpp"

namespace frame {

inline std::uint64_t xxh3(const void* data, std::size_t n) { return XXH3_64bits(data, n); }

// The check of a record: the low 32 bits of the XXH3-64 of its bytes.
inline std::uint32_t check32(const void* data, std::size_t n) {
  return static_cast<std::uint32_t>(xxh3(data, n));
}

// XXH3-64 of bytes given piece by piece.
class StreamHash {
 public:
  StreamHash() : state_(XXH3_createState()) {
    if (state_ == nullptr) core::fail(core::Error::Memory, "cannot obtain memory for a checksum state");
    reset();
  }
  StreamHash(const StreamHash&) = delete;
  StreamHash& operator=(const StreamHash&) = delete;
  ~StreamHash() { XXH3_freeState(state_); }

  void reset() { XXH3_64bits_reset(state_); }
  void add(const void* data, std::size_t n) { XXH3_64bits_update(state_, data, n); }
  std::uint64_t value() const { return XXH3_64bits_digest(state_); }

 private:
  XXH3_state_t* state_;
};

}  // namespace frame
