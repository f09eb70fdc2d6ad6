#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and measures peak-list parsing:
# EI lists of 100 to 500 pairs and annotated MS/MS lists, in pairs per second.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target bench_peaks -j4
"$root/build-bench/bin/bench_peaks" "$@"
