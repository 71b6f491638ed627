#!/usr/bin/env bash
# check-changelog.sh CHANGELOG VERSION
# The package's changelog reads as a Debian changelog, its entry is for the
# version being packaged, and its maintainer has a mail host a package
# checker accepts (a domain, not localhost).
set -u
file=$1 version=$2
fail=0
parsed=$(dpkg-parsechangelog -l "$file" 2>&1) || { echo "dpkg-parsechangelog: $parsed"; exit 1; }
got=$(dpkg-parsechangelog -l "$file" -S Version)
[ "$got" = "$version" ] || { echo "the changelog is for $got, the package for $version"; fail=1; }
[ "$(dpkg-parsechangelog -l "$file" -S Source)" = orni415 ] || { echo "the changelog names another package"; fail=1; }
host=$(dpkg-parsechangelog -l "$file" -S Maintainer | sed -n 's/.*@\([^>]*\)>.*/\1/p')
case "$host" in
*.*) case "$host" in localhost* | *.localdomain | *.local | example.* | *.example.*) echo "mail host $host"; fail=1 ;; esac ;;
*) echo "mail host '$host' is no domain"; fail=1 ;;
esac
exit $fail
