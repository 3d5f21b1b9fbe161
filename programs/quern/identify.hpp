#pragma once
// --identify: which of the formats (all fifteen, or those named with -F) decode a bare file to a
// clean, exact end. Every decoder runs on the pool's workers within its memory, bounded in time
// and in output.

#include "frame/pool.hpp"
#include "programs/quern/options.hpp"

namespace quern {

// A decoder is stopped, undecided, past either bound.
inline constexpr double kIdentifySeconds = 60;
inline constexpr std::uint64_t kIdentifyOutput = std::uint64_t{4} << 30;

// The formats that pass are listed largest decoded size first: a stream of another format that
// happens to end cleanly decodes to about its own size, as random bits do.
//
// The exit status: 0 when every file is named, 1 when one cannot be read or no format decodes
// it, 2 when the only candidates were stopped by a bound.
int runIdentify(const Settings& s, frame::Pool& pool);

}  // namespace quern
