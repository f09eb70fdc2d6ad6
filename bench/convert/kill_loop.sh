#!/usr/bin/env bash
# Kills (kill -9) a library rebuild over an existing library at random
# moments, many times, and checks after each kill that the library under its
# name opens and is whole (morvadel-libcheck exit status 0) and holds either
# the old spectra or all the new ones. The CTest suite kills at a few chosen
# points of each phase (tests/app/library_replace_test.cpp); this loop covers
# the moments in between.
#
#   bench/convert/kill_loop.sh [ROUNDS] [RECORDS]     (default 100 rounds, 20000 records)
#
# Environment: MORVADEL_BIN and MORVADEL_LIBCHECK_BIN (default build/bin/...).
# Each round waits a random time from 0 to the length of one whole rebuild
# (measured first), so the kills fall in every phase: the spectra, the final
# indexing and the swap of the two folders.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
rounds="${1:-100}"
records="${2:-20000}"
bin="${MORVADEL_BIN:-$root/build/bin/morvadel}"
check="${MORVADEL_LIBCHECK_BIN:-$root/build/bin/morvadel-libcheck}"
work="$(mktemp -d /tmp/morvadel_kill_loop.XXXXXX)"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config"

# n records "STEM i" with a few peaks.
write_msp() {
  awk -v n="$2" -v stem="$3" 'BEGIN {
    for (i = 0; i < n; ++i)
      printf "Name: %s %d\nFormula: C4H10\nNum Peaks: 3\n41 %d; 43 999; 58 %d\n\n", stem, i, 100 + i % 800, 250 + i % 700
  }' > "$1"
}
write_msp "$work/old.msp" 50 Old
write_msp "$work/new.msp" "$records" New
convert() { "$bin" "$work/RUN.LOG" "$work/out/" =lib "$1"; }

convert "$work/old.msp" || { echo "the old library could not be made"; exit 1; }
start=$(date +%s.%N)
convert "$work/new.msp" || { echo "the new library could not be made"; exit 1; }
length=$(echo "$(date +%s.%N) - $start" | bc)
echo "one rebuild of $records spectra: ${length} s"
convert "$work/old.msp"

failures=0
declare -A seen=()
for ((round = 1; round <= rounds; ++round)); do
  "$bin" "$work/RUN.LOG" "$work/out/" =lib "$work/new.msp" >/dev/null 2>&1 &
  pid=$!
  sleep "$(echo "scale=3; $length * $RANDOM / 32768" | bc)"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ! summary="$("$check" "$work/out/lib" 2>&1)"; then
    echo "round $round: the library under its name is not whole: $summary"
    failures=$((failures + 1))
    continue
  fi
  spectra="$(echo "$summary" | sed -n 's/.*: \([0-9]*\) spectra.*/\1/p' | tail -1)"
  if [[ "$spectra" != 50 && "$spectra" != "$records" ]]; then
    echo "round $round: the library holds $spectra spectra (neither the old 50 nor the new $records)"
    failures=$((failures + 1))
  fi
  seen[$spectra]=$((${seen[$spectra]:-0} + 1))
  # Back to the old library for the next round, half of the time.
  if ((RANDOM % 2 == 0)); then convert "$work/old.msp" >/dev/null 2>&1; fi
done
for count in "${!seen[@]}"; do echo "library of $count spectra after ${seen[$count]} kills"; done
echo "$failures of $rounds rounds failed"
((failures == 0))
