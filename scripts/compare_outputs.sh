#!/usr/bin/env bash
# Compares two builds of morvadel output for output: both convert the same
# inputs under the same switches, and every file they write (MSP, SDFile,
# JCAMP-DX and MOL files, every file of a library folder, the stored
# settings), every run log, stdout, stderr and exit status must be the same
# byte for byte. Only the date and time of a run are masked; each run is made
# in the same folder for both builds, so paths need no masking.
#
#   scripts/compare_outputs.sh OLD_BIN_DIR NEW_BIN_DIR
#
# The inputs: every MSP, text, SDFile and JCAMP-DX file of tests/data (the
# gzipped SDFile unpacked), generated peptide MSP files and a generated
# HP/Agilent library folder with a structure library (the generators of
# bench/, compiled from this tree), SDFiles written from MSP fixtures, and
# user libraries made from all of these. Each is converted into a library,
# MSP, SDFile and JCAMP-DX (and MSP with MOL files where there are
# structures) under the switch sets the tests use. Every run has its own
# fresh XDG_CONFIG_HOME.
#
# Prints the differing files (with the first lines of a text difference) and
# exits 1 on any difference, 0 when all outputs are the same, 2 on a usage
# error. Environment: COMPARE_JOBS (parallel runs, default 4), COMPARE_ONLY
# (an extended regular expression: only the cases whose name matches, with
# the cases their inputs come from), COMPARE_KEEP=1 (keep the work folder;
# it is always kept when something differs).
set -euo pipefail

if [ $# -ne 2 ] || [ ! -x "$1/morvadel" ] || [ ! -x "$2/morvadel" ]; then
  echo "usage: $0 OLD_BIN_DIR NEW_BIN_DIR   (each holding a built morvadel)" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
data="$root/tests/data"
old_bin="$(cd "$1" && pwd)/morvadel"
new_bin="$(cd "$2" && pwd)/morvadel"
jobs="${COMPARE_JOBS:-4}"
only="${COMPARE_ONLY:-}"
# Library runs sync their files: on a memory file system that costs nothing.
tmp="${COMPARE_TMP:-/tmp}"
[ -z "${COMPARE_TMP:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && tmp=/dev/shm
work="$(mktemp -d "$tmp/morvadel_compare.XXXXXX")"
keep="${COMPARE_KEEP:-0}"
cleanup() { [ "$keep" = 1 ] || rm -rf "$work"; }
trap cleanup EXIT
export work old_bin new_bin

# ---- generated inputs --------------------------------------------------------
mkdir -p "$work/in" "$work/gen"
echo "Generating inputs in $work/in" >&2
c++ -std=c++20 -O1 -I"$root" -o "$work/gen/gen_hp_library" "$root/bench/hp/gen_hp_library.cpp" \
  "$root/tests/formats/hp_library_writer.cpp"
c++ -std=c++20 -O1 -I"$root" -o "$work/gen/gen_peptide_msp" "$root/bench/peptide/gen_peptide_msp.cpp"
"$work/gen/gen_hp_library" "$work/in/HP60.L" 60 structures
"$work/gen/gen_peptide_msp" 40 "$work/in/peptides.msp"
"$work/gen/gen_peptide_msp" --peplib 40 "$work/in/peplib.msp"
gzip -dc "$data/sdf/mcule.sdf.gz" > "$work/in/mcule.sdf"

# ---- the cases ----------------------------------------------------------------
# One line per run: NAME <tab> SWITCHES <tab> INPUTS. An input "@CASE:GLOB" is
# the output of an earlier case (of the same build) that GLOB names inside
# its output folder, copied into the run's folder first. Stage 2 runs after
# stage 1 has finished.
: > "$work/stage1"
: > "$work/stage2"
add() {  # add STAGE NAME SWITCHES INPUTS
  printf '%s\t%s\t%s\n' "$2" "$3" "$4" >> "$work/stage$1"
}

declare -A sets=(
  [std]=""
  [log]="-LOG9"
  [msms]="-MsmsOnly:Y -Msms2008-Compat:N -LOG9"
  [pp3]="-PP3 -LOG9"
  [minset]="-MINSET -LOG9"
  [keepids]="-KeepIDs:Yes -LOG9"
  [status]="-Status:Y -LOG9"
  [subset]="-UseSubset -Subset=id,All,2-4 -LOG9"
  [exact]="-ExactMZ -L -AccuratePeakMZ -PeakMzDecPlaces=keep -PrecurMzDecPlaces=4 -LOG9"
  [ppb5]="-PPB5 -Tab4QC:Y -MsmsIncNames -LOG9"
  [misc]="-MwFromFormula:N -IncludeSynonyms:N -Z:N -AllowNoPeaks -StdRounding -COM2TAG -NoRiData -MakeInChIKeys:No -LOG9"
  [structA]="-CopySdf2Sdf -SdfRemAliases -KeepIDs:No -LOG9"
  [structB]="-ToV2000:Yes -SdfSetKnownValences -BL=1.5 -CompoundHash:Y -LOG9"
  [structC]="-SdfClearAllValences -KeepStruct -Glycopep -ShortRiLabel -MlcSdf -Norm9999 -LOG9"
  [hpabund]="-KeepAbund -OldRI -Rounding=1.0005,0.3 -LOG9"
)
declare -A outputs=(
  [lib]=""
  [msp]="-OUTMSP"
  [sdf]="-OUTSDF"
  [jdx]="-OUTJCAMP"
  [mol]="-OUTMSP_and_MOL_linked_by_ID"
)
# add_matrix STAGE PREFIX "SETS" "OUTPUTS" INPUT [EXTRA]
add_matrix() {
  local stage="$1" prefix="$2" set_names="$3" output_names="$4" input="$5" extra="${6:-}" s o
  for s in $set_names; do
    for o in $output_names; do
      add "$stage" "$prefix-$o-$s" "${outputs[$o]} ${sets[$s]}${sets[$s]:+ }$extra" "$input"
    done
  done
}
stem() { local b; b="$(basename "$1")"; echo "${b%.*}"; }

text_sets="std log msms pp3 minset keepids status subset exact ppb5 misc"
text_inputs=("$data"/msp/*.msp "$data"/text/*.msp "$data"/encoding/*.msp "$data"/checks/*.msp "$work/in/peptides.msp")
for f in "${text_inputs[@]}"; do
  add_matrix 1 "txt-$(stem "$f")" "$text_sets" "lib msp sdf jdx" "$f"
done
add 1 "peplib-lib-log" "-msp2peplib -LOG9" "$work/in/peplib.msp"
add 1 "peplib-lib-ppb5" "-msp2peplib -PPB5 -LOG9" "$work/in/peplib.msp"
# Several inputs into one output.
three="$data/msp/golm.msp $data/msp/massbank_five_spectra.msp $data/msp/msdial_pos.msp"
for s in std log msms; do
  add 1 "merge-lib-$s" "=merged ${sets[$s]}" "$three"
  add 1 "merge-msp-$s" "-OUTMSP =merged ${sets[$s]}" "$three"
done

sdf_sets="std log msms keepids status subset misc structA structB structC"
sdf_inputs=("$data/sdf/test2.sdf" "$data/sdf/alias_isotope.sdf" "$data/sdf/aromatic_rings.sdf"
  "$data/sdf/aromatic_rings.kekule.sdf" "$work/in/mcule.sdf")
for f in "${sdf_inputs[@]}"; do
  add_matrix 1 "sdf-$(stem "$f")" "$sdf_sets" "lib msp sdf jdx mol" "$f" "-AllowNoPeaks"
done
# SDFiles with spectra, written by the same build from MSP fixtures.
for name in massbank_five_spectra msdial_pos test_spectra_collection minimona; do
  add_matrix 2 "sdfmsp-$name" "log msms keepids structA structB" "lib msp sdf jdx" \
    "@txt-$name-sdf-log:*.SDF"
done

jcamp_sets="std log msms keepids status subset misc exact"
for f in "$data"/jcamp/*.jdx "$data"/jcamp/*.DX; do
  add_matrix 1 "jdx-$(stem "$f")" "$jcamp_sets" "lib msp sdf jdx" "$f"
done

add_matrix 1 "hp-HP60" "std log msms keepids status subset misc structB hpabund" "lib msp sdf jdx mol" \
  "$work/in/HP60.L"

# User libraries made by the same build, converted again.
lib_sets="log msms keepids status misc minset"
for f in "${text_inputs[@]}"; do
  add_matrix 2 "ulib-$(stem "$f")" "$lib_sets" "lib msp sdf jdx" "@txt-$(stem "$f")-lib-log:*"
done
for f in "$data/msp/minimona.msp" "$data/msp/small-export-LipidBlast.msp" "$data/msp/MSDIAL-TandemMassSpectralAtlas-VS68-Neg-Test.msp"; do
  for s in msms pp3 exact ppb5; do
    add_matrix 2 "ulib$s-$(stem "$f")" "log msms" "lib msp" "@txt-$(stem "$f")-lib-$s:*"
  done
done
for f in "$data/sdf/alias_isotope.sdf" "$data/sdf/aromatic_rings.sdf" "$work/in/mcule.sdf"; do
  add_matrix 2 "ulibsdf-$(stem "$f")" "log structB" "lib msp sdf mol" "@sdf-$(stem "$f")-lib-log:*"
done
add_matrix 2 "ulibhp-HP60" "log keepids" "lib msp sdf mol" "@hp-HP60-lib-log:*"
add_matrix 2 "ulibjdx-ISAS_MS2" "log msms" "lib msp jdx" "@jdx-ISAS_MS2-lib-log:*"
add_matrix 2 "ulibpep-peplib" "log" "lib msp" "@peplib-lib-log:*"
add_matrix 2 "ulibmerge" "log" "lib msp" "@merge-lib-log:*"

if [ -n "$only" ]; then
  # The chosen cases and the stage-1 cases their inputs come from.
  awk -F '\t' -v re="$only" '$1 ~ re' "$work/stage2" > "$work/stage2.only"
  needed="$(grep -o '@[^:]*' "$work/stage2.only" | tr -d @ | sort -u | tr '\n' ' ' || true)"
  awk -F '\t' -v re="$only" -v needed="$needed" '
    BEGIN { n = split(needed, list, " "); for (i = 1; i <= n; i++) want[list[i]] = 1 }
    $1 ~ re || ($1 in want)' "$work/stage1" > "$work/stage1.only"
  mv "$work/stage1.only" "$work/stage1"
  mv "$work/stage2.only" "$work/stage2"
fi

# ---- running ----------------------------------------------------------------
# run_side SIDE NAME SWITCHES INPUTS: one run of one build in the case's
# folder (the same path for both builds), then its folder moved to SIDE/.
run_side() {
  local side="$1" name="$2" switches="$3" inputs="$4" bin d i src resolved=()
  [ "$side" = old ] && bin="$old_bin" || bin="$new_bin"
  d="$work/run/$name"
  rm -rf "$d"
  mkdir -p "$d/cfg" "$d/in"
  for i in $inputs; do
    if [ "${i:0:1}" = @ ]; then
      local from="${i%%:*}"
      src="$(compgen -G "$work/$side/${from#@}/out/${i#*:}" | head -1 || true)"
      src="${src:-$work/$side/${from#@}/out/missing}"
      cp -a "$src" "$d/in/" 2>/dev/null || true
      resolved+=("$d/in/$(basename "$src")")
    else
      resolved+=("$i")
    fi
  done
  local args=()
  read -ra args <<< "$switches"
  (cd "$d" && XDG_CONFIG_HOME="$d/cfg" timeout 600 "$bin" "${args[@]}" "$d/run.LOG" "$d/out/" "${resolved[@]}" \
      > "$d/stdout" 2> "$d/stderr" < /dev/null; echo $? > "$d/status") || true
  # The date and time of the run in the logs, stdout and stderr ("12/13/26
  # at 13:27:44") and in edit logs ("2026-12-13-13:27:44").
  find "$d" -type f \( -name '*.LOG' -o -name '*.txt' -o -name stdout -o -name stderr \) -exec \
    sed -i -E -e 's#[0-9]{2}/[0-9]{2}/[0-9]{2} at [0-9]{2}:[0-9]{2}:[0-9]{2}#<DATE>#g' \
    -e 's#[0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}:[0-9]{2}:[0-9]{2}#<DATE>#g' {} +
  mkdir -p "$work/$side"
  rm -rf "${work:?}/$side/$name"
  mv "$d" "$work/$side/$name"
}
run_case() {
  local line="$1" name switches inputs
  IFS=$'\t' read -r name switches inputs <<< "$line"
  run_side old "$name" "$switches" "$inputs"
  run_side new "$name" "$switches" "$inputs"
  # Compared at once; a case that is the same on both sides is dropped
  # unless a later case reads its output.
  echo "$name $(find "$work/old/$name" -type f | wc -l)" >> "$work/done"
  if ! diff -rq "$work/old/$name" "$work/new/$name" >> "$work/differences" 2>&1; then
    return 0
  fi
  grep -qxF "$name" "$work/sources" || rm -rf "${work:?}/old/$name" "${work:?}/new/$name"
}
export -f run_side run_case

grep -o '@[^:]*' "$work/stage2" | tr -d @ | sort -u > "$work/sources" || true
: > "$work/differences"
: > "$work/done"
for stage in 1 2; do
  echo "Stage $stage: $(wc -l < "$work/stage$stage") cases, both builds" >&2
  tr '\n' '\0' < "$work/stage$stage" | xargs -0 -r -P "$jobs" -n 1 bash -c 'run_case "$1"' _
done

# ---- comparing --------------------------------------------------------------
differences="$work/differences"
files="$(awk '{ n += $2 } END { print n + 0 }' "$work/done")"
cases="$(wc -l < "$work/done")"
if [ ! -s "$differences" ]; then
  echo "Same outputs: $files files of $cases cases." >&2
  exit 0
fi
keep=1
echo "DIFFERENT outputs: $(wc -l < "$differences") of $files files of $cases cases differ; work folder kept: $work" >&2
while IFS= read -r line; do
  echo "$line"
  if [[ "$line" =~ ^Files\ (.*)\ and\ (.*)\ differ$ ]]; then
    a="${BASH_REMATCH[1]}" b="${BASH_REMATCH[2]}"
    if grep -Iq . "$a" && grep -Iq . "$b"; then
      diff "$a" "$b" | head -8 | sed 's/^/    /'
    else
      cmp "$a" "$b" | head -1 | sed 's/^/    /'
    fi
  fi
done < "$differences" | head -400
exit 1
