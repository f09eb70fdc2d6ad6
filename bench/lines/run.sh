#!/usr/bin/env bash
# Generates a 1 GiB MSP-like file in /tmp, builds the benchmarks in
# build-bench/ and compares LineSource line reading with a plain fread loop.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
file="${MORVADEL_BENCH_FILE:-/tmp/morvadel_bench_lines.msp}"
size="${MORVADEL_BENCH_SIZE:-1073741824}"
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
  python3 "$root/bench/lines/gen_msp.py" "$file" "$size"
fi
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target bench_lines -j4
# Warm the page cache so both loops read from memory.
cat "$file" > /dev/null
MORVADEL_BENCH_FILE="$file" "$root/build-bench/bin/bench_lines" "$@"
