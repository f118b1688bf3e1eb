#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages "${PACKAGES_BUILD[@]}" "${PACKAGES_TEST[@]}"
build dev
cd "$ROOT"
QT_QPA_PLATFORM=offscreen ctest --preset dev -j "$(nproc)"
