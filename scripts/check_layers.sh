#!/usr/bin/env bash
# Refuses an include that goes up the layers.
#
# Each source folder has a rank (LAYERS, lowest first; the same order is
# written down in docs/architecture.md). A file may include headers of its
# own folder and of lower folders, never of a higher one: calls upward go
# through the hook pointers that start-up installs. tests/<folder> follows the
# rank of <folder>; the shared helpers in tests/ itself sit with core; only
# tests include tests/ headers. Prints one line per offending include and
# exits 1 when there is any.
set -euo pipefail
cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}"

LAYERS="platform platform/store core chem formats peptide userlib structures engine ui app"

folders=()
for f in $LAYERS tests; do
  top=${f%%/*}
  [ -d "$top" ] && folders+=("$top")
done
# Each folder once (platform and platform/store share their top).
mapfile -t folders < <(printf '%s\n' "${folders[@]}" | sort -u)

grep -rnE --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
    '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"]+"' "${folders[@]}" |
  awk -v layers="$LAYERS" '
    BEGIN { n = split(layers, L, " "); for (i = 1; i <= n; i++) rank[L[i]] = i }
    # The layer folder of a path: its longest leading folder that is a layer.
    function layer_of(p,    parts, k, j, f) {
      k = split(p, parts, "/")
      for (j = k - 1; j >= 1; j--) {
        f = parts[1]; for (i = 2; i <= j; i++) f = f "/" parts[i]
        if (f in rank) return f
      }
      return ""
    }
    {
      file = $0; sub(/:.*/, "", file)
      rest = substr($0, length(file) + 2); line = rest; sub(/:.*/, "", line)
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*/, "", target)
      tests = (file ~ /^tests\//)
      own = layer_of(tests ? substr(file, 7) : file)
      if (own == "") { if (!tests) next; own = "core" }
      if (target ~ /^tests\//) {
        if (!tests) { print file ":" line ": includes the tests\x27 " target; bad++ }
        next
      }
      tl = layer_of(target)
      if (tl != "" && rank[tl] > rank[own]) {
        print file ":" line ": " own "/ includes " target " of the higher layer " tl "/"; bad++
      }
    }
    END {
      if (bad) { print bad " include(s) go up the layers (see docs/architecture.md)"; exit 1 }
    }'
