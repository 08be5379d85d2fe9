#!/bin/sh
# Runs the desktop's own validators over the desktop entry and the metainfo file.
# Usage: validate_desktop_files.sh desktop|metainfo FILE
#        validate_desktop_files.sh metainfo-rejects FILE ISSUE
# The last form checks the check itself: FILE must fail it, with ISSUE among the issues.
# A validator that is not installed fails the check (scripts/install-deps.sh installs both).
set -u
kind=$1
file=$2

# The metainfo check: valid, and strict, where infos count too. Let through are only the two
# issues that a file read by both AppStream 0.16 (Debian 12) and 1.0 (Debian 13) must raise,
# since it carries the developer both ways: 0.16 does not know the newer <developer> tag, and
# 1.0 calls the older <developer_name> deprecated. Any other unknown tag is a typo and fails.
check_metainfo() {
  appstreamcli validate --no-net --explain "$1" || return 1
  out=$(appstreamcli validate --no-net --strict "$1" 2>&1)
  printf '%s\n' "$out"
  left=$(printf '%s\n' "$out" | grep -E '^[EWI]: ' |
    grep -Ev '^I: [^ ]+:[0-9]+: (unknown-tag developer|developer-name-tag-deprecated)$')
  [ -z "$left" ]
}

case $kind in
  desktop)
    command -v desktop-file-validate >/dev/null || { echo "desktop-file-validate missing (package desktop-file-utils)"; exit 1; }
    # It exits 0 on warnings and hints; those are faults here too, so any output fails.
    out=$(desktop-file-validate "$file" 2>&1)
    rc=$?
    printf '%s\n' "$out"
    [ $rc -eq 0 ] && [ -z "$out" ]
    ;;
  metainfo)
    command -v appstreamcli >/dev/null || { echo "appstreamcli missing (package appstream)"; exit 1; }
    check_metainfo "$file"
    ;;
  metainfo-rejects)
    command -v appstreamcli >/dev/null || { echo "appstreamcli missing (package appstream)"; exit 1; }
    issue=$3
    if out=$(check_metainfo "$file" 2>&1); then
      printf '%s\n' "$out"
      echo "FAIL: the metainfo check passed $file, which has the issue $issue"
      exit 1
    fi
    printf '%s\n' "$out"
    printf '%s\n' "$out" | grep -Eq "^[EWI]: [^ ]+:([0-9]+|~): $issue( |$)" || {
      echo "FAIL: the metainfo check failed $file, but not with the issue $issue"
      exit 1
    }
    ;;
  *)
    echo "unknown kind: $kind" >&2
    exit 2
    ;;
esac
