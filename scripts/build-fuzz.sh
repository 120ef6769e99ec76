#!/usr/bin/env bash
# Builds the libFuzzer entry points of fuzz/ with clang (their libraries only)
# in build-fuzz/ (or $QV_FUZZ_BUILD_DIR), with ccache like the main build, so
# an entry point that stops compiling is noticed. Extra arguments go to
# cmake --build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
if [ ! -f "$build/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF \
    -DQV_ONLY="platform;foundation;resources;settings;model;j2kLib;objects;import;graphics;annotations"
fi
targets=(fuzz_dicom_file fuzz_dicom_reading fuzz_dicom_reference fuzz_dicomdir fuzz_zip fuzz_j2k fuzz_settings_xml fuzz_dicom_json
  fuzz_annotation_json)
cmake --build "$build" -j "${QV_JOBS:-$(nproc)}" --target "${targets[@]}" "$@"
