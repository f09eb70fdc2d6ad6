# Writes an SDFile again with the bonds that Open Babel finds aromatic as
# bond type 4: the first file is Open Babel's mol2 output of the SDFile
# (`obabel IN.sdf -omol2`), whose aromatic bonds are marked "ar", the second
# the SDFile. With -v changed=FILE the numbers of the records that got
# aromatic bonds are written to FILE.
#   awk -f aromatic_bonds.awk IN.mol2 IN.sdf > OUT.sdf
FNR == NR {
  if ($0 ~ /^@<TRIPOS>MOLECULE/) { mol++; inbond = inatom = 0; next }
  if ($0 ~ /^@<TRIPOS>ATOM/) { inatom = 1; next }
  if ($0 ~ /^@<TRIPOS>BOND/) { inbond = 1; inatom = 0; next }
  if ($0 ~ /^@<TRIPOS>/) { inbond = inatom = 0; next }
  if (inatom) type[mol, $1 + 0] = $6
  # The carboxylate and sulfonate oxygens (O.co2) of mol2 have "ar" bonds too.
  if (inbond && $4 == "ar" && type[mol, $2 + 0] != "O.co2" && type[mol, $3 + 0] != "O.co2") {
    ar[mol, $2 + 0, $3 + 0] = 1; ar[mol, $3 + 0, $2 + 0] = 1
  }
  next
}
FNR == 1 || after_end { rec++; line = 0; after_end = 0 }
{ line++ }
line == 4 { atoms = substr($0, 1, 3) + 0; bonds = substr($0, 4, 3) + 0 }
line > 4 + atoms && line <= 4 + atoms + bonds {
  if ((rec, substr($0, 1, 3) + 0, substr($0, 4, 3) + 0) in ar) {
    $0 = substr($0, 1, 6) "  4" substr($0, 10)
    if (changed != "" && !(rec in seen)) { seen[rec] = 1; print rec > changed }
  }
}
/^\$\$\$\$/ { after_end = 1 }
{ print }
