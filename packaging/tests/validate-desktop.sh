#!/usr/bin/env bash
# Runs a desktop-metadata validator on our files; exit 77 (skipped) when the
# validator is not installed.
#   validate-desktop.sh desktop FILE.desktop
#   validate-desktop.sh appstream FILE.metainfo.xml
set -u
kind=$1 file=$2
case $kind in
desktop)
    command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate is not installed: skipped"; exit 77; }
    out=$(desktop-file-validate "$file" 2>&1); rc=$?
    echo "$out"
    # It reports hints with rc 0; any line at all is worth fixing.
    [ $rc -eq 0 ] && [ -z "$out" ] ;;
appstream)
    command -v appstreamcli >/dev/null || { echo "appstreamcli is not installed: skipped"; exit 77; }
    appstreamcli validate --no-net --pedantic --explain "$file" ;;
*)
    echo "unknown kind $kind"; exit 2 ;;
esac
