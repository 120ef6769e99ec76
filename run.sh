#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer with the given paths.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >&2
exec "${QV_BUILD_DIR:-$root/build}/app/quorvantis" "$@"
