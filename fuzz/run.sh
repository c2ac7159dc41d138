#!/usr/bin/env bash
# Builds fuzz_schedule, replays every saved crash input in fuzz/regressions/,
# then fuzzes for SECONDS (default 60) from the seeds in fuzz/corpus/. A new
# crash input is kept in fuzz/regressions/ and the script fails.
#   fuzz/run.sh [SECONDS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
seconds=${1:-60}
out=${KESTAL_FUZZ_BUILD:-$top/build-fuzz}

"$here/build.sh" "$out"
bin=$out/fuzz_schedule
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

mkdir -p "$here/regressions"
shopt -s nullglob
saved=("$here"/regressions/*)
shopt -u nullglob
if [ ${#saved[@]} -gt 0 ]; then
  echo "== replaying ${#saved[@]} saved input(s) from fuzz/regressions"
  "$bin" "${saved[@]}"
fi

# New inputs go to a work corpus in the build directory; the seeds stay as
# they are.
work=$out/corpus
mkdir -p "$work"
echo "== fuzzing for $seconds s"
"$bin" -max_len=4096 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -dict="$here/schedule.dict" \
  -artifact_prefix="$here/regressions/" "$work" "$here/corpus"
