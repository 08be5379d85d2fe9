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

rm -rf "$work"
mkdir -p "$work"
tar -C "$example" --exclude=node_modules -cf - . | tar -C "$work" -xf -
cd "$work"
# Some of WebdriverIO 9's dependencies need Node.js 20 (Debian 13's); on an older one (Debian
# 12's 18) the example runs with WebdriverIO 8, whose package files are in node18/.
node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  cp node18/package.json node18/package-lock.json .
fi
# The browser drivers' install scripts would download drivers this run does not use.
npm ci --ignore-scripts --no-audit --no-fund
tsc -p .
echo "WebdriverIO $(npx wdio --version) on Node.js $(node --version)"
KELVO_SHELL=$shell npx wdio run ./wdio.conf.js
