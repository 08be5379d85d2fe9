#!/bin/sh
# Runs a command in a desktop session of its own: a private session bus that starts the real
# settings portal (with the GNOME desktop's backend) and the accessibility bus when asked, and
# GSettings and runtime files in a folder of its own. A test may then switch the desktop's
# settings, or read the accessibility tree, without touching the user's or another test's; the
# folder goes when the command ends. On X11 the session gets an X server of its own as well:
# the accessibility bus announces itself on the display's root window, where every client of
# that display would find it.
dir=$(mktemp -d "${TMPDIR:-/tmp}/webapp-desktop.XXXXXX") || exit 1
mkdir -m 0700 "$dir/runtime"
xvfb=
if [ -n "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  tries=0
  until [ -s "$dir/display" ]; do
    if ! kill -0 "$xvfb" 2>/dev/null || [ $((tries += 1)) -gt 200 ]; then
      echo "Xvfb did not start:" >&2
      cat "$dir/xvfb.log" >&2
      rm -rf "$dir"
      exit 1
    fi
    sleep 0.05
  done
  DISPLAY=:$(cat "$dir/display")
  export DISPLAY
fi
XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/runtime XDG_CURRENT_DESKTOP=GNOME \
  GSETTINGS_BACKEND=dconf dbus-run-session -- "$@"
status=$?
if [ -n "$xvfb" ]; then
  kill "$xvfb"
  wait "$xvfb" 2>/dev/null
fi
rm -rf "$dir"
exit $status
