#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and measures structure reading on
# the 2,000 molfiles of tests/data/sdf/mcule.sdf.gz, repeated 10 times
# (20,000 records): reading alone, and reading with the drawing form, atom
# table and formula. When Open Babel is installed (Debian package
# openbabel), the time it takes for the formulas of the same file is shown
# beside it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target bench_structures -j4
sdf="$root/build-bench/mcule_x10.sdf"
for i in 1 2 3 4 5 6 7 8 9 10; do gzip -dc "$root/tests/data/sdf/mcule.sdf.gz"; done > "$sdf"
"$root/build-bench/bin/bench_structures" "$sdf" 5
if command -v obabel >/dev/null; then
  echo "Open Babel, the same file once (formulas):"
  /usr/bin/time -f "  %e s, peak memory %M KiB" obabel -isdf "$sdf" -otxt --append FORMULA > /dev/null 2>"$root/build-bench/obabel.err" || true
  tail -n 1 "$root/build-bench/obabel.err"
fi
