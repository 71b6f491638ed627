#!/usr/bin/env bash
# Sets up, builds, checks the layout and runs every test (the "dev" preset),
# with clang-tidy over the core alongside; then the whole suite again under
# AddressSanitizer and UBSan, and each fuzz harness for a few seconds, from the
# one "asan" build; then the concurrency tests under ThreadSanitizer (the
# "tsan" preset), built while the "asan" build's runs wait.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
jobs=$(nproc)
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

# Each step says how long it took, so the time of the whole run stays in view.
start=$SECONDS
step() {
    local began=$SECONDS status=0
    "$@" || status=$?
    echo "test.sh: $* took $((SECONDS - began)) s ($((SECONDS - start)) s in all)" >&2
    return $status
}

step cmake --preset dev >/dev/null
step cmake --build --preset dev -j "$jobs"
# Layout follows .clang-format; the check lists each file that would change.
step ./scripts/format.sh --check
# clang-tidy reads the core while the tests, which mostly wait on timers and
# the simulated relay, leave the processors half idle.
nice -n 10 ./scripts/tidy.sh build > build/tidy.log 2>&1 &
tidy=$!
trap 'kill $tidy 2>/dev/null || true' EXIT
step ctest --preset dev -j "$jobs"
tidy_status=0
step wait $tidy || tidy_status=$?
cat build/tidy.log
trap - EXIT
[ $tidy_status -eq 0 ]

step cmake --preset asan >/dev/null
step cmake --build --preset asan -j "$jobs"
# The ThreadSanitizer build compiles meanwhile, behind the suite under
# AddressSanitizer and the fuzzing, which leave processors idle while they
# wait on timers and the simulated relay.
step cmake --preset tsan >/dev/null
nice -n 10 cmake --build --preset tsan -j "$jobs" > build-tsan/build.log 2>&1 &
tsan_build=$!
trap 'kill $tsan_build 2>/dev/null || true' EXIT
step ctest --preset asan -j "$jobs"
ORNI_JOBS=$jobs step ./scripts/fuzz.sh build-asan 10
tsan_status=0
step wait $tsan_build || tsan_status=$?
trap - EXIT
if [ $tsan_status -ne 0 ]; then
    cat build-tsan/build.log
    exit $tsan_status
fi
step ctest --preset tsan -j "$jobs"
