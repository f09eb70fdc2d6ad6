#!/usr/bin/env bash
# Checks that two peers read every SDFile that morvadel writes with the
# same records and data items as morvadel wrote: the npm package sdf-parser
# and Open Babel (obabel, re-writing each file as SDFile). The SDFiles: each
# MSP fixture of tests/data/msp written as SDFile (also with synonyms), the
# structure SDFiles tests/data/sdf/test2.sdf and mcule.sdf.gz copied with
# -AllowNoPeaks -CopySdf2Sdf and converted with -AllowNoPeaks alone, the
# JCAMP-DX fixtures of tests/data/jcamp, and an MSP and a JCAMP-DX file with
# structures linked from an auxiliary SDFile. Per file it prints
# the records written, the records each peer read, and whether the item names
# of every record agree. Needs a Release build in build/, obabel and
# sdf-parser:
#   mkdir -p /work/scratch/h25-npm && (cd /work/scratch/h25-npm && npm install sdf-parser@9.0.0)
#   NODE_PATH=/work/scratch/h25-npm/node_modules bench/sdf/check_peers.sh
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
here="$root/bench/sdf"
bin="$root/build/bin/morvadel"
work="$(mktemp -d /tmp/morvadel_sdf_peers.XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/config" "$work/out"

convert() {  # convert OUTFOLDER OPTIONS... INPUT
  local out="$1"; shift
  XDG_CONFIG_HOME="$work/config" "$bin" -OUTSDF "$@" "$work/run.LOG" "$work/out/$out/" </dev/null >/dev/null 2>&1
}
for msp in "$root"/tests/data/msp/*.msp; do
  convert msp "$msp"
  convert msp_synonyms -IncludeSynonyms:Yes "$msp"
done
gzip -dc "$root/tests/data/sdf/mcule.sdf.gz" > "$work/mcule.sdf"
for sdf in "$root/tests/data/sdf/test2.sdf" "$work/mcule.sdf"; do
  convert copy -AllowNoPeaks -CopySdf2Sdf "$sdf"
  convert nopeaks -AllowNoPeaks "$sdf"
done
# Two records take their structure from the auxiliary SDFile, one has none.
printf 'Name: Ethanol\nLinkId: K1\nNum Peaks: 2\n31 999; 46 300\n\nName: Unlinked\nLinkId: K9\nNum Peaks: 1\n40 999\n' \
  > "$work/linked.msp"
{ gzip -dc "$root/tests/data/sdf/mcule.sdf.gz" | awk '/^\$\$\$\$/ { print "> <KEY>\nK" ++n "\n"; print; if (n == 2) exit; next } { print }'; } \
  > "$work/structs.sdf"
convert linked -MSKEY=LinkId -SDFKEY=KEY "-StructSource=$work/structs.sdf" "$work/linked.msp"
# The JCAMP-DX fixtures, and two blocks linked the same way by their label.
for dx in "$root"/tests/data/jcamp/*.DX "$root"/tests/data/jcamp/*.jdx; do convert jcamp "$dx"; done
printf '##TITLE= Ethanol\n##JCAMP-DX= 5.00\n##DATA TYPE= MASS SPECTRUM\n##LinkId= K1\n##NPOINTS= 2\n##PEAK TABLE= (XY..XY)\n31, 999\n46, 300\n##END=\n##TITLE= Unlinked\n##JCAMP-DX= 5.00\n##DATA TYPE= MASS SPECTRUM\n##LinkId= K9\n##NPOINTS= 1\n##PEAK TABLE= (XY..XY)\n40, 999\n##END=\n' \
  > "$work/linked_blocks.jdx"
convert linked -MSKEY=LinkId -SDFKEY=KEY "-StructSource=$work/structs.sdf" "$work/linked_blocks.jdx"

files=0 differ=0
printf '%-62s %8s %12s %8s  %s\n' "SDFile written" records sdf-parser obabel "item names"
for f in "$work"/out/*/*.SDF; do
  name="${f#"$work/out/"}"
  awk -f "$here/items.awk" "$f" > "$work/ours"
  node "$here/check_peers.mjs" "$f" > "$work/sdfparser" 2>"$work/sdfparser.err"
  obabel -isdf "$f" -osdf 2>"$work/obabel.err" | awk -f "$here/items.awk" > "$work/obabel"
  ours=$(wc -l < "$work/ours") sp=$(wc -l < "$work/sdfparser") ob=$(wc -l < "$work/obabel")
  verdict="same"
  cmp -s "$work/ours" "$work/sdfparser" || verdict="sdf-parser differs"
  if ! cmp -s "$work/ours" "$work/obabel"; then
    lost=$(paste -d'\n' "$work/ours" "$work/obabel" | awk 'NR % 2 { a = $0; next } a != $0' | wc -l)
    verdict="$verdict; obabel differs in $lost record(s)"
  fi
  [ "$verdict" = same ] || differ=$((differ + 1))
  files=$((files + 1))
  printf '%-62s %8s %12s %8s  %s\n' "$name" "$ours" "$sp" "$ob" "$verdict"
done
echo "$files SDFiles written; $differ read differently by a peer"
[ "$differ" = 0 ]
