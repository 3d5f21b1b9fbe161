#!/usr/bin/env bash
# Coverage-guided fuzzing of every program with AFL++ under AddressSanitizer and
# UndefinedBehaviorSanitizer: each program's decompressor on arbitrary bytes, and each
# compressor with a round-trip check (drunok over its memory options).
#
#   fuzz/run.sh [SECONDS] [PROGRAM...]      default: 300 seconds per target, every program
#
# Installs afl++ and clang when missing. Builds with BUILD_JOBS jobs (default: all cores); targets
# run in parallel, JOBS at a time (default: half the cores). The seeds are committed: fuzz/corpus/plain/ for the round trips and fuzz/corpus/<program>/
# (their compressed forms, remade by fuzz/corpus.sh) for the decompressors. Findings land in
# build-fuzz/findings/<target>/; every crash input is copied to fuzz/regressions/<program>/ as
# decompress-* or roundtrip-*, and every decompressor input that ran over the time limit as
# hang-*, so that the normal tests replay them (FuzzerFindings.StayFixed). A hang may be
# legitimate: a decoder that writes without end, as the end-flag and bit-coder programs may on
# foreign input; the replay tells it from a decoder that stops making progress. A table of
# executions and findings per target is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-300}
shift || true
programs=("$@")
if [ ${#programs[@]} -eq 0 ]; then
  for dir in "$root"/fuzz/corpus/*/; do
    prog=$(basename "$dir")
    [ "$prog" != plain ] && programs+=("$prog")
  done
fi
jobs=${JOBS:-$(( $(nproc) / 2 ))}
[ "$jobs" -ge 1 ] || jobs=1

if ! command -v afl-fuzz >/dev/null || ! command -v afl-clang-fast++ >/dev/null; then
  apt-get update -q && apt-get install -y -q afl++ clang
fi

build=$root/build-fuzz
export AFL_USE_ASAN=1 AFL_USE_UBSAN=1
CC=afl-clang-fast CXX=afl-clang-fast++ cmake -S "$root" -B "$build" -DFUZZING=ON -DBUILD_TESTING=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# A program that does not build is skipped below, not fatal.
cmake --build "$build" -j "${BUILD_JOBS:-$(nproc)}" -- -k >"$build/build.log" 2>&1 || true
unset AFL_USE_ASAN AFL_USE_UBSAN

plainSeeds=$root/fuzz/corpus/plain

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_QUIET=1
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1

targets=()
for prog in "${programs[@]}"; do
  [ -x "$build/$prog" ] && [ -x "$build/fuzz/${prog}_roundtrip" ] || { echo "skipping $prog: not built"; continue; }
  targets+=("$prog:decompress" "$prog:roundtrip")
done

fuzzOne() {
  local prog=${1%%:*} kind=${1##*:}
  local out=$build/findings/$prog-$kind
  rm -rf "$out"
  if [ "$kind" = decompress ]; then
    afl-fuzz -i "$root/fuzz/corpus/$prog" -o "$out" -m none -t 5000 -V "$seconds" \
      -- "$build/$prog" d @@ /dev/null >"$out.log" 2>&1 || true
  else
    afl-fuzz -i "$plainSeeds" -o "$out" -m none -t 10000 -V "$seconds" \
      -- "$build/fuzz/${prog}_roundtrip" @@ >"$out.log" 2>&1 || true
  fi
}
export -f fuzzOne
export root build seconds plainSeeds
mkdir -p "$build/findings"
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'fuzzOne {}'

printf '\n%-24s %12s %8s %8s\n' target executions crashes hangs
for t in "${targets[@]}"; do
  prog=${t%%:*} kind=${t##*:}
  dir=$build/findings/$prog-$kind/default
  stats=$dir/fuzzer_stats
  execs=$(awk -F' *: *' '$1=="execs_done"{print $2}' "$stats" 2>/dev/null || echo '?')
  crashes=$(ls "$dir/crashes" 2>/dev/null | grep -vc README || true)
  hangs=$(ls "$dir/hangs" 2>/dev/null | wc -l || true)
  printf '%-24s %12s %8s %8s\n' "$prog-$kind" "${execs:-?}" "$crashes" "$hangs"
  for f in "$dir"/crashes/id* "$dir"/hangs/id*; do
    [ -f "$f" ] || continue
    name=$kind
    [ "$(basename "$(dirname "$f")")" = hangs ] && [ "$kind" = decompress ] && name=hang
    mkdir -p "$root/fuzz/regressions/$prog"
    cp "$f" "$root/fuzz/regressions/$prog/$name-$(sha1sum "$f" | cut -c1-12)"
  done
done
