#!/usr/bin/env bash
# Runs every fuzz harness of a build (the "asan" or "fuzz" preset) for a
# bounded time from its seeds in tests/fuzz/corpus, ORNI_JOBS of them at once
# (default: all processors); fails when one finds a fault, leaving its input
# and log in the work folder it names.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS_EACH]     (default: build-asan 10)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$(realpath "${1:-build-asan}")
seconds=${2:-10}
jobs=${ORNI_JOBS:-$(nproc)}
# New inputs go to the work folder, never into the seeds kept in the tree.
work=${ORNI_FUZZ_WORK:-$(mktemp -d)}

names=()
for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    if [ ! -x "$build/tests/fuzz/fuzz_$name" ]; then
        echo "fuzz: $build/tests/fuzz/fuzz_$name is not built" >&2
        exit 2
    fi
    # The export reads day files, so it starts from their seeds.
    seeds=$name
    [ "$name" = day_export ] && seeds=day_file
    if [ ! -d "tests/fuzz/corpus/$seeds" ]; then
        echo "fuzz: no seeds for $name in tests/fuzz/corpus/$seeds" >&2
        exit 2
    fi
    mkdir -p "$work/$name/new"
    names+=("$name:$seeds")
done

run() {
    local name=${1%%:*} seeds=${1##*:}
    echo "fuzz: $name for $seconds s"
    # In the work folder, where libFuzzer leaves a crashing input.
    if ! (cd "$work/$name" && "$build/tests/fuzz/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=1024 \
            new "$root/tests/fuzz/corpus/$seeds" > log 2>&1 < /dev/null); then
        tail -n 60 "$work/$name/log" >&2
        echo "fuzz: $name found a fault; its input and log are in $work/$name" >&2
        return 1
    fi
}
export -f run
export root build seconds work

if printf '%s\n' "${names[@]}" | xargs -P "$jobs" -I{} bash -c 'run "$1"' _ {}; then
    [ -n "${ORNI_FUZZ_WORK:-}" ] || rm -rf "$work"
else
    exit 1
fi
