#!/usr/bin/env bash
# Builds the store benchmarks (build-bench/, -DMORVADEL_BENCH=ON) and runs the
# same workload against the project's store, LMDB and SQLite, then prints
# every figure and the store's ratios to the other two.
#   bench/store/run.sh [keys [lookups [work-folder]]]   (default 25000000 5000000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
keys="${1:-25000000}"
lookups="${2:-5000000}"
work="${3:-${TMPDIR:-/tmp}/morvadel-bench-store}"

missing=()
for p in liblmdb-dev libsqlite3-dev pkg-config; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=(); [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
fi

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j "$(nproc)" --target bench_store_ctree bench_store_lmdb bench_store_sqlite >/dev/null

results="$(mktemp)"
trap 'rm -f "$results"; rm -rf "$work"' EXIT
echo "Workload: $keys keys ascending, $keys keys in random order, $lookups random lookups, full ordered walk"
for b in ctree lmdb sqlite; do
  "$root/build-bench/bin/bench_store_$b" "$keys" "$lookups" "$work" | tee -a "$results" | grep -v '^RESULT'
done

awk '
  $1 == "RESULT" { t[$2, $3] = $4; n[$2, $3] = $5; phases[$3] = 1 }
  END {
    split("ordered_insert random_insert close_flush_sync random_lookup ordered_walk", order, " ")
    printf "\n%-18s %12s %12s %12s %14s %14s\n", "phase", "store s", "lmdb s", "sqlite s", "lmdb/store", "sqlite/store"
    for (i = 1; i <= 5; ++i) {
      p = order[i]
      if (!(p in phases)) continue
      s = t["store", p]; l = t["lmdb", p]; q = t["sqlite", p]
      printf "%-18s %12s %12s %12s %14s %14s\n", p, s == "" ? "-" : s, l == "" ? "-" : l, q == "" ? "-" : q,
        (s > 0 && l != "") ? sprintf("%.2fx", l / s) : "-", (s > 0 && q != "") ? sprintf("%.2fx", q / s) : "-"
    }
    printf "\nA ratio above 1 means the store is that many times faster.\n"
  }' "$results"
