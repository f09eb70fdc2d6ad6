# Seeds of fuzz_text_records: every MSP fixture, the encodings, the other text forms.
cp "$root"/tests/data/msp/*.msp "$root"/bench/fuzz/seeds/*.* \
  "$root"/tests/data/encoding/* "$root"/tests/data/text/* "$corpus"/
