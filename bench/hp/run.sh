#!/usr/bin/env bash
# HP/Agilent library reading benchmark: builds a Release build in
# build-bench/, writes a hand-made folder of 100,000 records (once; kept for
# later runs) and times `morvadel -OUTMSP` on it, printing records per second
# and peak memory.
#
#   bench/hp/run.sh [FOLDER]        (default /tmp/morvadel_bench_hp)
#
# Environment: MORVADEL_BENCH_COUNTS (default "100000"), MORVADEL_BENCH_ARGS
# (further switches for morvadel). Each run gets a fresh XDG_CONFIG_HOME and a
# log in a temporary folder; peak memory comes from /usr/bin/time -f %M when
# present, else from VmHWM sampled in /proc.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${1:-/tmp/morvadel_bench_hp}"
counts="${MORVADEL_BENCH_COUNTS:-100000}"
extra_args="${MORVADEL_BENCH_ARGS:-}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target morvadel gen_hp_library -j4 >/dev/null
bin="$root/build-bench/bin"

work="$(mktemp -d /tmp/morvadel_bench_hp_run.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

printf '%9s %9s %12s %10s %12s\n' records MB seconds records/s peak_KB
for n in $counts; do
  folder="$data/HP$n.L"
  if [ ! -s "$folder/FULL.D" ]; then
    rm -rf "$folder.part"
    "$bin/gen_hp_library" "$folder.part" "$n"
    rm -rf "$folder"
    mv "$folder.part" "$folder"
  fi
  mb=$(du -sm "$folder" | cut -f1)
  cat "$folder"/* > /dev/null  # page cache warm for every run alike
  rm -rf "$work/out" "$work/config" "$work/run.LOG"
  mkdir -p "$work/out" "$work/config"
  # shellcheck disable=SC2086
  measure env XDG_CONFIG_HOME="$work/config" "$bin/morvadel" -OUTMSP $extra_args \
    "$work/run.LOG" "$work/out/" "$folder" </dev/null
  converted=$(grep -o 'Converted [0-9]* spectr' "$work/run.LOG" | awk '{print $2}')
  if [ "$converted" != "$n" ]; then
    echo "only $converted of $n records converted" >&2
    exit 1
  fi
  printf '%9d %9s %12.3f %10.0f %12s\n' "$n" "$mb" "$ELAPSED" "$(calc "$n / $ELAPSED")" "$PEAK_KB"
done
