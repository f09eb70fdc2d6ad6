# Seeds of fuzz_sdf_reader: an option byte, then an SDFile: the structure
# fixtures, the first records of the large one, and SDFiles that the program
# wrote from MSP fixtures (bench/fuzz/seeds/sdf).
for f in "$root"/tests/data/sdf/test2.sdf "$root"/bench/fuzz/seeds/sdf/*.sdf; do
  for opt in '\000' '\101' '\306'; do
    { printf "$opt"; cat "$f"; } > "$corpus/$(basename "$f").$(printf "$opt" | od -An -tx1 | tr -d ' ')"
  done
done
gzip -dc "$root"/tests/data/sdf/mcule.sdf.gz | awk -v dir="$corpus" '
  n < 40 { if (!started) { printf "\001" > sprintf("%s/mcule%02d.sdf", dir, n); started = 1 }
           print > sprintf("%s/mcule%02d.sdf", dir, n) }
  /^\$\$\$\$/ { close(sprintf("%s/mcule%02d.sdf", dir, n)); n++; started = 0 }'
