#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the sources of every
# folder (the core, the windows, orni415ctl, the simulator), using the compile
# commands of a configured build; fails on any finding. A folder's own
# .clang-tidy may switch a check off, with its reason.
#   scripts/tidy.sh [BUILD_DIR]      (default: build; ORNI_JOBS sets the parallel runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${ORNI_JOBS:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "tidy: $build/compile_commands.json is missing; configure that build first" >&2
    exit 2
fi
folders=(link/src app monitor events scan publish trips params history/recording history/export journal linkwatch cli tools/sim
         ui/jobs ui/controls scan/dialog settings params/editor journal/dialog history/viewer linkwatch/window ui/notify trips/window
         ui)
files=()
for d in "${folders[@]}"; do
    files+=("$d"/*.cpp)
done
# Each file's findings come out together; the counts clang-tidy prints on its
# own are dropped.
printf '%s\n' "${files[@]}" |
    xargs -P "$jobs" -I{} sh -c 'out=$(clang-tidy -p "$0" --quiet --extra-arg=-Wno-unknown-warning-option "$1" 2>&1); rc=$?;
        printf "%s\n" "$out" | grep -v -e "warnings generated\." -e "^Suppressed [0-9]* warnings" \
            -e "^Use -header-filter" -e "^$" || true; exit $((rc != 0))' "$build" {} ||
    { echo "tidy: findings above" >&2; exit 1; }
echo "tidy: ${#files[@]} files are clean"
