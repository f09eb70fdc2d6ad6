#!/usr/bin/env bash
# run_sample.sh BIN OUTPUT_FOLDER SAMPLE: converts the sample into MSP text in
# the output folder and says where the output and the log went. The run keeps
# its settings in a private store inside the output folder, so the user's own
# stored settings are neither read nor changed by the demonstration.
set -euo pipefail
bin="$1" out="$2" sample="$3"
mkdir -p "$out/settings"
echo "Converting $sample into $out/ (log: $out/morvadel.LOG)" >&2
set +e
XDG_CONFIG_HOME="$out/settings" "$bin" -OUTMSP "$out/morvadel.LOG" "$out/" "$sample"
status=$?
set -e
echo "Output folder: $out/ (exit status $status)" >&2
exit $status
