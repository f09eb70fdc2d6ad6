#!/usr/bin/env bash
# Converts every MSP file of tests/data/msp into JCAMP-DX with morvadel, in
# four option sets (the defaults: version 5.00 with exact m/z; version 4.10;
# without the END labels; nominal peaks), reads each file written with the
# npm package jcampconverter and compares its names and peaks with the MSP records
# morvadel writes from the same input with the same options
# (check_peer_reads.mjs). Needs a Release build in build/ and jcampconverter:
#   mkdir -p /work/scratch/h28-npm && (cd /work/scratch/h28-npm && npm install jcampconverter@12.5.3)
#   NODE_PATH=/work/scratch/h28-npm/node_modules bench/jcamp/check_peer_reads.sh
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="$root/build/bin/morvadel"
work="$(mktemp -d /tmp/morvadel_jcamp_peer.XXXXXX)"
trap 'rm -rf "$work"' EXIT
failed=0
files=0
for options in "" "-Msms2008-Compat:N" "-OldRI" "-MsmsOnly:N -OldRI"; do
  echo "== options: ${options:-(defaults)}"
  for msp in "$root"/tests/data/msp/*.msp; do
    rm -rf "$work/j" "$work/m" "$work/config"
    mkdir -p "$work/j" "$work/m" "$work/config"
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME="$work/config" "$bin" -OUTJCAMP $options "$work/run.LOG" "$work/j/" "$msp" </dev/null >/dev/null
    # shellcheck disable=SC2086
    XDG_CONFIG_HOME="$work/config" "$bin" -OUTMSP $options "$work/run.LOG" "$work/m/" "$msp" </dev/null >/dev/null
    files=$((files + 1))
    node "$root/bench/jcamp/check_peer_reads.mjs" "$work/j/"*.HPJ "$work/m/"*.MSP | sed "s#$work/j/##" || failed=$((failed + 1))
  done
done
echo "$files files written and read by jcampconverter, $failed with different names or peaks"
[ "$failed" = 0 ]
