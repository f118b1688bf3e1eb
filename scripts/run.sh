#!/usr/bin/env bash
# Builds the game and starts it in the player's data folder.
set -euo pipefail
source "$(dirname "$0")/common.sh"
require_display
ensure_packages "${PACKAGES_BUILD[@]}"
build release stavkomir
prepare_data_dir
cd "$DATA_DIR"
exec "$ROOT/build/release/stavkomir" "$@"
