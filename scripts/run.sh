#!/usr/bin/env bash
# Installs what is missing, builds, and runs morvadel with the given arguments.
# With no arguments it converts the sample shipped in samples/ and says where
# the output went.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing_packages
build_tree "$MORVADEL_ROOT/build" -DCMAKE_BUILD_TYPE=Release
bin="$MORVADEL_ROOT/build/bin/morvadel"
if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi
out="$MORVADEL_ROOT/build/sample-output"
mkdir -p "$out"
echo "Converting samples/sample.msp into $out/ (log: $out/morvadel.LOG)" >&2
set +e
"$bin" -OUTMSP "$out/morvadel.LOG" "$out/" "$MORVADEL_ROOT/samples/sample.msp"
status=$?
set -e
echo "Output folder: $out/ (exit status $status)" >&2
exit $status
