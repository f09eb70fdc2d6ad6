#!/bin/sh
# Builds the libFuzzer targets with clang into build-fuzz/ and runs one of
# them for a number of seconds.
#   bench/fuzz/run.sh [target] [seconds] [processes]
#   target: the name of one fuzz_*.cpp of this folder (default
#   fuzz_text_records).
# The corpus lives in build-fuzz/corpus/<target>. An empty corpus is seeded
# by seed/<target>.sh when there is one (it copies fixtures into $corpus).
# The dictionary is <target>.dict when there is one, else msp.dict (none for
# the binary-input targets fuzz_names, fuzz_library_record and
# fuzz_hp_library). MAX_LEN sets the largest input (16384 by default). Crash
# inputs are written into build-fuzz/artifacts/<target>/; the run goes on
# after a crash (fork mode).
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
if [ -z "$(ls -A "$corpus")" ] && [ -f "$root/bench/fuzz/seed/$target.sh" ]; then
  . "$root/bench/fuzz/seed/$target.sh"
fi

cd "$build"
dict=""
if [ -f "$root/bench/fuzz/$target.dict" ]; then
  dict="-dict=$root/bench/fuzz/$target.dict"
elif [ "$target" != fuzz_names ] && [ "$target" != fuzz_library_record ] && [ "$target" != fuzz_hp_library ]; then
  dict="-dict=$root/bench/fuzz/msp.dict"
fi
exec "$build/bin/$target" "$corpus" $dict -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
  -artifact_prefix="$artifacts/" -max_len=${MAX_LEN:-16384} -timeout=20 -rss_limit_mb=4096 -print_final_stats=1
