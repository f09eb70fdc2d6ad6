#!/usr/bin/env bash
# Peptide conversion benchmark: builds a Release build in build-bench/,
# writes generated peptide MSP libraries (gen_peptide_msp; every layout of
# peptide records the readers take) and converts each into MSP twice, with
# the default settings (2008 compatibility on) and with -Msms2008-Compat:No.
# For each it prints the time, spectra per second and peak memory, checks
# that every record was written, and converts the output again to see
# whether it is a fixed point (compatibility on: byte-identical; off: the
# second output must be, see tests/peptide/peptide_library_conversion_test.cpp).
#
#   bench/peptide/run.sh [FOLDER]       (default /tmp/morvadel_bench_peptide)
#
# Environment: MORVADEL_BENCH_COUNTS (default "100000 1000000").
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${1:-/tmp/morvadel_bench_peptide}"
counts="${MORVADEL_BENCH_COUNTS:-100000 1000000}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$root/build-bench" --target morvadel gen_peptide_msp -j4 >/dev/null
bin="$root/build-bench/bin"

work="$(mktemp -d /tmp/morvadel_bench_peptide_run.XXXXXX)"
trap 'rm -rf "$work"' EXIT

. "$root/bench/measure.sh"

# Converts $1 into folder $2 with the further switches $3...; sets ELAPSED
# and PEAK_KB.
convert() {
  local input=$1 out=$2
  shift 2
  rm -rf "$out" && mkdir -p "$out" "$work/config"
  measure env XDG_CONFIG_HOME="$work/config" "$bin/morvadel" -OUTMSP "$@" "$out/run.LOG" "$out/" "$input"
}

printf '%-9s %-9s %8s %9s %9s %9s %8s  %s\n' records settings MB seconds spectra/s peak_KB written "second pass"
for n in $counts; do
  file="$data/peptides-$n.msp"
  if [ ! -s "$file" ]; then
    "$bin/gen_peptide_msp" "$n" "$file.part"
    mv "$file.part" "$file"
  fi
  mb=$(calc "$(stat -c %s "$file") / 1048576")
  cat "$file" > /dev/null
  for settings in default no-compat; do
    switches=()
    [ "$settings" = no-compat ] && switches=(-Msms2008-Compat:No)
    convert "$file" "$work/one" "${switches[@]}"
    written=$(grep -c '^Name: ' "$work/one/peptides-$n.MSP" || true)
    seconds=$ELAPSED peak=$PEAK_KB
    cp "$work/one/peptides-$n.MSP" "$work/again.msp"
    convert "$work/again.msp" "$work/two" "${switches[@]}"
    if cmp -s "$work/again.msp" "$work/two/again.MSP"; then
      second="identical"
    else
      cp "$work/two/again.MSP" "$work/third.msp"
      convert "$work/third.msp" "$work/three" "${switches[@]}"
      if cmp -s "$work/third.msp" "$work/three/third.MSP"; then second="changed; third pass identical"; else second="CHANGED"; fi
    fi
    printf '%-9d %-9s %8.1f %9.3f %9.0f %9s %8s  %s\n' "$n" "$settings" "$mb" "$seconds" \
      "$(calc "$n / $seconds")" "$peak" "$written" "$second"
  done
done
