#!/usr/bin/env bash
# Aromatic bonds on SDFiles the project did not write: every molfile of
# tests/data/sdf/mcule.sdf.gz and of /work/shared/data/sdf/test2.sdf (and the
# ring table of tests/data/sdf/aromatic_rings.kekule.sdf), once as
# it stands (implicit hydrogens) and once with all hydrogens as atoms (as
# PubChem writes its records, `obabel -h`), is rewritten with the bonds that
# Open Babel finds aromatic as bond type 4 (its mol2 output marks them "ar").
# The rewritten file is converted by morvadel into an SDFile; for each record
# the InChIKey the converter gives it is compared with the key inchi_main gives
# the same molecule written with single and double bonds, and Open Babel's
# canonical SMILES of the record written with that of the molecule. Prints
# the counts per file; needs a Release build in build/, obabel (Debian
# openbabel) and inchi_main (Debian libinchi-bin).
#   bench/structures/aromatic_check.sh
# Last run (Open Babel 3.1.1, InChI 1.03): of the 2,000 mcule records, 943
# have aromatic bonds. With all hydrogens as atoms every one of them is
# written with single and double bonds and gets the key of the molecule
# (943 of 943; Open Babel's SMILES the same for 942, the other being one of
# 231 atoms, too large for the drawing form, whose record is written without
# its molfile). With implicit hydrogens 770 are written with single and
# double bonds, 759 with the molecule's key; 173 are written as read, 168 of
# them without a key (inchi_main makes none of them either): their aromatic
# rings hold pyrrole-type nitrogens whose hydrogens the file does not give.
# 16 get another key than the molecule's: 11 written with single and double
# bonds are the molecule that Open Babel reads from the aromatic record too,
# 5 written as read have the key inchi_main gives them. Every key is the one
# inchi_main gives the record as written, but for that too-large one. The
# ring table: 21 of 26 written with single and double bonds, with the
# molecule's SMILES and key; the 5 whose pyrrole-type N-H is implicit are
# written as read, without a key.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$root/build/bin/morvadel"
work="$(mktemp -d /tmp/morvadel_aromatic.XXXXXX)"
[ -n "${KEEP:-}" ] || trap 'rm -rf "$work"' EXIT; echo "work: $work" >&2
mkdir -p "$work/config"

# names FILE: each record's name line becomes "REC n", so that records are
# found again by name in the converter's output, and its data items go
# (a record's own InChIKey item would stand for a key the converter did not
# make).
names() {
  awk 'start { $0 = "REC " ++n; start = 0 } NR == 1 { $0 = "REC " ++n }
       /^\$\$\$\$/ { start = 1; items = 0 } !items { print } /^M  END/ { items = 1 }' "$1"
}
# aromatic KEKULE.sdf: the bonds Open Babel finds aromatic as type 4.
aromatic() {
  obabel "$1" -omol2 2>/dev/null > "$work/m.mol2"
  : > "$work/aromatic_records"
  awk -v changed="$work/aromatic_records" -f "$root/tests/data/sdf/aromatic_bonds.awk" "$work/m.mol2" "$1"
}
# keys FILE: "REC n KEY" per record that inchi_main gives a key, by the
# record's name line; after a fatal error (which ends its run over a file)
# inchi_main is run again from the next record.
keys() {
  local total offset processed
  total=$(grep -c '^\$\$\$\$' "$1")
  offset=0
  awk '/^\$\$\$\$/ { print n; n = 0; next } !n { n = $1 " " $2 }' "$1" > "$work/k.names"
  while [ "$offset" -lt "$total" ]; do
    awk -v s="$offset" 'r >= s { print } /^\$\$\$\$/ { r++ }' "$1" > "$work/k.sdf"
    inchi_main "$work/k.sdf" "$work/i.out" "$work/i.log" "$work/i.prb" -Key -AuxNone -W60 >/dev/null 2>&1 || true
    awk -v s="$offset" '/^Structure: / { n = $2 } /^InChIKey=/ { print n + s, substr($0, 10) }' "$work/i.out"
    processed=$(sed -n 's/^Processed \([0-9]*\) structure.*/\1/p' "$work/i.log" | tail -n 1)
    [ -n "$processed" ] && [ "$processed" -gt 0 ] || processed=1
    offset=$((offset + processed))
  done | awk 'NR == FNR { name[FNR] = $0; next } { print name[$1], $2 }' "$work/k.names" - | sort
}

check() {  # check LABEL KEKULE.sdf
  local label=$1 kekule=$2
  aromatic "$kekule" > "$work/aromatic.sdf"
  keys "$kekule" > "$work/kekule.keys"
  obabel "$kekule" -ocan 2>/dev/null | awk '{ print $2, $3, $1 }' | sort > "$work/kekule.smiles"
  rm -rf "$work/out"
  XDG_CONFIG_HOME="$work/config" "$bin" -OUTSDF -AllowNoPeaks "$work/aromatic.sdf" "$work/run.LOG" "$work/out/" \
    </dev/null >/dev/null 2>&1 || true
  local out="$work/out/aromatic.SDF"
  # The converter's key per record, and whether its molfile still has aromatic bonds.
  awk '
    /^\$\$\$\$/ { print name, (key == "" ? "-" : key), kept + 0; name = key = ""; kept = 0; line = 0; next }
    { line++ }
    line == 1 { name = $1 " " $2 }
    line == 4 { atoms = substr($0, 1, 3) + 0; bonds = substr($0, 4, 3) + 0 }
    line > 4 + atoms && line <= 4 + atoms + bonds && substr($0, 7, 3) + 0 == 4 { kept = 1 }
    /^\$:28/ { key = substr($0, 5) }' "$out" | sort > "$work/ours"
  obabel "$out" -ocan 2>/dev/null | awk '{ print $2, $3, $1 }' | sort > "$work/written.smiles"
  keys "$out" > "$work/written.keys"
  local records aromatic_records converted kept same wrong none same_smiles as_written
  records=$(grep -c '^\$\$\$\$' "$kekule")
  aromatic_records=$(wc -l < "$work/aromatic_records")
  awk 'NR == FNR { a["REC " $1] = 1; next } ($1 " " $2) in a' "$work/aromatic_records" "$work/ours" > "$work/ours.aromatic"
  converted=$(awk '$4 == 0' "$work/ours.aromatic" | wc -l)
  kept=$(awk '$4 == 1' "$work/ours.aromatic" | wc -l)
  same=$(join -j1 <(awk '{ print $1 "_" $2, $3 }' "$work/ours.aromatic" | sort) <(awk '{ print $1 "_" $2, $3 }' "$work/kekule.keys" | sort) | awk '$2 == $3' | wc -l)
  wrong=$(join -j1 <(awk '$3 != "-" { print $1 "_" $2, $3 }' "$work/ours.aromatic" | sort) <(awk '{ print $1 "_" $2, $3 }' "$work/kekule.keys" | sort) | awk '$2 != $3' | wc -l)
  none=$(awk '$3 == "-"' "$work/ours.aromatic" | wc -l)
  same_smiles=$(join -j1 <(awk '$4 == 0 { print $1 "_" $2 }' "$work/ours.aromatic" | sort) \
    <(join -j1 <(awk '{ print $1 "_" $2, $3 }' "$work/written.smiles" | sort) <(awk '{ print $1 "_" $2, $3 }' "$work/kekule.smiles" | sort) | awk '$2 == $3 { print $1 }' | sort) | wc -l)
  # The converter's key against inchi_main's key of the record as written ("-": none).
  as_written=$(join -a1 -e - -o 0,1.2,2.2 <(awk '{ print $1 "_" $2, $3 }' "$work/ours.aromatic" | sort) \
    <(awk '{ print $1 "_" $2, $3 }' "$work/written.keys" | sort) | awk '$2 == $3' | wc -l)
  printf '%-22s %7s %9s %9s %6s %9s %6s %6s %9s %9s\n' "$label" "$records" "$aromatic_records" "$converted" "$kept" \
    "$same" "$wrong" "$none" "$same_smiles" "$as_written"
}

gzip -dc "$root/tests/data/sdf/mcule.sdf.gz" | names /dev/stdin > "$work/mcule.sdf"
names /work/shared/data/sdf/test2.sdf > "$work/test2.sdf"
names "$root/tests/data/sdf/aromatic_rings.kekule.sdf" > "$work/rings.sdf"
obabel "$work/mcule.sdf" -osdf -h 2>/dev/null > "$work/mcule_h.sdf"
obabel "$work/test2.sdf" -osdf -h 2>/dev/null > "$work/test2_h.sdf"
printf '%-22s %7s %9s %9s %6s %9s %6s %6s %9s %9s\n' file records aromatic converted kept "key=Kek." wrong "no key" \
  "SMILES=" "=written"
check "mcule" "$work/mcule.sdf"
check "mcule, H as atoms" "$work/mcule_h.sdf"
check "test2" "$work/test2.sdf"
check "test2, H as atoms" "$work/test2_h.sdf"
check "ring table (tests)" "$work/rings.sdf"
echo "aromatic: records with aromatic bonds; converted: written with single and double bonds; kept: written as"
echo "read (no assignment keeps the molecule); key=Kek.: the key inchi_main gives the molecule with single and"
echo "double bonds; wrong: another key; no key: none made (inchi_main makes none of the record either);"
echo "SMILES=: converted records whose Open Babel canonical SMILES is that of the molecule; =written:"
echo "records whose key is the one inchi_main gives the record as written (\"-\" both when none)."
