# Seeds of fuzz_peplib: peptide MSP records.
cp "$root"/bench/fuzz/seeds/peptides.msp "$root"/bench/fuzz/seeds/peplib.msp "$corpus"/
