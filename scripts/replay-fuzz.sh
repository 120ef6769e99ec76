#!/usr/bin/env bash
# Runs every libFuzzer entry point built by scripts/build-fuzz.sh once over its
# seeds (fuzz/corpus/<name>, and pydicom's test files for dicom_file and its
# DICOMDIRs for dicomdir), under the sanitizers it was built with. No fuzzing:
# each seed is executed once, so this takes seconds per entry point. Fails,
# naming the entry point and the seed, when one stops (a crash, a sanitizer
# report, a time-out or a leak). The reference entry point (the bare toolkit)
# is not replayed: it is a yardstick of speed and is not expected to survive
# the hostile seeds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QV_FUZZ_BUILD_DIR:-$root/build-fuzz}"
pydicom="${QV_PYDICOM_TEST_FILES:-/usr/lib/python3/dist-packages/pydicom/data/test_files}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

seeds_of() {
  local name="$1"
  find "$root/fuzz/corpus/$name" -type f 2>/dev/null
  case "$name" in
    dicom_file | dicom_reading) [ -d "$pydicom" ] && find "$pydicom" -maxdepth 1 -name '*.dcm' -type f ;;
    dicomdir) [ -d "$pydicom" ] && find "$pydicom/dicomdirtests" -name DICOMDIR -type f ;;
  esac
  return 0
}

failed=()
for name in dicom_file dicom_reading dicomdir zip j2k settings_xml dicom_json annotation_json; do
  target="$build/fuzz/fuzz_$name"
  if [ ! -x "$target" ]; then
    echo "replay-fuzz: $target is missing (build it with scripts/build-fuzz.sh)" >&2
    failed+=("$name (not built)")
    continue
  fi
  mapfile -t seeds < <(seeds_of "$name" | sort)
  if [ "${#seeds[@]}" -eq 0 ]; then
    echo "replay-fuzz: no seeds for $name" >&2
    failed+=("$name (no seeds)")
    continue
  fi
  start=$SECONDS
  # Given files rather than folders, libFuzzer runs each once and writes
  # nothing into the corpus. A seed that takes longer than the time-out is a
  # finding as well.
  if "$target" -timeout=60 -rss_limit_mb=2560 "${seeds[@]}" >"$logs/$name.log" 2>&1; then
    echo "replay-fuzz: $name: ${#seeds[@]} seeds in $((SECONDS - start)) s"
  else
    echo "replay-fuzz: $name STOPPED after $((SECONDS - start)) s; the last seeds it ran and its report:" >&2
    grep '^Running: ' "$logs/$name.log" | tail -n 3 >&2 || true
    grep -v '^Running: \|^Executed ' "$logs/$name.log" | tail -n 60 >&2
    failed+=("$name")
  fi
done
if [ "${#failed[@]}" -gt 0 ]; then
  echo "replay-fuzz: stopped or missing: ${failed[*]}" >&2
  exit 1
fi
