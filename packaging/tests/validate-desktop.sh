#!/usr/bin/env bash
# Runs a desktop-metadata validator on our files.
#   validate-desktop.sh desktop FILE.desktop
#   validate-desktop.sh appstream FILE.metainfo.xml
set -u
kind=$1 file=$2
case $kind in
desktop)
    out=$(desktop-file-validate "$file" 2>&1); rc=$?
    echo "$out"
    # It reports hints with rc 0; any line at all is worth fixing.
    [ $rc -eq 0 ] && [ -z "$out" ] ;;
appstream)
    appstreamcli validate --no-net --pedantic --explain "$file" ;;
*)
    echo "unknown kind $kind"; exit 2 ;;
esac
