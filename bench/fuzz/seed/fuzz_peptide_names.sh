# Seeds of fuzz_peptide_names.
cp "$root"/bench/fuzz/seeds/peptides.msp "$corpus"/
