#!/usr/bin/env bash
# Configures (once) and builds the project in build/ (or $QV_BUILD_DIR).
# QV_BUILD_BENCH=ON (or OFF) turns the benchmarks on (off) in a new or an
# existing configuration.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_BUILD_DIR:-$root/build}"
options=()
if [ -n "${QV_BUILD_BENCH:-}" ]; then
  options+=("-DQV_BUILD_BENCH=$QV_BUILD_BENCH")
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja "${options[@]}" "$@"
elif [ ${#options[@]} -gt 0 ]; then
  cmake "$build" "${options[@]}" >/dev/null
fi
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}"
