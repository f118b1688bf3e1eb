#!/usr/bin/env bash
# Runs every benchmark of the game and prints their figures, each as a ratio
# measured side by side in the same run. Usage: bench/report.sh [BUILD_DIR]
# (default build/dev; build it first with scripts/test.sh or cmake --preset dev).
set -euo pipefail
build=${1:-$(dirname "$0")/../build/dev}
export QT_QPA_PLATFORM=offscreen
for b in race_bench db_bench stats_bench startup_bench players_bench; do
    [ -x "$build/bench/$b" ] || { echo "missing $build/bench/$b: build the project first" >&2; exit 1; }
done
echo "== one tick, the full painting, and a whole race in the window"
"$build/bench/race_bench" 2>/dev/null
echo "== Edit-Post of Cash against a raw SQLite UPDATE"
"$build/bench/db_bench" 2>/dev/null
echo "== the statistics window with 10,000 races against an empty history"
"$build/bench/stats_bench" 2>/dev/null
echo "== start-up and memory against a minimal Qt Widgets program"
"$build/bench/startup_bench" 2>/dev/null
echo "== start-up and the player dialogs at 100, 10,000 and 100,000 players"
"$build/bench/players_bench" 2>/dev/null
