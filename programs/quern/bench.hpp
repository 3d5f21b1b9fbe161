#pragma once
// --bench: every format (or those named with -F) on the user's own files, one table per file,
// sorted by compressed size. Each format runs in a child process of its own, so that its peak
// memory is its own.

#include "programs/quern/options.hpp"

namespace quern {

// The exit status: 1 if a file cannot be read or a round trip fails.
int runBench(const Settings& s);

}  // namespace quern
