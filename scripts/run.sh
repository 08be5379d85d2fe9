#!/usr/bin/env bash
# Installs what is missing, builds the shell with the demo panel as its embedded page, and
# starts it. Pass a preset name ("release" for the remote panel) to build another variant.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-demo}
scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
exec "build/$preset/bin/kelvo-wellbeing"
