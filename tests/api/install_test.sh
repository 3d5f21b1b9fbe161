#!/usr/bin/env bash
# Installs the library (component "library") into a temporary prefix and builds an outside C99
# program against it twice: with the flags of `pkg-config --cflags --libs quern`, and as an
# outside CMake project with find_package(quern) linking quern::quern and quern::quern_static.
# All three programs must compress and restore a buffer in every format.
# Usage: install_test.sh SOURCE_DIR BUILD_DIR CMAKE C_COMPILER LIBDIR
set -euo pipefail
src=$1 build=$2 cmake=$3 cc=$4 libdir=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

"$cmake" --install "$build" --prefix "$prefix" --component library >/dev/null
for f in include/quern.h "$libdir/libquern.a" "$libdir/libquern.so" "$libdir/pkgconfig/quern.pc" \
         "$libdir/cmake/quern/quern-config.cmake" "$libdir/cmake/quern/quern-config-version.cmake"; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
soname=$(objdump -p "$prefix/$libdir/libquern.so" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = libquern.so.1 ] || { echo "SONAME: '$soname'"; exit 1; }
# The shared library exports the quern_ functions and nothing else.
others=$(nm -D --defined-only "$prefix/$libdir/libquern.so" | awk '{print $3}' | grep -v '^quern_' || true)
[ -z "$others" ] || { echo "exported besides quern_*:"; echo "$others"; exit 1; }

consumer=$src/tests/api/consumer
# shellcheck disable=SC2046
"$cc" -std=c99 -pedantic -Wall -Wextra -Werror -o "$tmp/by-pkg-config" "$consumer/consumer.c" \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs quern)
LD_LIBRARY_PATH="$prefix/$libdir" "$tmp/by-pkg-config"

"$cmake" -S "$consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
"$cmake" --build "$tmp/consumer" >/dev/null
"$tmp/consumer/consumer_shared"
"$tmp/consumer/consumer_static"
