#!/usr/bin/env bash
# Sets up, builds, checks the layout and runs every test (the "dev" preset),
# with clang-tidy over every folder and clazy over the Qt code alongside; then the whole suite again under
# AddressSanitizer and UBSan, and each fuzz harness for a few seconds, from the
# one "asan" build; then the concurrency tests under ThreadSanitizer (the
# "tsan" preset), built while the "asan" build's runs wait. The last line says
# what ran, how many tests passed, failed and were skipped, and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/test-verdict.sh
start=$SECONDS
current=
# Background builds and checks still running when the script stops early.
background=()
on_exit() {
    local status=$?
    for pid in "${background[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    [ -z "${results:-}" ] || rm -rf "$results"
    verdict_line "$status" $((SECONDS - start)) "$current"
}
trap on_exit EXIT

./scripts/setup.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
results=$(mktemp -d)

# Each step says how long it took, so the time of the whole run stays in view.
step() {
    local began=$SECONDS status=0
    current="$*"
    "$@" || status=$?
    echo "test.sh: $* took $((SECONDS - began)) s ($((SECONDS - start)) s in all)" >&2
    [ $status -ne 0 ] || current=
    return $status
}
# A ctest run of one preset, counted for the verdict also when tests fail.
run_tests() {
    local preset=$1 status=0
    shift
    rm -f "$results/$preset.xml"
    step ctest --preset "$preset" --output-junit "$results/$preset.xml" "$@" || status=$?
    verdict_count "$preset" "$results/$preset.xml"
    return $status
}

step cmake --preset dev >/dev/null
step cmake --build --preset dev -j "$jobs"
# Layout follows .clang-format; the check lists each file that would change.
step ./scripts/format.sh --check
verdict_note "layout check"
# clang-tidy and clazy read the sources while the tests, which mostly wait on
# timers and the simulated relay, leave the processors half idle.
nice -n 10 sh -c './scripts/tidy.sh build && ./scripts/clazy.sh build' > build/tidy.log 2>&1 &
tidy=$!
background=("$tidy")
run_tests dev -j "$jobs"
tidy_status=0
step wait $tidy || tidy_status=$?
background=()
cat build/tidy.log
current="clang-tidy, clazy"
[ $tidy_status -eq 0 ]
current=
verdict_note "clang-tidy, clazy"

step cmake --preset asan >/dev/null
step cmake --build --preset asan -j "$jobs"
# The ThreadSanitizer build compiles meanwhile, behind the suite under
# AddressSanitizer and the fuzzing, which leave processors idle while they
# wait on timers and the simulated relay.
step cmake --preset tsan >/dev/null
nice -n 10 cmake --build --preset tsan -j "$jobs" > build-tsan/build.log 2>&1 &
tsan_build=$!
background=("$tsan_build")
run_tests asan -j "$jobs"
ORNI_JOBS=$jobs step ./scripts/fuzz.sh build-asan 10
verdict_note "fuzzing"
tsan_status=0
step wait $tsan_build || tsan_status=$?
background=()
if [ $tsan_status -ne 0 ]; then
    cat build-tsan/build.log
    current="the tsan build"
    exit $tsan_status
fi
run_tests tsan -j "$jobs"
