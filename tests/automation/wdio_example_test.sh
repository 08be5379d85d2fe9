#!/usr/bin/env bash
# The WebdriverIO example (tests/automation/wdio) run as its reader runs it: its packages from
# the npm registry exactly as its lock file names them (npm ci), in a folder of its own; its
# configuration type-checked with the capability types it adds; then WebdriverIO's runner
# against the automation build. Needs a display, WebKitWebDriver, npm and tsc.
#
# Usage: wdio_example_test.sh SHELL WORK_DIR
set -euo pipefail
shell=$1
work=$2
example=$(cd "$(dirname "$0")/wdio" && pwd)

# Some of WebdriverIO 9's dependencies need Node.js 20 (Debian 13's; Debian 12's is 18).
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "WebdriverIO 9 needs Node.js 20 or later; this is $(node --version)" >&2
  exit 1
fi

rm -rf "$work"
mkdir -p "$work"
tar -C "$example" --exclude=node_modules -cf - . | tar -C "$work" -xf -
cd "$work"
# The browser drivers' install scripts would download drivers this run does not use.
npm ci --ignore-scripts --no-audit --no-fund
tsc -p .
KELVO_SHELL=$shell npx wdio run ./wdio.conf.js
