#!/usr/bin/env bash
# User library beside MSP output: on generated EI and MS/MS libraries, times
# `morvadel -OUTMSP`, then `-OUTLIB -L` with the default index set, with
# every peak and loss index (`-PP3`: the final indexing of the letters
# N M L R 2 V H A D J W U) and with the minimal set (`-MINSET`), and prints
# seconds, spectra per second, the ratio to the MSP run of the same file and
# the peak memory of each; then checks the default-set library with
# morvadel-libcheck.
#
#   bench/convert/index_run.sh [FOLDER]   (default /tmp/morvadel_bench_convert)
#
# Environment: MORVADEL_BENCH_COUNTS (default "1000000"), MORVADEL_BENCH_KINDS
# (default "ei msms"), MORVADEL_BENCH_SETS (default "DEFAULT PP3 MINSET"),
# MORVADEL_BENCH_BIN (a folder holding morvadel, morvadel-libcheck and
# gen_msp_library; default: a Release build in build-bench/),
# MORVADEL_BENCH_CHECK=0 skips the check (it recomputes every index and takes
# longer than the run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
data="${1:-/tmp/morvadel_bench_convert}"
counts="${MORVADEL_BENCH_COUNTS:-1000000}"
kinds="${MORVADEL_BENCH_KINDS:-ei msms}"
sets="${MORVADEL_BENCH_SETS:-DEFAULT PP3 MINSET}"
mkdir -p "$data"
data="$(cd "$data" && pwd)"

if [ -n "${MORVADEL_BENCH_BIN:-}" ]; then
  bin="$MORVADEL_BENCH_BIN"
else
  cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
  cmake --build "$root/build-bench" --target morvadel morvadel-libcheck gen_msp_library -j4 >/dev/null
  bin="$root/build-bench/bin"
fi

work="$(mktemp -d /tmp/morvadel_bench_index.XXXXXX)"
trap 'rm -rf "$work"' EXIT

# shellcheck source=bench/measure.sh
source "$root/bench/measure.sh"

printf '%-6s %9s %-8s %10s %10s %8s %10s\n' kind records output seconds spectra/s ratio peak_MiB
for kind in $kinds; do
  for n in $counts; do
    file="$data/$kind-$n.msp"
    if [ ! -s "$file" ]; then
      "$bin/gen_msp_library" "$kind" "$n" "$file.part"
      mv "$file.part" "$file"
    fi
    cat "$file" > /dev/null  # page cache warm for every run alike
    msp_seconds=""
    for out in MSP $sets; do
      rm -rf "$work/out" "$work/config" "$work/run.LOG"
      mkdir -p "$work/out" "$work/config"
      case "$out" in
        MSP) args=(-OUTMSP) ;;
        DEFAULT) args=(-OUTLIB -L) ;;
        *) args=(-OUTLIB -L "-$out") ;;
      esac
      measure env XDG_CONFIG_HOME="$work/config" "$bin/morvadel" "${args[@]}" \
        "$work/run.LOG" "$work/out/" "$file" </dev/null
      [ "$out" = MSP ] && msp_seconds=$ELAPSED
      printf '%-6s %9d %-8s %10.3f %10.0f %7.2fx %10.1f\n' "$kind" "$n" "$out" "$ELAPSED" \
        "$(calc "$n / $ELAPSED")" "$(calc "$ELAPSED / $msp_seconds")" "$(calc "$PEAK_KB / 1024")"
      if [ "$out" = DEFAULT ] && [ "${MORVADEL_BENCH_CHECK:-1}" = 1 ]; then
        "$bin/morvadel-libcheck" "$work/out/$kind-$n" | tail -n 1
      fi
    done
  done
done
