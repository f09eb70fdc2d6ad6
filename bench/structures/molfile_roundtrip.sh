#!/usr/bin/env bash
# The MOLfile writer checked by Open Babel (Debian package openbabel): every
# molfile of tests/data/sdf/mcule.sdf.gz is read into the drawing form and
# written again by the converter; Open Babel's canonical SMILES of each
# written MOLfile must equal that of the molfile as read. Prints MOLfiles per
# second, the number of records compared and every record that differs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out="$root/build-bench"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVADEL_BENCH=ON >/dev/null
cmake --build "$out" --target bench_molfile_roundtrip -j4
gzip -dc "$root/tests/data/sdf/mcule.sdf.gz" > "$out/mcule.sdf"
"$out/bin/bench_molfile_roundtrip" "$out/mcule.sdf" "$out/mcule.written.sdf" 5
if ! command -v obabel >/dev/null; then
  echo "Open Babel is not installed (apt-get install openbabel): no comparison"
  exit 0
fi
# One canonical SMILES per record ("-" where Open Babel reads none), titles off.
smiles() { obabel -isdf "$1" -ocan -xn 2>/dev/null | awk '{ print ($1 == "" ? "-" : $1) }'; }
smiles "$out/mcule.sdf" > "$out/smiles.in.txt"
smiles "$out/mcule.written.sdf" > "$out/smiles.written.txt"
total=$(wc -l < "$out/smiles.in.txt")
same=$(paste "$out/smiles.in.txt" "$out/smiles.written.txt" | awk '$1 == $2' | wc -l)
echo "canonical SMILES: $same of $total records the same"
paste "$out/smiles.in.txt" "$out/smiles.written.txt" | awk '$1 != $2 { print NR ": " $1 " -> " $2 }' | head -20
