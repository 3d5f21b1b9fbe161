#!/usr/bin/env bash
# Makes the fuzzer's seeds for each program's decompressor: fuzz/corpus/<program>/NAME is what
# the program writes when it compresses fuzz/corpus/plain/NAME (drunok with option 0). The seeds
# are committed; the test FuzzCorpus.SeedsAreTheProgramsStreams checks that they still are.
#
#   fuzz/corpus.sh BUILD_DIR [PROGRAM...]     default: every program built in BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  for dir in programs/*/; do
    prog=$(basename "$dir")
    [ -f "$dir/main.cpp" ] && [ "$prog" != quern ] && programs+=("$prog")
  done
fi
for prog in "${programs[@]}"; do
  [ -x "$build/$prog" ] || { echo "$prog: not built in $build" >&2; exit 1; }
  mkdir -p "fuzz/corpus/$prog"
  for plain in fuzz/corpus/plain/*; do
    args=(c)
    [ "$prog" = drunok ] && args=(c 0)
    "$build/$prog" "${args[@]}" "$plain" "fuzz/corpus/$prog/$(basename "$plain")" >/dev/null
  done
done
