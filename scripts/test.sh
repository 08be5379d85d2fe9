#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under a virtual display.
# Every stage runs even when an earlier one failed; the exit status is non-zero if any did.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh || exit 1
jobs=$(nproc)
failed=()
# The summary at the end lists these; one from an earlier run must not show up in it.
rm -f build/ci/Testing/Temporary/LastTestsFailed.log build/asan/Testing/Temporary/LastTestsFailed.log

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
# its own for each process.
on_display() { xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$@"; }

# The CI build: warnings are errors.
if stage "ci build" bash -c "cmake --preset ci && cmake --build --preset ci -j $jobs"; then
  stage "ci tests" on_display ctest --preset ci -j "$jobs" --timeout 300 --output-on-failure
fi

# The automation shell is a build of its own (the option changes the program), so its
# WebDriver session runs here rather than in the ci tree's ctest.
if stage "automation build" bash -c "cmake --preset automation && cmake --build --preset automation -j $jobs"; then
  stage "webdriver test" on_display python3 tests/automation/webdriver_test.py \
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
  stage "asan unit tests" ctest --preset asan -L unit -j "$jobs" --timeout 300 --output-on-failure
fi

if [ ${#failed[@]} -ne 0 ]; then
  # A long log is often read from its end: name the failed tests there too, with the lines
  # of their output that say why.
  for tree in build/ci build/asan; do
    list=$tree/Testing/Temporary/LastTestsFailed.log
    [ -s "$list" ] || continue
    echo "=== failed tests in $tree"
    cat "$list"
    grep -E -A3 "Failure$|FAILED|Timeout|Exception|ERROR: AddressSanitizer|runtime error" \
      "$tree/Testing/Temporary/LastTest.log" | head -60
  done
  echo "Failed stages: ${failed[*]}"
  exit 1
fi
echo "All stages passed."
