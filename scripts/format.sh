#!/usr/bin/env bash
# Formats the C and C++ sources of the tree with .clang-format, in place.
#   scripts/format.sh            format every tracked source
#   scripts/format.sh FILE...    format these
#   scripts/format.sh --check [FILE...]
#                                change nothing: list the files that would
#                                change and how many lines, and fail if any
# Files named in .clang-format-ignore are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
fi
ignored=$(grep -v -e '^#' -e '^$' .clang-format-ignore 2>/dev/null || true)

changed=0
lines=0
for f in "${files[@]}"; do
    if grep -qxF -- "$f" <<<"$ignored"; then
        continue
    fi
    if [ $check -eq 1 ]; then
        n=$(clang-format --style=file "$f" | diff -U0 -- "$f" - | grep -c '^[-+][^-+]' || true)
        if [ "$n" -gt 0 ]; then
            echo "$f: $n lines"
            changed=$((changed + 1))
            lines=$((lines + n))
        fi
    else
        clang-format --style=file -i "$f"
    fi
done
if [ $check -eq 1 ]; then
    if [ $changed -gt 0 ]; then
        echo "format: $changed files would change ($lines lines removed or added); scripts/format.sh applies it" >&2
        exit 1
    fi
    echo "format: ${#files[@]} files keep the style"
fi
