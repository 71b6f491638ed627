#!/usr/bin/env bash
# check-man-page.sh PAGE.1.gz [PROGRAM]
# The page formats with `man -l` without a warning, and names every command
# and every --option that `PROGRAM --help` prints.
set -u
page=$1 prog=${2:-}
export LC_ALL=C.UTF-8 MANWIDTH=100 MAN_KEEP_FORMATTING=
errs=$(mktemp)
text=$(man --warnings -E UTF-8 -l "$page" 2>"$errs" | col -bx)
warn=$(cat "$errs"); rm -f "$errs"
fail=0
if [ -n "$warn" ]; then echo "man reports: $warn"; fail=1; fi
if [ -z "$text" ]; then echo "man shows nothing for $page"; exit 1; fi
[ -n "$prog" ] || exit $fail
help=$("$prog" --help 2>&1)
# --options anywhere in the help; commands are the first word of the lines
# indented by two spaces under "Команды:" (orni415ctl) and the stdin commands.
words=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
words+=$'\n'$(awk '/^Команды:/{on=1; next} /^[^ ]/{on=0} on && /^  [a-z]/{print $1}' <<<"$help" | sort -u)
for w in $words; do
    grep -qF -- "$w" <<<"$text" || { echo "the page does not name $w"; fail=1; }
done
exit $fail
