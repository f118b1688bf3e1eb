#!/usr/bin/env bash
# Runs every benchmark of the game and prints their figures, each as a ratio
# measured side by side in the same run. Usage: bench/report.sh [BUILD_DIR]
# (default build/dev; build it first with scripts/test.sh or cmake --preset dev).
set -euo pipefail
failed=()
# A benchmark that misses its target says so and exits 1; the others still run.
run() {
    local b=$1
    shift
    "$@" "$build/bench/$b" 2>/dev/null || failed+=("$b")
}
build=${1:-$(dirname "$0")/../build/dev}
export QT_QPA_PLATFORM=offscreen
for b in race_bench db_bench stats_bench startup_bench players_bench pg_bench pg_startup_bench; do
    [ -x "$build/bench/$b" ] || { echo "missing $build/bench/$b: build the project first" >&2; exit 1; }
done
echo "== one tick, the full painting, a whole race in the window, and its frames during a password check (offscreen)"
run race_bench
# The same under X, on an Xvfb of its own: a display number it picks itself
# unless XVFB_DISPLAY (a number) names one.
if command -v Xvfb >/dev/null; then
    xlog=$(mktemp)
    if [ -n "${XVFB_DISPLAY:-}" ]; then
        Xvfb ":$XVFB_DISPLAY" -screen 0 1280x1024x24 -nolisten tcp 2>"$xlog" &
        xpid=$! display=$XVFB_DISPLAY
        for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
    else
        exec {fd}<> <(:)
        Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp 2>"$xlog" &
        xpid=$!
        read -r -t 10 display <&"$fd" || display=
        exec {fd}>&-
    fi
    if [ -n "$display" ] && kill -0 "$xpid" 2>/dev/null; then
        echo "== the same under X (Xvfb :$display)"
        run race_bench env QT_QPA_PLATFORM=xcb DISPLAY=":$display"
    else
        echo "== no run under X: Xvfb did not start ($(head -c 200 "$xlog"))"
    fi
    kill "$xpid" 2>/dev/null || true
    wait "$xpid" 2>/dev/null || true
    rm -f "$xlog"
else
    echo "== no run under X: Xvfb is not installed"
fi
echo "== Edit-Post of Cash against a raw SQLite UPDATE"
run db_bench
echo "== the statistics window with 10,000 races against an empty history"
run stats_bench
echo "== start-up and memory against a minimal Qt Widgets program"
run startup_bench
echo "== start-up, the player dialogs and the statistics window at 100 to 1,000,000 players"
run players_bench
echo "== Edit-Post of Cash on a PostgreSQL server against a raw libpq UPDATE"
run pg_bench
echo "== start-up on a PostgreSQL server (local socket) against table.db"
run pg_startup_bench
if [ ${#failed[@]} -gt 0 ]; then
    echo "== missed a target or failed: ${failed[*]}"
    exit 1
fi
