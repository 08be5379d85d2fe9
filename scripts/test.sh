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

# AddressSanitizer + UndefinedBehaviorSanitizer over the unit tests.
cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -L unit -j "$jobs" --timeout 300
