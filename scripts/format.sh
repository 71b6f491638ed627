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
if ! command -v clang-format >/dev/null; then
    echo "format: clang-format is not installed; scripts/setup.sh installs it" >&2
    exit 1
fi
ignored=$(grep -v -e '^#' -e '^$' .clang-format-ignore 2>/dev/null || true)

# Each file is formatted on its own, so the files go to clang-format in
# parallel; ORNI_JOBS bounds how many run at once.
jobs=${ORNI_JOBS:-$(nproc)}
todo=()
for f in "${files[@]}"; do
    grep -qxF -- "$f" <<<"$ignored" || todo+=("$f")
done
changed=0
lines=0
if [ ${#todo[@]} -gt 0 ]; then
    if [ $check -eq 1 ]; then
        # One "count file" line per file that would change.
        report=$(printf '%s\0' "${todo[@]}" | xargs -0 -n 8 -P "$jobs" sh -c '
            for f; do
                n=$(clang-format --style=file "$f" | diff -U0 -- "$f" - | grep -c "^[-+][^-+]")
                [ "$n" -gt 0 ] && echo "$n $f"
            done; true' sh)
        while read -r n f; do
            [ -n "$f" ] || continue
            echo "$f: $n lines"
            changed=$((changed + 1))
            lines=$((lines + n))
        done < <(sort -k2 <<<"$report")
    else
        printf '%s\0' "${todo[@]}" | xargs -0 -n 8 -P "$jobs" clang-format --style=file -i
    fi
fi
if [ $check -eq 1 ]; then
    if [ $changed -gt 0 ]; then
        echo "format: $changed files would change ($lines lines removed or added); scripts/format.sh applies it" >&2
        exit 1
    fi
    echo "format: ${#files[@]} files keep the style"
fi
