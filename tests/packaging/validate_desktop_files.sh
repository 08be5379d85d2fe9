#!/bin/sh
# Runs the desktop's own validators over the desktop entry and the metainfo file.
# Usage: validate_desktop_files.sh desktop|metainfo FILE
# Exit 77 (a skip) when the validator is not installed.
set -u
kind=$1
file=$2

case $kind in
  desktop)
    command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate missing"; exit 77; }
    # It exits 0 on warnings and hints; those are faults here too, so any output fails.
    out=$(desktop-file-validate "$file" 2>&1)
    rc=$?
    printf '%s\n' "$out"
    [ $rc -eq 0 ] && [ -z "$out" ]
    ;;
  metainfo)
    command -v appstreamcli >/dev/null || { echo "appstreamcli missing"; exit 77; }
    appstreamcli validate --no-net --explain "$file" || exit 1
    # Strict: infos count too. The one issue let through is AppStream 0.16 not knowing the
    # newer <developer> tag; an unknown tag anywhere else is a typo and still fails.
    out=$(appstreamcli validate --no-net --strict "$file" 2>&1)
    printf '%s\n' "$out"
    left=$(printf '%s\n' "$out" | grep -E '^[EWI]: ' | grep -Ev '^I: [^ ]+:[0-9]+: unknown-tag developer$')
    [ -z "$left" ]
    ;;
  *)
    echo "unknown kind: $kind" >&2
    exit 2
    ;;
esac
