#!/usr/bin/env bash
# Peptide-library preprocessor benchmark: builds a Release build in
# build-bench/, writes generated annotated peptide libraries
# (gen_peptide_msp --peplib) and converts each with -msp2peplib into MSP text
# (the work files __log.txt, overflow.txt and references.txt land beside
# it), then into a user library with every index (-L, large IDs). Prints the time, spectra per second and peak memory of the whole run,
# the time of the preprocessor alone (bench_peplib), the spectra written, the
# overflow records, the longest comment and whether the output is sorted by
# precursor m/z.
#
#   bench/peptide/peplib_run.sh [FOLDER]       (default /tmp/morvadel_bench_peplib)
#
# Environment: MORVADEL_BENCH_COUNTS (default "100000 1000000").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${1:-/tmp/morvadel_bench_peplib}"
counts="${MORVADEL_BENCH_COUNTS:-100000 1000000}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target morvadel gen_peptide_msp bench_peplib -j4 >/dev/null
bin="$root/build-bench/bin"

work="$(mktemp -d /tmp/morvadel_bench_peplib_run.XXXXXX)"
trap 'rm -rf "$work"' EXIT

. "$root/bench/measure.sh"

printf '%-9s %8s %9s %9s %9s %10s %9s %8s %9s %7s %s\n' records MB seconds spectra/s peak_KB pre_seconds pre_KB \
  written overflows longest sorted
for n in $counts; do
  file="$data/peplib-$n.msp"
  if [ ! -s "$file" ]; then
    "$bin/gen_peptide_msp" --peplib "$n" "$file.part"
    mv "$file.part" "$file"
  fi
  mb=$(calc "$(stat -c %s "$file") / 1048576")
  cat "$file" > /dev/null

  # The preprocessor alone.
  rm -rf "$work/pre" && mkdir -p "$work/pre"
  measure "$bin/bench_peplib" "$file" "$work/pre"
  pre_seconds=$ELAPSED pre_kb=$PEAK_KB

  # The whole conversion.
  rm -rf "$work/out" "$work/config" && mkdir -p "$work/out" "$work/config"
  measure env XDG_CONFIG_HOME="$work/config" "$bin/morvadel" -msp2peplib -OUTMSP "$work/run.LOG" "$work/out/" "$file"
  out="$work/out/peplib-$n.MSP"
  written=$(grep -c '^Name: ' "$out" || true)
  overflows=$(grep -c '' "$work/out/overflow.txt" || true)
  longest=$(awk '/^Comment: / { l = length($0) - 9; if (l > m) m = l } END { print m + 0 }' "$out")
  sorted=$(awk '/^PrecursorMZ: / { v = $2 + 0; if (v < p) bad = 1; p = v } END { print bad ? "NO" : "yes" }' "$out")
  printf '%-9d %8.1f %9.3f %9.0f %9s %10.3f %9s %8s %9s %7s %s\n' "$n" "$mb" "$ELAPSED" "$(calc "$n / $ELAPSED")" \
    "$PEAK_KB" "$pre_seconds" "$pre_kb" "$written" "$overflows" "$longest" "$sorted"

  # The same into a user library (records, m/z-and-annotation records and
  # every index).
  rm -rf "$work/lib" "$work/config" && mkdir -p "$work/lib" "$work/config"
  measure env XDG_CONFIG_HOME="$work/config" "$bin/morvadel" -msp2peplib -L "$work/lib.LOG" "$work/lib/" "$file"
  stored=$(sed -n 's/^Converted \([0-9]*\) spectra.*/\1/p' "$work/lib.LOG" | awk '{ s += $1 } END { print s + 0 }')
  printf '  into a user library: %.3f s, %.0f spectra/s, peak %s KB, %s spectra stored\n' "$ELAPSED" \
    "$(calc "$n / $ELAPSED")" "$PEAK_KB" "$stored"
done
