#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite on virtual displays: X11
# (Xvfb) and, for the integration tests once more, Wayland (headless weston).
# Every stage runs even when an earlier one failed; the exit status is non-zero if any did.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1

scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=()
# The summary at the end lists these; one from an earlier run must not show up in it.
rm -rf build/results

# stage <name> <command...>: runs one stage and remembers a failure. After the lines for
# people it prints one for scripts: KELVO-STAGE, the name, passed or failed, and the seconds
# the stage took, separated by tabs.
stage() {
  local name=$1 started=$SECONDS status=0
  shift
  echo "=== $name"
  "$@" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "=== $name FAILED"
    failed+=("$name")
  fi
  printf 'KELVO-STAGE\t%s\t%s\t%d\n' "$name" "$([ "$status" -eq 0 ] && echo passed || echo failed)" \
    $((SECONDS - started))
  return "$status"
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
# their own name (the next run of the same tree overwrites ctest's own files) and whose counts,
# from ctest's own summary, are printed. An empty runner runs ctest directly. A run that printed
# no summary (ctest found no tests, or it or its runner stopped before the end) fails.
run_tests() {
  local name=$1 runner=$2
  shift 2
  local results=build/results/$name status=0 copy tee_pid
  rm -rf "$results" build/*/Testing/Temporary/LastTestsFailed.log
  mkdir -p "$results"
  local command=(ctest "$@")
  [ -n "$runner" ] && command=("$runner" "${command[@]}")
  # Not in a pipeline: the runner stays in this shell, where the traps can stop its display.
  # The copy into the results has a descriptor of its own, so its pid is known whatever the
  # runner is (a command run directly sets no $! for a process substitution in its redirection).
  exec {copy}> >(tee "$results/output.txt")
  tee_pid=$!
  "${command[@]}" >&"$copy" 2>&1 {copy}>&- || status=$?
  exec {copy}>&-
  wait "$tee_pid"
  local tree
  tree=$(sed -n 's/^Test project //p' "$results/output.txt" | head -1)
  [ -n "$tree" ] && cp "$tree"/Testing/Temporary/LastTest*.log "$results"/ 2>/dev/null
  local totals passed failures total listed=0
  totals=$(ctest_totals "$results")
  if [ -z "$totals" ]; then
    echo "=== $name: ctest printed no summary, so not every test ran"
    [ "$status" -ne 0 ] || status=1
    return "$status"
  fi
  read -r passed failures total <<<"$totals"
  echo "=== $name: $passed of $total tests passed, $failures failed"
  [ -s "$results/LastTestsFailed.log" ] && listed=$(wc -l <"$results/LastTestsFailed.log")
  if [ "$listed" -ne "$failures" ]; then
    echo "=== $name: ctest counted $failures failed tests but listed $listed"
    [ "$status" -ne 0 ] || status=1
  fi
  return "$status"
}
# ctest_totals <results folder>: "passed failed total" from the run's summary line, or nothing
# when ctest printed none.
ctest_totals() {
  sed -n 's/^[0-9]*% tests passed, \([0-9]*\) tests\{0,1\} failed out of \([0-9]*\)$/\1 \2/p' \
    "$1/output.txt" | tail -1 | awk '{ print $2 - $1, $1, $2 }'
}
# The names of the ci tree's tests with label $1.
tests_labelled() { ctest --preset ci -N -L "$1" | sed -n 's/^ *Test *#[0-9]*: //p'; }
# How many tests with label $2 the run named $1 ran, from ctest's label summary.
labelled_count() {
  sed -n "s/^$2 *= .* (\([0-9]*\) tests\{0,1\})\$/\1/p" "build/results/$1/output.txt" | tail -1
}
# How many tests with label $2 passed in the run named $1, of how many it ran with that label
# (ctest's label summary); "none" when that run printed no summary.
labelled_passed() {
  local total failures=0
  total=$(labelled_count "$1" "$2")
  if [ -z "$(ctest_totals "build/results/$1")" ] || [ -z "$total" ]; then
    echo "none"
    return
  fi
  if [ -s "build/results/$1/LastTestsFailed.log" ]; then
    failures=$(cut -d: -f2- "build/results/$1/LastTestsFailed.log" |
      grep -cxF -f <(tests_labelled "$2"))
  fi
  echo "$((total - failures)) of $total"
}

# tracked_files <name pattern...>: the tree's files whose names match, NUL-separated: git's list
# in a checkout, else every such file outside build/ and hidden folders (an exported tree has no
# git).
tracked_files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- "$@"
  else
    local names=() pattern
    for pattern in "$@"; do names+=(-o -name "$pattern"); done
    find . \( -path ./build -o -name '.?*' \) -prune -o -type f \( "${names[@]:1}" \) -print0
  fi
}
check_format() {
  tracked_files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' | xargs -0 -r clang-format --dry-run -Werror
}

# Style before anything is built: every C and C++ file as clang-format writes it, and the
# scripts clean of what shellcheck finds.
stage "format" check_format
stage "shellcheck" shellcheck scripts/*.sh .ci/*

# The page API's TypeScript declarations: correct uses pass, each wrong use fails with its
# diagnostic, and the web developers' guide's snippets type-check against them.
stage "type declarations" python3 tests/types/check_types.py

# The CI build: warnings are errors.
if stage "ci build" bash -c "cmake --preset ci && cmake --build --preset ci -j $jobs"; then
  stage "ci tests" run_tests x11 on_display --preset ci -j "$jobs" --timeout 300 --output-on-failure
  # The integration tests again on Wayland, less those about X11 properties.
  stage "wayland tests" run_tests wayland on_wayland --preset ci -L integration -LE x11 \
    -j "$jobs" --timeout 300 --output-on-failure
  echo "=== integration tests passed: $(labelled_passed x11 integration) on X11" \
    "($(labelled_count x11 x11) of them X11-only), $(labelled_passed wayland integration)" \
    "on Wayland"
fi

# The automation shell is a build of its own (the option changes the program), so its
# WebDriver session runs here rather than in the ci tree's ctest.
if stage "automation build" bash -c "cmake --preset automation && cmake --build --preset automation -j $jobs"; then
  stage "webdriver test" on_display python3 tests/automation/webdriver_test.py \
    --shell "$PWD/build/automation/bin/kelvo-wellbeing" --build-dir "$PWD/build/automation"
  stage "webdriver test on wayland" on_wayland python3 tests/automation/webdriver_test.py \
    --shell "$PWD/build/automation/bin/kelvo-wellbeing" --build-dir "$PWD/build/automation"
  # The guide's WebdriverIO example, with its packages from the npm registry as its lock file
  # names them.
  stage "webdriverio example" on_display tests/automation/wdio_example_test.sh \
    "$PWD/build/automation/bin/kelvo-wellbeing" "$PWD/build/wdio-example"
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
