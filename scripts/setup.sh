# Shared set-up for run.sh and test.sh: installs the Debian packages that are
# missing (apt-get update first, only when something is missing) and builds.
# Sourced, not run.

MORVADEL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
MORVADEL_PACKAGES=(g++ cmake ninja-build zlib1g-dev libinchi-dev libgtest-dev pkg-config qt6-base-dev xvfb)

install_missing_packages() {
  local missing=() p
  for p in "${MORVADEL_PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}" >&2
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq >&2 &&
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >&2
}

# build_tree DIR [cmake options...]: configure once, then build.
build_tree() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$MORVADEL_ROOT" -B "$dir" -G Ninja "$@" >&2 || return 1
  fi
  cmake --build "$dir" -j "$(nproc)" >&2
}
