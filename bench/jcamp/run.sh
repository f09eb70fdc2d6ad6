#!/usr/bin/env bash
# JCAMP-DX reading benchmark: builds the benchmarks in build-bench/, writes a
# generated GC-MS run of SCANS scans (default 5,000) as a compound file of
# blocks and as one NTUPLES block, and prints spectra per second of the
# program's reader (nominal and exact m/z), of a whole `morvadel -OUTMSP`
# conversion, and of the npm peer jcampconverter on the same files when it
# is installed (set NODE_PATH to its node_modules):
#   mkdir -p /work/scratch/h28-npm && (cd /work/scratch/h28-npm && npm install jcampconverter@12.5.3)
#   NODE_PATH=/work/scratch/h28-npm/node_modules bench/jcamp/run.sh [SCANS] [FOLDER]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/jcamp"
scans="${1:-5000}"
data="${2:-/tmp/morvadel_bench_jcamp}"
mkdir -p "$data"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target morvadel gen_gcms_jcamp bench_jcamp_read -j4 >/dev/null
bin="$root/build-bench/bin"
work="$(mktemp -d /tmp/morvadel_bench_jcamp_run.XXXXXX)"
trap 'rm -rf "$work"' EXIT

for form in link ntuples; do
  file="$data/gcms-$scans-$form.jdx"
  [ -s "$file" ] || "$bin/gen_gcms_jcamp" "$scans" "$file" "$form"
  echo "== $form: $(basename "$file"), $(( $(stat -c %s "$file") / 1024 )) KB"
  cat "$file" > /dev/null
  "$bin/bench_jcamp_read" "$file"
  "$bin/bench_jcamp_read" "$file" exact
  rm -rf "$work/out" "$work/config" && mkdir -p "$work/out" "$work/config"
  t0=$(date +%s.%N)
  XDG_CONFIG_HOME="$work/config" "$bin/morvadel" -OUTMSP -LOG1 "$work/run.LOG" "$work/out/" "$file" </dev/null
  t1=$(date +%s.%N)
  n=$(grep -c '^Name:' "$work/out/"*.MSP)
  awk -v n="$n" -v t0="$t0" -v t1="$t1" \
    'BEGIN { printf "morvadel -OUTMSP (whole program): %d spectra, %.3f s, %.0f spectra/s\n", n, t1 - t0, n / (t1 - t0) }'
  if node -e "require.resolve('jcampconverter')" 2>/dev/null; then
    node "$here/peer_bench.mjs" "$file"
  else
    echo "jcampconverter: not installed (set NODE_PATH)"
  fi
done
