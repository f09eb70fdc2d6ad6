#!/usr/bin/env bash
# SDFile reading benchmark: builds the benchmarks in build-bench/, writes the
# structure fixture tests/data/sdf/mcule.sdf.gz COPIES times one after the
# other (default 100: 200,000 records) and prints records per second of the
# program's SDFile reader (as an input is read, and keeping every line as an
# SDFile copy does), of whole `morvadel` conversions of the file (SDFile copy;
# MSP without InChIKeys), and of the npm peer sdf-parser's iterator on the
# same file when it is installed (set NODE_PATH to its node_modules):
#   mkdir -p /work/scratch/h25-npm && (cd /work/scratch/h25-npm && npm install sdf-parser@9.0.0)
#   NODE_PATH=/work/scratch/h25-npm/node_modules bench/sdf/run.sh [COPIES] [FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/sdf"
copies="${1:-100}"
data="${2:-/tmp/morvadel_bench_sdf}"
mkdir -p "$data"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target morvadel bench_sdf_read -j4 >/dev/null
bin="$root/build-bench/bin"
work="$(mktemp -d /tmp/morvadel_bench_sdf_run.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

file="$data/mcule_x$copies.sdf"
if [ ! -s "$file" ]; then
  gzip -dc "$root/tests/data/sdf/mcule.sdf.gz" > "$work/one.sdf"
  for _ in $(seq "$copies"); do cat "$work/one.sdf"; done > "$file"
fi
echo "== $(basename "$file"): $(grep -c '^\$\$\$\$' "$file") records, $(( $(stat -c %s "$file") / 1048576 )) MB"
cat "$file" > /dev/null
"$bin/bench_sdf_read" "$file"
"$bin/bench_sdf_read" "$file" copy
for run in "-OUTSDF -AllowNoPeaks -CopySdf2Sdf -MakeInChIKeys:No" "-OUTMSP -AllowNoPeaks -MakeInChIKeys:No"; do
  rm -rf "$work/out" "$work/config" && mkdir -p "$work/out" "$work/config"
  # shellcheck disable=SC2086
  measure env XDG_CONFIG_HOME="$work/config" "$bin/morvadel" $run "$work/run.LOG" "$work/out/" "$file" >/dev/null
  n=$(grep -o 'Converted [0-9]* spectr' "$work/run.LOG" | grep -o '[0-9]*')
  awk -v n="$n" -v t="$ELAPSED" -v m="$PEAK_KB" -v r="$run" \
    'BEGIN { printf "morvadel %s: %d records, %.3f s, %.0f records/s, peak %d KB\n", r, n, t, n / t, m }'
done
if node -e "require('sdf-parser')" 2>/dev/null; then
  node "$here/peer_bench.mjs" "$file"
else
  echo "sdf-parser not found (set NODE_PATH): no peer figures"
fi
