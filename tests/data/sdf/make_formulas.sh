#!/bin/sh
# Writes, for every record of an SDFile (plain or gzip-compressed), the formula
# that Open Babel computes for its structure: one line per record,
# "<record number> <formula>", or "<record number> -" when Open Babel cannot
# read the record. Each record is handed to obabel on its own, so the record
# numbers stay right when a record is unreadable.
#   sh make_formulas.sh mcule.sdf.gz > mcule.formulas.txt
#   sh make_formulas.sh test2.sdf > test2.formulas.txt
# The command per record is:
#   obabel -isdf RECORD.sdf -otxt --title "" --append FORMULA
# Made with Open Babel 3.1.1 (Debian package openbabel 3.1.1+dfsg-9+b3).
set -e
input=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case "$input" in
  *.gz) gzip -dc "$input" ;;
  *) cat "$input" ;;
esac | awk -v dir="$work" '
  { file = sprintf("%s/%05d.sdf", dir, n + 1); print > file }
  /^\$\$\$\$/ { close(file); n++ }'
for f in "$work"/*.sdf; do
  n=$(basename "$f" .sdf | sed 's/^0*//')
  formula=$(obabel -isdf "$f" -otxt --title "" --append FORMULA 2>/dev/null | tr -d ' \r' | head -n 1)
  echo "$n ${formula:--}"
done
