#!/usr/bin/env bash
# Writes the aromatic-ring fixture: thirteen ring molecules, each as Open
# Babel draws it with single and double bonds (aromatic_rings.kekule.sdf),
# and the same molfiles with the bonds that Open Babel finds aromatic
# written as bond type 4 (aromatic_rings.sdf): first with all hydrogens as
# atoms (as PubChem writes its records), then with implicit hydrogens.
# aromatic_rings.txt holds per aromatic record: its number, the formula and
# canonical SMILES that Open Babel gives the molecule with single and double
# bonds, the InChIKey that inchi_main gives it, and the InChIKey that
# inchi_main gives the aromatic record itself ("-": none; a pyrrole-type N
# without its hydrogen atom is written ambiguously by aromatic bonds).
# Commands (Open Babel 3.1.1, Debian openbabel; inchi_main, Debian
# libinchi-bin, InChI 1.03):
#   obabel -:SMILES -osdf --gen2d [-h]          the molecules
#   obabel IN.sdf -omol2                         which bonds are aromatic ("ar",
#                                                rewritten by aromatic_bonds.awk)
#   obabel IN.sdf -otxt --append FORMULA, obabel IN.sdf -ocan   formula, SMILES
#   inchi_main IN.sdf OUT LOG PRB -Key -AuxNone -W60
#   sh make_aromatic_rings.sh   (in tests/data/sdf)
set -euo pipefail
cd "$(dirname "$0")"
molecules=(
  "c1ccccc1 benzene" "c1ccncc1 pyridine" "c1cc[nH]c1 pyrrole" "Cn1cccc1 N-methylpyrrole" "c1ccoc1 furan"
  "c1ccsc1 thiophene" "c1c[nH]cn1 imidazole" "c1ccc2c(c1)cc[nH]2 indole" "c1ccc2c(c1)ccs2 benzothiophene"
  "c1c2c([nH]cn2)ncn1 purine" "Cn1cnc2c1c(=O)n(C)c(=O)n2C caffeine" "O=c1cccc[nH]1 2-pyridone" "c1cscn1 thiazole"
)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for h in "-h" ""; do
  for m in "${molecules[@]}"; do
    set -- $m
    obabel -:"$1" -osdf --gen2d $h --title "$2" 2>/dev/null
  done
done > aromatic_rings.kekule.sdf
# The bonds that Open Babel finds aromatic become bond type 4.
obabel aromatic_rings.kekule.sdf -omol2 2>/dev/null > "$work/rings.mol2"
awk -f aromatic_bonds.awk "$work/rings.mol2" aromatic_rings.kekule.sdf > aromatic_rings.sdf
keys() {  # keys FILE: one InChIKey per record, "-" where inchi_main makes none
  inchi_main "$1" "$work/out" "$work/log" "$work/prb" -Key -AuxNone -W60 >/dev/null 2>&1 || true
  local n; n=$(grep -c '^\$\$\$\$' "$1")
  for i in $(seq 1 "$n"); do
    k=$(awk -v n="$i" '$0 == "Structure: " n { f = 1; next } /^Structure: / { f = 0 } f && /^InChIKey=/ { print substr($0, 10); exit }' "$work/out")
    echo "${k:--}"
  done
}
obabel aromatic_rings.kekule.sdf -otxt --title "" --append FORMULA 2>/dev/null | tr -d ' \r' > "$work/formula"
obabel aromatic_rings.kekule.sdf -ocan -xn 2>/dev/null | awk '{ print $1 }' > "$work/smiles"
keys aromatic_rings.kekule.sdf > "$work/kekule_keys"
keys aromatic_rings.sdf > "$work/aromatic_keys"
paste -d' ' "$work/formula" "$work/smiles" "$work/kekule_keys" "$work/aromatic_keys" | awk '{ print NR, $0 }' > aromatic_rings.txt
