#!/usr/bin/env bash
# End-to-end conversion benchmark: builds a Release build in build-bench/,
# writes EI and MS/MS MSP libraries of 100,000 and 1,000,000 records (once;
# they are kept for later runs) and times `morvadel -OUTMSP` and `-OUTSDF` on
# each, beside `cat FILE > /dev/null` and `cp` of the same file.
#
#   bench/convert/run.sh [FOLDER]       (default /tmp/morvadel_bench_convert)
#
# Environment: MORVADEL_BENCH_COUNTS (default "100000 1000000"),
# MORVADEL_BENCH_KINDS (default "ei msms"), MORVADEL_BENCH_OUTPUTS (default
# "MSP SDF"), MORVADEL_BENCH_ARGS (further switches for morvadel, e.g.
# -LOG1), MORVADEL_BENCH_KEEP=1 keeps the outputs. MORVADEL_BENCH_PROGRAMS
# (paths of morvadel programs, default the one built) times each in turn on
# every file, for a before/after table from one session;
# MORVADEL_BENCH_REPEATS=N (default 1) keeps the best of N runs of each.
#
# Each run gets a fresh XDG_CONFIG_HOME and a log file in a temporary folder,
# so the user's stored settings are never read or written; the old output is
# removed first, so the program never asks whether to overwrite it. Peak
# memory comes from /usr/bin/time -f %M (Debian package `time`) when present,
# else from VmHWM of the child in /proc, sampled while it runs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${1:-/tmp/morvadel_bench_convert}"
counts="${MORVADEL_BENCH_COUNTS:-100000 1000000}"
kinds="${MORVADEL_BENCH_KINDS:-ei msms}"
outputs="${MORVADEL_BENCH_OUTPUTS:-MSP SDF}"
extra_args="${MORVADEL_BENCH_ARGS:-}"
repeats="${MORVADEL_BENCH_REPEATS:-1}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target morvadel gen_msp_library -j4 >/dev/null
bin="$root/build-bench/bin"
programs="${MORVADEL_BENCH_PROGRAMS:-$bin/morvadel}"

work="$(mktemp -d /tmp/morvadel_bench_run.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

printf '%-6s %9s %-6s %9s %12s %9s %10s %12s  %s\n' kind records output MB seconds spectra/s MB/s peak_KB program
for kind in $kinds; do
  for n in $counts; do
    file="$data/$kind-$n.msp"
    if [ ! -s "$file" ]; then
      "$bin/gen_msp_library" "$kind" "$n" "$file.part"
      mv "$file.part" "$file"
    fi
    bytes=$(stat -c %s "$file")
    mb=$(calc "$bytes / 1048576")
    cat "$file" > /dev/null  # page cache warm for every run alike
    measure cat "$file" > /dev/null
    printf '%-6s %9d %-6s %9.1f %12.3f %9s %10.1f %12s\n' "$kind" "$n" cat "$mb" "$ELAPSED" - \
      "$(calc "$mb / $ELAPSED")" "$PEAK_KB"
    # A copy writes the file as a conversion writes its output.
    rm -f "$work/copy"
    measure cp "$file" "$work/copy"
    rm -f "$work/copy"
    printf '%-6s %9d %-6s %9.1f %12.3f %9s %10.1f %12s\n' "$kind" "$n" cp "$mb" "$ELAPSED" - \
      "$(calc "$mb / $ELAPSED")" "$PEAK_KB"
    for out in $outputs; do
      for program in $programs; do
        best="" best_kb=""
        for _ in $(seq "$repeats"); do
          rm -rf "$work/out" "$work/config" "$work/run.LOG"
          mkdir -p "$work/out" "$work/config"
          # shellcheck disable=SC2086
          measure env XDG_CONFIG_HOME="$work/config" "$program" -OUT$out $extra_args \
            "$work/run.LOG" "$work/out/" "$file" </dev/null
          if [ -z "$best" ] || awk "BEGIN { exit !($ELAPSED < $best) }"; then
            best=$ELAPSED
            best_kb=$PEAK_KB
          fi
        done
        printf '%-6s %9d %-6s %9.1f %12.3f %9.0f %10.1f %12s  %s\n' "$kind" "$n" "$out" "$mb" "$best" \
          "$(calc "$n / $best")" "$(calc "$mb / $best")" "$best_kb" "$program"
        if [ "${MORVADEL_BENCH_KEEP:-0}" = 1 ]; then
          mkdir -p "$data/out"
          mv "$work/out/"* "$data/out/"
          mv "$work/run.LOG" "$data/out/$kind-$n-$out.LOG"
        fi
      done
    done
  done
done
