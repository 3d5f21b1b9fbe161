#!/usr/bin/env bash
# Builds the library and the thread test under ThreadSanitizer in its own build folder and runs
# the test: any data race between calls in different threads is a finding and fails the run.
# Usage: tests/api/thread_sanitizer.sh [BUILD_DIR]   (default build-tsan, next to build/)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$src/build-tsan}"
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUERN_SANITIZE=thread >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target api_thread_test
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" "$build/tests/api_thread_test"
