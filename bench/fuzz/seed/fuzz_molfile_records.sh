# Seeds of fuzz_molfile_records: the same structure fixtures as fuzz_structures.
. "$root/bench/fuzz/seed/fuzz_structures.sh"
