// @ts-check
// WebdriverIO's test runner (@wdio/cli, mocha) against the shell's automation build. Each
// worker starts a WebKitWebDriver of its own: one driver holds one session at a time (a second
// answers "Maximum number of active sessions"), and each session starts a shell of its own.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// The automation build (cmake --preset automation); KELVO_SHELL names another.
const shell =
  process.env.KELVO_SHELL ?? resolve(here, '../../../build/automation/bin/kelvo-wellbeing');

/** @returns {Promise<number>} a free loopback port */
function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => resolve(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

/**
 * Waits until the driver on `port` answers that it is ready.
 * @param {number} port
 * @param {import('node:child_process').ChildProcess} driver
 */
async function driverReady(port, driver) {
  const deadline = Date.now() + 20000;
  while (Date.now() < deadline) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited (${driver.exitCode})`);
    try {
      const status = await (await fetch(`http://127.0.0.1:${port}/status`)).json();
      if (status.value.ready) return;
    } catch {
      // Not listening yet.
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('WebKitWebDriver did not come up');
}

/** @type {import('node:child_process').ChildProcess | undefined} this worker's driver */
let driver;

/** @type {WebdriverIO.Config} */
export const config = {
  runner: 'local',
  specs: ['./specs/**/*.e2e.js'],
  // Workers run side by side, each with its own driver and shell.
  maxInstances: 2,
  capabilities: [{
    // Exactly the product name, or the driver answers "Failed to match capabilities".
    browserName: 'Kelvo-wellbeing',
    // WebKitWebDriver speaks classic WebDriver only. Without this WebdriverIO 9 asks for a
    // WebDriver BiDi session (webSocketUrl), and the session cannot start; 8 never asks.
    'wdio:enforceWebDriverClassic': true,
    // WebKitGTK's own capability; capabilities.d.ts adds it to WebdriverIO's types.
    'webkitgtk:browserOptions': { binary: shell, args: [] },
  }],
  // A host and port of our own keep WebdriverIO from looking for a browser driver to download;
  // the port is this worker's driver's, chosen in beforeSession.
  hostname: '127.0.0.1',
  port: 4444,
  path: '/',
  framework: 'mocha',
  mochaOpts: { ui: 'bdd', timeout: 60000 },
  reporters: ['spec'],
  logLevel: 'warn',
  // Where there is no display, WebdriverIO 9's runner starts an Xvfb of its own (autoXvfb, on by
  // default; it needs xvfb-run); 8's does not. Run under xvfb-run, or a Wayland compositor, to
  // choose the display.

  async beforeSession(config) {
    // Without a display the shell cannot start, and the driver would wait for it forever.
    if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) {
      throw new Error('no DISPLAY or WAYLAND_DISPLAY: run under xvfb-run or a Wayland compositor');
    }
    const port = await freePort();
    driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=local'], { stdio: 'ignore' });
    await driverReady(port, driver);
    config.port = port;
  },
  afterSession() {
    driver?.kill();
  },
};
