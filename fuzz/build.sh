#!/usr/bin/env bash
# Builds the libFuzzer target fuzz_schedule with AddressSanitizer and
# UndefinedBehaviorSanitizer into OUTDIR (default: build-fuzz at the top of
# the repository). Needs clang++ and its libFuzzer runtime (Debian: clang,
# libclang-rt-14-dev).
#   fuzz/build.sh [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
out=${1:-$top/build-fuzz}
cxx=${CXX_FUZZ:-clang++}
command -v "$cxx" >/dev/null || { echo "fuzz/build.sh: $cxx not found (install clang)" >&2; exit 1; }
mkdir -p "$out"

san=(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
flags=(-std=c++17 -g -O1 -Wall -Wextra -I "$top/src" -DKESTAL_VERSION=\"2.1s\")
objs=()
# compile SOURCE COVERAGE: COVERAGE "yes" adds libFuzzer's coverage
# instrumentation. Only the code under test gets it; the checks of the target
# and the code it merely links would only slow the search down.
compile() {
  local src=$1 obj
  obj=$out/$(basename "${src%.cpp}").o
  if [ "$2" = yes ]; then
    "$cxx" "${flags[@]}" "${san[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  else
    "$cxx" "${flags[@]}" "${san[@]}" -c "$src" -o "$obj"
  fi
  objs+=("$obj")
}
# The reader, the words and the calendar under test.
compile "$top/src/schedule.cpp" yes
compile "$top/src/calendar.cpp" yes
# The target, the real console, error and platform code that the code under
# test calls, and the run flags as the tests define them.
compile "$here/fuzz_schedule.cpp" no
compile "$top/src/console.cpp" no
compile "$top/src/errors.cpp" no
compile "$top/src/platform_posix.cpp" no
compile "$top/tests/support/globals.cpp" no
"$cxx" "${san[@]}" -fsanitize=fuzzer "${objs[@]}" -o "$out/fuzz_schedule.new"
mv "$out/fuzz_schedule.new" "$out/fuzz_schedule"
echo "built $out/fuzz_schedule"
