#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite on virtual displays: X11
# (Xvfb) and, for the integration tests once more, Wayland (headless weston).
# Every stage runs even when an earlier one failed; the exit status is non-zero if any did.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=()
# The summary at the end lists these; one from an earlier run must not show up in it.
rm -rf build/results

# stage <name> <command...>: runs one stage and remembers a failure.
stage() {
  local name=$1
  shift
  echo "=== $name"
  if ! "$@"; then
    echo "=== $name FAILED"
    failed+=("$name")
    return 1
  fi
}

# One private X server and session bus per run; without a bus GTK starts a D-Bus daemon of
# its own for each process. A Wayland display of the calling desktop stays out of it.
on_display() {
  env -u WAYLAND_DISPLAY GDK_BACKEND=x11 KELVO_TEST_DISPLAY=x11 \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"
}

# The same on a private headless Wayland compositor, with no X display at all. Its socket is
# given as an absolute path: tests set runtime folders of their own. Without --idle-time=0
# weston blanks its output after 5 minutes and frames stop.
weston_dir=
weston_pid=
stop_weston() {
  if [ -n "$weston_pid" ]; then
    kill "$weston_pid" 2>/dev/null
    wait "$weston_pid" 2>/dev/null
  fi
  [ -n "$weston_dir" ] && rm -rf "$weston_dir"
  weston_pid=
  weston_dir=
}
trap stop_weston EXIT
trap 'stop_weston; exit 130' INT TERM
on_wayland() {
  weston_dir=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-weston.XXXXXX") || return 1
  chmod 0700 "$weston_dir"
  local socket=wayland-kelvo-test log=$PWD/build/weston.log
  XDG_RUNTIME_DIR=$weston_dir weston --backend=headless-backend.so --use-pixman --idle-time=0 \
    --socket=$socket --width=1920 --height=1080 >"$log" 2>&1 </dev/null &
  weston_pid=$!
  local tries=0
  until [ -S "$weston_dir/$socket" ]; do
    if ! kill -0 "$weston_pid" 2>/dev/null || [ $((tries += 1)) -gt 200 ]; then
      echo "weston did not start; its log:"
      cat "$log"
      stop_weston
      return 1
    fi
    sleep 0.1
  done
  env -u DISPLAY XDG_RUNTIME_DIR="$weston_dir" WAYLAND_DISPLAY="$weston_dir/$socket" \
    GDK_BACKEND=wayland KELVO_TEST_DISPLAY=wayland dbus-run-session -- "$@"
  local status=$?
  stop_weston
  return $status
}

# run_tests <name> <runner> <ctest arguments...>: one ctest run whose results are kept under
# their own name (the next run of the same tree overwrites ctest's own files) and whose pass
# count is printed.
run_tests() {
  local name=$1 runner=$2
  shift 2
  local results=build/results/$name status
  rm -rf "$results" build/*/Testing/Temporary/LastTestsFailed.log
  mkdir -p "$results"
  # Not in a pipeline: the runner stays in this shell, where the traps can stop its display.
  $runner ctest "$@" > >(tee "$results/output.txt") 2>&1
  status=$?
  wait $!
  local tree
  tree=$(sed -n 's/^Test project //p' "$results/output.txt" | head -1)
  [ -n "$tree" ] && cp "$tree"/Testing/Temporary/LastTest*.log "$results"/ 2>/dev/null
  echo "=== $name: $(passed_count "$results/output.txt") tests passed"
  return "$status"
}
passed_count() {
  sed -n 's/.* tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\).*/\2 \1/p' "$1" |
    awk '{ print $1 - $2 } END { if (NR == 0) print 0 }'
}
# The names of the ci tree's tests with label $1.
tests_labelled() { ctest --preset ci -N -L "$1" | sed -n 's/^ *Test *#[0-9]*: //p'; }
# How many tests with label $2 passed in the run named $1.
labelled_passed() {
  local total failed=0
  total=$(tests_labelled "$2" | wc -l)
  if [ -s "build/results/$1/LastTestsFailed.log" ]; then
    failed=$(cut -d: -f2- "build/results/$1/LastTestsFailed.log" |
      grep -cxF -f <(tests_labelled "$2"))
  fi
  echo $((total - failed))
}

# The CI build: warnings are errors.
if stage "ci build" bash -c "cmake --preset ci && cmake --build --preset ci -j $jobs"; then
  stage "ci tests" run_tests x11 on_display --preset ci -j "$jobs" --timeout 300 --output-on-failure
  # The integration tests again on Wayland, less those about X11 properties.
  stage "wayland tests" run_tests wayland on_wayland --preset ci -L integration -LE x11 \
    -j "$jobs" --timeout 300 --output-on-failure
  echo "=== integration tests passed: $(labelled_passed x11 integration) on X11" \
    "($(tests_labelled x11 | wc -l) of them X11-only), $(passed_count build/results/wayland/output.txt)" \
    "on Wayland"
fi

# The automation shell is a build of its own (the option changes the program), so its
# WebDriver session runs here rather than in the ci tree's ctest.
if stage "automation build" bash -c "cmake --preset automation && cmake --build --preset automation -j $jobs"; then
  stage "webdriver test" on_display python3 tests/automation/webdriver_test.py \
    --shell "$PWD/build/automation/bin/kelvo-wellbeing" --build-dir "$PWD/build/automation"
  stage "webdriver test on wayland" on_wayland python3 tests/automation/webdriver_test.py \
    --shell "$PWD/build/automation/bin/kelvo-wellbeing" --build-dir "$PWD/build/automation"
fi

# The dev-server build is one of its own too; its test runs a loopback development server
# and builds the folder again with that server's port.
if stage "devserver build" bash -c "cmake --preset devserver && cmake --build --preset devserver -j $jobs"; then
  stage "devserver test" on_display python3 tests/devserver/devserver_test.py \
    --source "$PWD" --build-dir "$PWD/build/devserver"
fi

# AddressSanitizer + UndefinedBehaviorSanitizer over the unit tests.
if stage "asan build" bash -c "cmake --preset asan && cmake --build --preset asan -j $jobs"; then
  stage "asan unit tests" run_tests asan "" --preset asan -L unit -j "$jobs" --timeout 300 \
    --output-on-failure
fi

if [ ${#failed[@]} -ne 0 ]; then
  # A long log is often read from its end: name the failed tests there too, with the lines
  # of their output that say why.
  for results in build/results/*; do
    list=$results/LastTestsFailed.log
    [ -s "$list" ] || continue
    echo "=== failed tests of the ${results##*/} run"
    cat "$list"
    grep -E -A3 "Failure$|FAILED|Timeout|Exception|ERROR: AddressSanitizer|runtime error" \
      "$results/LastTest.log" | head -60
  done
  echo "Failed stages: ${failed[*]}"
  exit 1
fi
echo "All stages passed."
