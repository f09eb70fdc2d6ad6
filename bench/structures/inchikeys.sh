#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and makes the InChIKeys of the 2,000
# molfiles of tests/data/sdf/mcule.sdf.gz, repeated 10 times (20,000
# records), the way the converter makes them; then, when Debian's inchi_main
# is installed (package libinchi-bin, for this benchmark only), the same file
# through inchi_main with the same options, and checks that both give the
# same keys.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$root/build-bench"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$out" --target bench_inchikeys -j4
sdf="$out/mcule_x10.sdf"
for i in 1 2 3 4 5 6 7 8 9 10; do gzip -dc "$root/tests/data/sdf/mcule.sdf.gz"; done > "$sdf"
"$out/bin/bench_inchikeys" "$sdf" 1 "$out/keys.converter.txt"
if command -v inchi_main >/dev/null; then
  rm -f "$out/inchi_main.out"
  start=$(date +%s.%N)
  /usr/bin/time -f "  peak memory %M KiB" inchi_main "$sdf" "$out/inchi_main.out" "$out/inchi_main.log" \
    "$out/inchi_main.prb" -Key -AuxNone -W60 -NoLabels >/dev/null 2>"$out/inchi_main.time"
  end=$(date +%s.%N)
  keys=$(grep -c '^InChIKey=' "$out/inchi_main.out" || true)
  awk -v k="$keys" -v s="$start" -v e="$end" \
    'BEGIN { printf "InChIKeys (inchi_main)  %8d keys %8.3f s %10.0f keys/s\n", k, e - s, k / (e - s) }'
  tail -n 1 "$out/inchi_main.time"
  if diff <(sed -n 's/^InChIKey=//p' "$out/inchi_main.out") "$out/keys.converter.txt" >/dev/null; then
    echo "the same keys for all records"
  else
    echo "keys differ:"; diff <(sed -n 's/^InChIKey=//p' "$out/inchi_main.out") "$out/keys.converter.txt" | head
  fi
fi
