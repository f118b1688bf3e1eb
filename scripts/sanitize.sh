#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer (the
# asan preset) and runs every test under them; any report fails the run.
# Qt may leak at exit, so leaks are looked for in a second run of only the
# test programs without a window (ctest label "nogui"). Then ThreadSanitizer
# (the tsan preset) on the test programs that run connections on other
# threads, or wake a waiting thread with a timer's signal (ctest label
# "threads"), built alone.
# SANITIZE_BUILD_DIR and SANITIZE_TSAN_BUILD_DIR override the presets' build folders.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages "${PACKAGES_BUILD[@]}" "${PACKAGES_TEST[@]}" "${PACKAGES_TSAN[@]}"

BUILD_DIR=${SANITIZE_BUILD_DIR:-$ROOT/build/asan}
cmake --preset asan -S "$ROOT" -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS"

# Reports also land in files, so one from a helper process whose exit status
# a test does not look at still fails the run.
reports=$(mktemp -d)
trap 'rm -rf "$reports"' EXIT

# run_ctest NAME DETECT_LEAKS [CTEST ARGS...]
run_ctest() {
    local name=$1 leaks=$2; shift 2
    echo "== $name"
    ASAN_OPTIONS="detect_leaks=$leaks:abort_on_error=1:log_path=$reports/$name.asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/$name.ubsan" \
    QT_QPA_PLATFORM=offscreen \
        ctest --test-dir "$BUILD_DIR" --output-on-failure --no-tests=error -j "$JOBS" "$@"
}

status=0
run_ctest all-tests 0 || status=1
run_ctest leaks-nogui 1 -L '^nogui$' || status=1

# The window tests stay out: Qt paints on pooled threads of its own, through
# locks the sanitizer cannot see in a Qt not built for it, so each of them
# reports Qt's own work.
TSAN_BUILD_DIR=${SANITIZE_TSAN_BUILD_DIR:-$ROOT/build/tsan}
cmake --preset tsan -S "$ROOT" -B "$TSAN_BUILD_DIR" >/dev/null
# Only the programs of the tests labelled "threads" (a test is named after its
# program); pgserver_sweep, the cleanup ctest adds to them, is a script.
mapfile -t threaded < <(ctest --test-dir "$TSAN_BUILD_DIR" -N -L '^threads$' |
    sed -n 's/^ *Test *#[0-9]*: //p' | grep -vx pgserver_sweep)
[ ${#threaded[@]} -gt 0 ] || { echo "no test is labelled threads" >&2; exit 1; }
cmake --build "$TSAN_BUILD_DIR" -j "$JOBS" "${threaded[@]/#/--target=}"
echo "== threads"
# die_after_fork=0: the tests fork helpers (servers, copies of the game) while threads run.
TSAN_OPTIONS="halt_on_error=0:die_after_fork=0:suppressions=$ROOT/scripts/tsan.supp:log_path=$reports/threads.tsan" \
QT_QPA_PLATFORM=offscreen \
    ctest --test-dir "$TSAN_BUILD_DIR" --output-on-failure --no-tests=error -j "$JOBS" -L '^threads$' || status=1

shopt -s nullglob
found=("$reports"/*)
if [ ${#found[@]} -gt 0 ]; then
    status=1
    for f in "${found[@]}"; do
        echo "---- sanitizer report: $(basename "$f")"
        cat "$f"
    done
fi
[ $status -eq 0 ] && echo "sanitize: no reports"
exit $status
