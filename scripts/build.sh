#!/usr/bin/env bash
# Configures and builds into a folder:
#   scripts/build.sh [build-dir] [extra cmake arguments...] [--target <target>...]
# builds everything, or only the targets named after --target. With LURVIK_BUILD_DRY_RUN=1 it
# configures and prints the commands the build would run instead of running them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build}
shift || true
cmake_args=()
targets=()
while (($# > 0)); do
  if [[ $1 == --target ]]; then
    shift
    targets=("$@")
    break
  fi
  cmake_args+=("$1")
  shift
done
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${cmake_args[@]}" >/dev/null
if [[ ${LURVIK_BUILD_DRY_RUN:-0} == 1 ]]; then
  ninja -C "$dir" -t commands "${targets[@]:-all}"
  exit 0
fi
cmake --build "$dir" --parallel ${targets[@]+--target "${targets[@]}"}
