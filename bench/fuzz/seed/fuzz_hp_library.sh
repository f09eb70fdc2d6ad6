# Seeds of fuzz_hp_library: hand-made HP/Agilent folders, written by the
# tests' fixture writer.
cmake --build "$build" -j4 --target gen_hp_fuzz_seeds
"$build/bin/gen_hp_fuzz_seeds" "$corpus"
