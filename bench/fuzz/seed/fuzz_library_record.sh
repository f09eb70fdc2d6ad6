# Seeds of fuzz_library_record: records built from the MSP fixtures.
cp "$root"/bench/fuzz/record_seeds/* "$corpus"/
