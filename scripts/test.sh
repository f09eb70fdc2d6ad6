#!/usr/bin/env bash
# Installs what is missing, checks that no include goes up the layers, builds
# the program and the tests twice (a normal build in build/ and an
# AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/), and
# runs every test in both. Exits non-zero on any failure.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
install_missing_packages
jobs="$(nproc)"

# Layers: no file includes a header of a higher layer.
bash "$MORVADEL_ROOT/scripts/check_layers.sh" "$MORVADEL_ROOT"

build_tree "$MORVADEL_ROOT/build" -DCMAKE_BUILD_TYPE=Release -DMORVADEL_WERROR=ON
(cd "$MORVADEL_ROOT/build" && ctest --output-on-failure -j "$jobs")

build_tree "$MORVADEL_ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DMORVADEL_SANITIZE=ON -DMORVADEL_WERROR=ON
(cd "$MORVADEL_ROOT/build-asan" &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --output-on-failure -j "$jobs")
