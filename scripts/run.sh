#!/usr/bin/env bash
# Installs what is missing, builds, and runs morvadel with the given arguments.
# With no arguments it converts the sample shipped in samples/ and says where
# the output went (scripts/run_sample.sh; the user's stored settings are left
# alone).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing_packages
build_tree "$MORVADEL_ROOT/build" -DCMAKE_BUILD_TYPE=Release
bin="$MORVADEL_ROOT/build/bin/morvadel"
if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi
exec bash "$MORVADEL_ROOT/scripts/run_sample.sh" "$bin" "$MORVADEL_ROOT/build/sample-output" \
  "$MORVADEL_ROOT/samples/sample.msp"
