#!/usr/bin/env bash
# scripts/test.sh ends with one line: what ran, passed, failed, skipped and the
# time, added up from ctest's JUnit files; also when a step stops the run.
#   test-verdict-test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A JUnit file as ctest writes it: each attribute of <testsuite> on its own line.
junit() {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<testsuite name="(empty)"\n\ttests="%s"\n\tfailures="%s"\n\tdisabled="%s"\n\tskipped="%s"\n\thostname=""\n\ttime="0"\n\t>\n\t<testcase name="a" status="run"/>\n</testsuite>\n' \
        "$2" "$3" "$4" "$5" >"$work/$1.xml"
}
junit dev 300 0 1 2
junit asan 300 2 1 0
junit tsan 40 0 0 0

# what the run did | the line it must end with
cases=(
    "count dev; note layout check; count tsan; line 0 2523|test.sh: PASSED; ran: dev 300 tests, layout check, tsan 40 tests; passed 337, failed 0, skipped 3; 42 min 3 s"
    "count dev; count asan; line 8 61 ctest --preset asan -j 8|test.sh: FAILED at \"ctest --preset asan -j 8\"; ran: dev 300 tests, asan 300 tests; passed 594, failed 2, skipped 4; 1 min 1 s"
    "line 1 5 cmake --build --preset dev -j 8|test.sh: FAILED at \"cmake --build --preset dev -j 8\"; ran: nothing; passed 0, failed 0, skipped 0; 0 min 5 s"
    "count missing; line 8 7|test.sh: FAILED; ran: missing (no results); passed 0, failed 0, skipped 0; 0 min 7 s"
    "count asan; line 0 7|test.sh: FAILED; ran: asan 300 tests; passed 297, failed 2, skipped 1; 0 min 7 s"
)
for c in "${cases[@]}"; do
    IFS='|' read -r script want <<<"$c"
    got=$(
        . "$here/test-verdict.sh"
        count() { verdict_count "$1" "$work/$1.xml"; }
        note() { verdict_note "$*"; }
        line() {
            local status=$1 seconds=$2
            shift 2
            verdict_line "$status" "$seconds" "$*"
        }
        eval "$script"
    )
    if [ "$got" != "$want" ]; then
        echo "FAIL: $script" >&2
        echo "  got:  $got" >&2
        echo "  want: $want" >&2
        failures=$((failures + 1))
    fi
    [ "$(printf '%s\n' "$got" | wc -l)" -eq 1 ] || { echo "FAIL: $script: not one line" >&2; failures=$((failures + 1)); }
done

[ "$failures" -eq 0 ] && echo "test-verdict: all cases pass"
exit $((failures > 0))
