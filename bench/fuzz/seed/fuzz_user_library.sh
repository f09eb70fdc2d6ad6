# Seeds of fuzz_user_library: libraries converted from the MSP fixtures by
# the program itself, each turned into one fuzz input.
cmake --build "$build" -j4 --target morvadel
seed_work=$(mktemp -d)
for f in "$root"/tests/data/msp/*.msp; do
  XDG_CONFIG_HOME="$seed_work/config" "$build/bin/morvadel" "$seed_work/seed.LOG" "$seed_work/lib/" "$f" >/dev/null 2>&1 || true
done
# Libraries with an edit log, renumbered.
for lib in "$seed_work"/lib/*; do
  XDG_CONFIG_HOME="$seed_work/config" "$build/bin/morvadel" -Status:Y -MwFromFormula:Y -1STID=100 "$seed_work/seed.LOG" \
    "$seed_work/logged/" "$lib" >/dev/null 2>&1 || true
done
python3 "$root/bench/fuzz/seed/user_library_seeds.py" "$corpus" "$seed_work"/lib/* "$seed_work"/logged/*
rm -rf "$seed_work"
