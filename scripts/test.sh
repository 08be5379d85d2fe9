#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite under a virtual display.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
jobs=$(nproc)

# The CI build: warnings are errors.
cmake --preset ci
cmake --build --preset ci -j "$jobs"
# One private X server and session bus for the run; without a bus GTK starts a D-Bus daemon
# of its own for each process.
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  ctest --preset ci -j "$jobs" --timeout 300

# The automation shell is a build of its own (the option changes the program), so its
# WebDriver session runs here rather than in the ci tree's ctest.
cmake --preset automation
cmake --build --preset automation -j "$jobs"
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  python3 tests/automation/webdriver_test.py \
    --shell "$PWD/build/automation/bin/kelvo-wellbeing" --build-dir "$PWD/build/automation"

# AddressSanitizer + UndefinedBehaviorSanitizer over the unit tests.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -L unit -j "$jobs" --timeout 300
