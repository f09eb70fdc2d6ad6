#!/bin/sh
# Builds the libFuzzer targets with clang into build-fuzz/ and runs one of
# them for a number of seconds.
#   bench/fuzz/run.sh [target] [seconds] [processes]
#   target: fuzz_text_records (default), fuzz_names, fuzz_peak_list,
#           fuzz_peptide_names, fuzz_structures or fuzz_hp_library
# The corpus lives in build-fuzz/corpus/<target>; the text-records corpus is
# seeded from tests/data/msp/*.msp, tests/data/encoding, tests/data/text and
# the other text forms in bench/fuzz/seeds, the structures corpus from the
# SDFile and KCF fixtures in tests/data and bench/fuzz/seeds/structures, the
# HP/Agilent corpus with folders made by gen_hp_fuzz_seeds.
# Crash inputs are written into
# build-fuzz/artifacts/<target>/; the run goes on after a crash (fork mode).
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
target=${1:-fuzz_text_records}
seconds=${2:-60}
jobs=${3:-1}
build="$root/build-fuzz"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DMORVADEL_FUZZ=ON >/dev/null
cmake --build "$build" -j4 --target "$target"

corpus="$build/corpus/$target"
artifacts="$build/artifacts/$target"
mkdir -p "$corpus" "$artifacts"
if [ "$target" = fuzz_text_records ] && [ -z "$(ls -A "$corpus")" ]; then
  cp "$root"/tests/data/msp/*.msp "$root"/bench/fuzz/seeds/*.* \
    "$root"/tests/data/encoding/* "$root"/tests/data/text/* "$corpus"/
fi
if [ "$target" = fuzz_peptide_names ] && [ -z "$(ls -A "$corpus")" ]; then
  cp "$root"/bench/fuzz/seeds/peptides.msp "$corpus"/
fi
if [ "$target" = fuzz_structures ] && [ -z "$(ls -A "$corpus")" ]; then
  cp "$root"/tests/data/sdf/test2.sdf "$root"/tests/data/kcf/* "$root"/bench/fuzz/seeds/structures/* "$corpus"/
  # The first records of the large fixture, one file each.
  gzip -dc "$root"/tests/data/sdf/mcule.sdf.gz | awk -v dir="$corpus" '
    n < 50 { print > sprintf("%s/mcule%02d.sdf", dir, n) }
    /^\$\$\$\$/ { close(sprintf("%s/mcule%02d.sdf", dir, n)); n++ }'
fi

if [ "$target" = fuzz_hp_library ] && [ -z "$(ls -A "$corpus")" ]; then
  cmake --build "$build" -j4 --target gen_hp_fuzz_seeds
  "$build/bin/gen_hp_fuzz_seeds" "$corpus"
fi

cd "$build"
dict=""
case "$target" in
  fuzz_names) ;;
  fuzz_structures) dict="-dict=$root/bench/fuzz/structures.dict" ;;
  fuzz_hp_library) ;;
  *) dict="-dict=$root/bench/fuzz/msp.dict" ;;
esac
exec "$build/bin/$target" "$corpus" $dict -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -artifact_prefix="$artifacts/" -max_len=${MAX_LEN:-16384} -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
