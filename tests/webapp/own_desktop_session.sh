#!/bin/sh
# Runs a command in a desktop session of its own: a private session bus that starts the real
# settings portal (with the GNOME desktop's backend) when asked, and GSettings and runtime
# files in a folder of its own. A test may then switch the desktop's settings without
# touching the user's or another test's; the folder goes when the command ends.
dir=$(mktemp -d "${TMPDIR:-/tmp}/webapp-desktop.XXXXXX") || exit 1
mkdir -m 0700 "$dir/runtime"
XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/runtime XDG_CURRENT_DESKTOP=GNOME \
  GSETTINGS_BACKEND=dconf dbus-run-session -- "$@"
status=$?
rm -rf "$dir"
exit $status
