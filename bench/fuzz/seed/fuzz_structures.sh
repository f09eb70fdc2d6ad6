# Seeds of fuzz_structures: the SDFile and KCF fixtures and hand-made molfiles.
cp "$root"/tests/data/sdf/test2.sdf "$root"/tests/data/kcf/* "$root"/bench/fuzz/seeds/structures/* "$corpus"/
# The first records of the large fixture, one file each.
gzip -dc "$root"/tests/data/sdf/mcule.sdf.gz | awk -v dir="$corpus" '
  n < 50 { print > sprintf("%s/mcule%02d.sdf", dir, n) }
  /^\$\$\$\$/ { close(sprintf("%s/mcule%02d.sdf", dir, n)); n++ }'
