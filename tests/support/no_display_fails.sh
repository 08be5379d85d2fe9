#!/bin/sh
# no_display_fails.sh PROGRAM TEST: runs one test of a real-window test program where no
# display can be opened, in the environment ctest gives it, and passes only when that run
# fails. A run that counts as skipped (ctest reads gtest's "[  SKIPPED ]" as a skip, whatever
# the status) or passes would let a whole suite go green without running.
program=$1
test=$2
runtime=$(mktemp -d) || exit 1
trap 'rm -rf "$runtime"' EXIT
chmod 0700 "$runtime"
status=0
# No display at all; an X display without a server; a Wayland socket name relative to the
# runtime folder (as desktops set it) that is not in this one.
for displays in "" "DISPLAY=:7391" "WAYLAND_DISPLAY=wayland-kelvo-none"; do
  output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u GDK_BACKEND XDG_RUNTIME_DIR="$runtime" \
    $displays "$program" --gtest_filter="$test" 2>&1)
  code=$?
  what="with ${displays:-no display variable}"
  if [ "$code" -eq 0 ]; then
    echo "FAIL: $test passed $what:"
    status=1
  elif printf '%s\n' "$output" | grep -q '\[  SKIPPED \]'; then
    echo "FAIL: $test counted as skipped $what:"
    status=1
  elif ! printf '%s\n' "$output" | grep -q 'display'; then
    echo "FAIL: $test failed $what without naming the display:"
    status=1
  else
    echo "ok: $test failed $what (status $code)"
    continue
  fi
  printf '%s\n' "$output" | tail -20
done
exit $status
