#!/usr/bin/env bash
# check-exports.sh ORNI415DLL.dll ORNI415DLL.h OBJDUMP
# The DLL exports exactly the functions and data its header declares, and
# imports only Windows' own DLLs (no MinGW runtime to ship beside it).
set -u
dll=$1 header=$2 objdump=$3
dump=$("$objdump" -p "$dll") || exit 1
exported=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^\t\[/{print $NF} on && /^$/{on=0}' <<<"$dump" | sort)
declared=$(grep -oE '^ORNI415DLL_API [^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*) *(\(|\[|;)' "$header" \
    | sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*) *[\(\[;]$/\1/' | sort)
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$dump" | tr 'A-Z' 'a-z' | sort -u)
fail=0
if [ "$exported" != "$declared" ]; then
    echo "exports differ from the header:"; diff <(echo "$declared") <(echo "$exported"); fail=1
else
    echo "ok - exports exactly the $(wc -l <<<"$declared") names of the header"
fi
for i in $imports; do
    case $i in
    kernel32.dll | ws2_32.dll | msvcrt.dll | api-ms-win-*) ;;
    *) echo "imports $i, which Windows does not have"; fail=1 ;;
    esac
done
[ $fail -eq 0 ] && echo "ok - imports only $(echo $imports)"
exit $fail
