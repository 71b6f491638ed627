#!/usr/bin/env bash
# Runs clazy (levels 0 and 1) over the Qt code: the windows, the jobs, the
# settings store and orni415ctl's parts on QtCore, with a build's compile
# commands; fails on any finding. A check that fights the design is switched
# off below with its reason.
#   scripts/clazy.sh [BUILD_DIR]      (default: build; ORNI_JOBS sets the parallel runs)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=${ORNI_JOBS:-$(nproc)}
if [ ! -f "$build/compile_commands.json" ]; then
    echo "clazy: $build/compile_commands.json is missing; configure that build first" >&2
    exit 2
fi
if ! command -v clazy-standalone >/dev/null; then
    echo "clazy: clazy-standalone is missing (Debian package clazy; scripts/setup.sh installs it)" >&2
    exit 2
fi
checks=level0,level1
folders=(app cli ui/jobs ui/controls scan/dialog trips/window settings params/editor journal/dialog history/viewer linkwatch/window
         ui/notify ui)
files=()
for d in "${folders[@]}"; do
    files+=("$d"/*.cpp)
done
# Files without Qt are passed over (--only-qt); findings in our own headers
# count, those in Qt's and in generated files do not.
printf '%s\n' "${files[@]}" |
    xargs -P "$jobs" -I{} sh -c 'out=$(clazy-standalone -p "$0" --checks="$1" --only-qt \
            --header-filter="/(app|cli|ui|scan|settings|params|journal|history|linkwatch|monitor|events)/" \
            --ignore-dirs="(/usr/|_autogen/)" --extra-arg=-Wno-unknown-warning-option "$2" 2>&1); rc=$?;
        found=$(printf "%s\n" "$out" | grep -E "warning:|error:" || true);
        [ -z "$found" ] || printf "%s\n" "$out";
        [ $rc -eq 0 ] && [ -z "$found" ]' "$build" "$checks" {} ||
    { echo "clazy: findings above" >&2; exit 1; }
echo "clazy: ${#files[@]} files checked, clean"
