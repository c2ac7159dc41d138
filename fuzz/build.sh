#!/usr/bin/env bash
# Builds the libFuzzer target fuzz_schedule with AddressSanitizer and
# UndefinedBehaviorSanitizer into OUTDIR (default: build-fuzz at the top of
# the repository), from the project's own CMake targets. Needs clang++ and
# its libFuzzer runtime (Debian: clang, libclang-rt-14-dev).
#   fuzz/build.sh [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
out=${1:-$top/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz/build.sh: $cxx not found (install clang)" >&2; exit 1; }
cmake -S "$top" -B "$out" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKESTAL_FUZZ=ON -DKESTAL_SANITIZE=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$out" --target fuzz_schedule -j"$(nproc)" >/dev/null
echo "built $out/fuzz_schedule"
