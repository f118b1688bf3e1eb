#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages "${PACKAGES_BUILD[@]}" "${PACKAGES_TEST[@]}"
build dev
cd "$ROOT"
# Whatever a crashed server test leaves (a cluster, a network namespace) goes, however the run ends.
trap 'bash "$ROOT/tests/common/pgserver-sweep.sh"' EXIT
QT_QPA_PLATFORM=offscreen ctest --preset dev -j "$(nproc)"
