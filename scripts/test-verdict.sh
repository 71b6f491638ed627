# Sourced by test.sh: adds up what each test run did and prints the one
# verdict line the run ends with, whether it passed or stopped at a failure.
#
#   verdict_count LABEL JUNIT_FILE     after `ctest ... --output-junit JUNIT_FILE`
#   verdict_note TEXT                  a check without test counts (layout, clang-tidy, fuzzing)
#   verdict_line STATUS SECONDS [STEP] prints
#     test.sh: PASSED; ran: dev 312 tests, layout check, ...; passed 310, failed 0, skipped 2; 41 min 3 s
#     test.sh: FAILED at "ctest --preset asan -j 8"; ran: ...; passed 309, failed 1, skipped 2; 12 min 5 s

VERDICT_RAN=()
VERDICT_PASSED=0
VERDICT_FAILED=0
VERDICT_SKIPPED=0

# The number in attribute NAME of the file's <testsuite> element (ctest puts
# each attribute on a line of its own); 0 without one.
_verdict_attr() {
    local n
    n=$(tr '\n\t' '  ' <"$1" 2>/dev/null | grep -o '<testsuite [^>]*' | head -n1 | grep -o " $2=\"[0-9]*\"" |
        grep -o '[0-9][0-9]*')
    echo "${n:-0}"
}

verdict_count() {
    local label=$1 file=$2
    if [ ! -s "$file" ]; then
        VERDICT_RAN+=("$label (no results)")
        return 0
    fi
    local tests failures skipped disabled
    tests=$(_verdict_attr "$file" tests)
    failures=$(_verdict_attr "$file" failures)
    skipped=$(_verdict_attr "$file" skipped)
    disabled=$(_verdict_attr "$file" disabled)
    VERDICT_FAILED=$((VERDICT_FAILED + failures))
    VERDICT_SKIPPED=$((VERDICT_SKIPPED + skipped + disabled))
    VERDICT_PASSED=$((VERDICT_PASSED + tests - failures - skipped - disabled))
    VERDICT_RAN+=("$label $tests tests")
}

verdict_note() {
    VERDICT_RAN+=("$1")
}

verdict_line() {
    local status=$1 seconds=$2 step=${3:-}
    local outcome=PASSED ran="nothing" item
    if [ "$status" -ne 0 ] || [ "$VERDICT_FAILED" -ne 0 ]; then
        outcome="FAILED"
        [ -n "$step" ] && outcome="FAILED at \"$step\""
    fi
    if ((${#VERDICT_RAN[@]})); then
        ran=""
        for item in "${VERDICT_RAN[@]}"; do
            ran+="${ran:+, }$item"
        done
    fi
    printf 'test.sh: %s; ran: %s; passed %d, failed %d, skipped %d; %d min %d s\n' "$outcome" "$ran" \
        "$VERDICT_PASSED" "$VERDICT_FAILED" "$VERDICT_SKIPPED" $((seconds / 60)) $((seconds % 60))
}
