/*
 * Formats the message into a Failure, cut to the 479 characters that fit beside its terminator,
 * and throws it.
 */
#include "core/errors.hpp"

#include <cstdarg>
#include <cstdio>

namespace core {

void fail(Error code, const char* format, ...) {
  Failure f{code, false, {}};
  va_list args;
  va_start(args, format);
  std::vsnprintf(f.message, sizeof f.message, format, args);
  va_end(args);
  throw f;
}

void splitBroken() { fail(Error::Internal, "Assertion `xmid >= x1 && xmid < x2' failed."); }

}  // namespace core
