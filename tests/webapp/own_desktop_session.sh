#!/bin/sh
# Runs a command in a desktop session of its own: a private session bus that starts the real
# settings portal (with the GNOME desktop's backend) and the accessibility bus when asked, and
# GSettings and runtime files in a folder of its own. A test may then switch the desktop's
# settings, or read the accessibility tree, without touching the user's or another test's; the
# folder goes when the command ends.
#
# The session has a display of its own as well. On X11, an X server: the accessibility bus
# announces itself on the display's root window, where every client of that display would
# find it. On Wayland, a weston of its own, drawing into an X server of its own: unlike a
# headless weston it has a keyboard, so it activates and focuses a new window as a desktop
# does, and a page's focus is what a user's would be.
dir=$(mktemp -d "${TMPDIR:-/tmp}/webapp-desktop.XXXXXX") || exit 1
mkdir -m 0700 "$dir/runtime"
xvfb=
weston=

stop() {
  [ -n "$weston" ] && kill "$weston" && wait "$weston" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" && wait "$xvfb" 2>/dev/null
  rm -rf "$dir"
}

# wait_for <what> <-s|-S> <path> <log> <pid>: waits (up to 10 s) until the path is a file
# that is not empty (-s) or a socket (-S), while the process runs.
wait_for() {
  tries=0
  until test "$2" "$3"; do
    if ! kill -0 "$5" 2>/dev/null || [ $((tries += 1)) -gt 200 ]; then
      echo "$1 did not start:" >&2
      cat "$4" >&2
      stop
      exit 1
    fi
    sleep 0.05
  done
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
  xvfb=$!
  wait_for Xvfb -s "$dir/display" "$dir/xvfb.log" "$xvfb"
  x_display=:$(cat "$dir/display")
  if [ -n "${WAYLAND_DISPLAY:-}" ]; then
    DISPLAY=$x_display XDG_RUNTIME_DIR=$dir/runtime weston --backend=x11-backend.so \
      --use-pixman --idle-time=0 --socket=wayland-test --width=1920 --height=1080 \
      </dev/null >"$dir/weston.log" 2>&1 &
    weston=$!
    wait_for weston -S "$dir/runtime/wayland-test" "$dir/weston.log" "$weston"
    WAYLAND_DISPLAY=$dir/runtime/wayland-test
    export WAYLAND_DISPLAY
    unset DISPLAY
  else
    DISPLAY=$x_display
    export DISPLAY
  fi
fi
XDG_CONFIG_HOME=$dir/config XDG_RUNTIME_DIR=$dir/runtime XDG_CURRENT_DESKTOP=GNOME \
  GSETTINGS_BACKEND=dconf dbus-run-session -- "$@"
status=$?
stop
exit $status
