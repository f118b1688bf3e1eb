#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (clang, address and undefined
# sanitizers) and runs each for FUZZ_SECONDS (30) on a copy of its seed
# corpus, so the corpus in the repository stays as it is. Any crash, leak,
# timeout, out-of-memory or broken property fails the run; the input that
# caused it is kept in <build>/artifacts/<target>/ and belongs in a test.
# FUZZ_BUILD_DIR overrides the preset's build folder.
set -euo pipefail
source "$(dirname "$0")/common.sh"
ensure_packages "${PACKAGES_BUILD[@]}" clang libclang-rt-14-dev

BUILD_DIR=${FUZZ_BUILD_DIR:-$ROOT/build/fuzz}
SECONDS_EACH=${FUZZ_SECONDS:-30}
TARGETS=(fuzz_stake fuzz_money fuzz_fields fuzz_password)

cmake --preset fuzz -S "$ROOT" -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target fuzzers

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$BUILD_DIR/artifacts
rm -rf "$artifacts"

run_target() {
    local t=$1
    mkdir -p "$work/$t" "$artifacts/$t"
    cp -R "$ROOT/fuzz/corpus/$t/." "$work/$t/"
    # -timeout: one input must not run for seconds; each takes milliseconds.
    TMPDIR=$work UBSAN_OPTIONS=print_stacktrace=1 \
        "$BUILD_DIR/fuzz/$t" -max_total_time="$SECONDS_EACH" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$artifacts/$t/" "$work/$t" >"$work/$t.log" 2>&1
}

# One target per core when there are enough cores, else one after another.
declare -A rc
if [ "$(nproc)" -ge ${#TARGETS[@]} ]; then
    declare -A pid
    for t in "${TARGETS[@]}"; do
        run_target "$t" &
        pid[$t]=$!
    done
    for t in "${TARGETS[@]}"; do
        rc[$t]=0
        wait "${pid[$t]}" || rc[$t]=$?
    done
else
    for t in "${TARGETS[@]}"; do
        rc[$t]=0
        run_target "$t" || rc[$t]=$?
    done
fi

status=0
for t in "${TARGETS[@]}"; do
    runs=$(awk '/stat::number_of_executed_units/ {print $2}' "$work/$t.log")
    if [ "${rc[$t]}" -eq 0 ]; then
        echo "$t: ok, ${runs:-?} inputs in ${SECONDS_EACH} s"
    else
        status=1
        echo "$t: FAILED (exit ${rc[$t]}); kept: $(ls "$artifacts/$t")"
        tail -n 80 "$work/$t.log"
    fi
done
exit $status
