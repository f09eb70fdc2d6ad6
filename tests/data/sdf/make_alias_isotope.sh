#!/usr/bin/env bash
# Writes alias_isotope.sdf: molfiles of a three-atom chain C-C-X whose third
# atom carries an atom alias ("A  " lines) or whose masses come from the
# atom block or "M  ISO" lines, one case per record (the case is the
# record's name line); then alias_isotope.inchikeys.txt: per record its
# number and the InChIKey that inchi_main (Debian package libinchi-bin,
# InChI 1.03) makes of it, "-" where it makes none. The command:
#   inchi_main alias_isotope.sdf OUT LOG PRB -Key -AuxNone -W60
#   sh make_alias_isotope.sh   (in tests/data/sdf)
set -euo pipefail
cd "$(dirname "$0")"
# name | atom 3 symbol | its atom-block mass difference | alias of atom 3 | property lines ("\n" between)
cases=(
  "alias OH on a carbon|C|0|OH|"
  "alias NH2|C|0|NH2|"
  "alias CH3|C|0|CH3|"
  "alias Cl|C|0|Cl|"
  "alias HO|C|0|HO|"
  "alias OD|C|0|OD|"
  "alias D|C|0|D|"
  "alias T|C|0|T|"
  "alias O-|C|0|O-|"
  "alias NH3+|C|0|NH3+|"
  "alias O on an oxygen|O|0|O|"
  "alias O. (radical mark)|C|0|O.|"
  "alias Ph (no element)|C|0|Ph|"
  "alias COOH (several elements)|C|0|COOH|"
  "alias OH with M  CHG -1|C|0|OH|M  CHG  1   3  -1"
  "alias OH with M  ISO 18|C|0|OH|M  ISO  1   3  18"
  "alias D with M  ISO 3|C|0|D|M  ISO  1   3   3"
  "M  ISO 13 on a carbon|C|0||M  ISO  1   3  13"
  "M  ISO 200 on a carbon|C|0||M  ISO  1   3 200"
  "M  ISO 1 on a carbon|C|0||M  ISO  1   3   1"
  "M  ISO -5 on a carbon|C|0||M  ISO  1   3  -5"
  "Br, atom-block mass difference +2|Br|2||"
  "Br, M  ISO 81|Br|0||M  ISO  1   3  81"
  "Br +2 in the atom block, M  ISO 13 on atom 1|Br|2||M  ISO  1   1  13"
  "Br +2, M  ISO of mass 0|Br|2||M  ISO  1   1   0"
  "M  ISO whose second entry names atom 9|C|0||M  ISO  2   3  13   9  14"
  "atom symbol D|D|0||"
  "atom symbol D with M  ISO 3|D|0||M  ISO  1   3   3"
  "atom symbol H with M  ISO 2|H|0||M  ISO  1   3   2"
)
{
  for c in "${cases[@]}"; do
    IFS='|' read -r name symbol dd alias props <<<"$c"
    printf '%s\n  -TEST-\n\n  3  2  0  0  0  0  0  0  0  0999 V2000\n' "$name"
    printf '    0.0000    0.0000    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n'
    printf '    1.2990    0.7500    0.0000 C   0  0  0  0  0  0  0  0  0  0  0  0\n'
    printf '    2.5981    0.0000    0.0000 %-3s%2d  0  0  0  0  0  0  0  0  0  0  0\n' "$symbol" "$dd"
    printf '  1  2  1  0  0  0  0\n  2  3  1  0  0  0  0\n'
    [ -n "$alias" ] && printf 'A    3\n%s\n' "$alias"
    [ -n "$props" ] && printf '%b\n' "$props"
    printf 'M  END\n$$$$\n'
  done
} > alias_isotope.sdf
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inchi_main alias_isotope.sdf "$work/out" "$work/log" "$work/prb" -Key -AuxNone -W60 >/dev/null 2>&1 || true
for i in $(seq 1 ${#cases[@]}); do
  key=$(awk -v n="$i" '$0 == "Structure: " n { f = 1; next } /^Structure: / { f = 0 } f && /^InChIKey=/ { print substr($0, 10); exit }' "$work/out")
  echo "$i ${key:--}"
done > alias_isotope.inchikeys.txt
