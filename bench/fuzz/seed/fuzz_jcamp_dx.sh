# Seeds of fuzz_jcamp_dx: two option bytes, then a JCAMP-DX fixture.
for f in "$root"/tests/data/jcamp/*.DX "$root"/tests/data/jcamp/*.jdx; do
  for opts in '\000\000' '\007\004' '\377\377'; do
    { printf "$opts"; cat "$f"; } > "$corpus/$(basename "$f").$(printf "$opts" | od -An -tx1 | tr -d ' ')"
  done
done
