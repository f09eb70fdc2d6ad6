#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and measures exact masses and isotope
# patterns per second over 100,000 random formulas (formulas.js), next to the
# npm peers mf-parser and isotopic-distribution on the same formulas when
# they are installed: set NODE_PATH to their node_modules, e.g.
#   mkdir -p /work/scratch/h22-npm && (cd /work/scratch/h22-npm && npm install mf-parser isotopic-distribution)
#   NODE_PATH=/work/scratch/h22-npm/node_modules bench/masses/run.sh
# Arguments: number of formulas (100000), number for the peer's patterns
# (all of them).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/masses"
count="${1:-100000}"
pattern_count="${2:-$count}"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target bench_masses -j4 >/dev/null
list="$(mktemp)"
trap 'rm -f "$list"' EXIT
node "$here/formulas.js" "$count" >"$list"
echo "== morvadel (CChemForm)"
"$root/build-bench/bin/bench_masses" "$list"
echo "== npm peers"
node "$here/peer_bench.js" "$count" "$pattern_count"
