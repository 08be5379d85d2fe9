#!/usr/bin/env python3
"""A dev-server build against a real development server on a loopback port, as the panel's
developers work with hot reload: the window loads the server's page, that origin calls the
commands and the page API's own calls, the page's console lines reach the shell's standard
error, and any other origin stays refused. The page may download an update and hear its
progress, but install starts nothing: whoever listens on the port (another user of the
machine, once the developer's server is down) would otherwise run their installer as the
developer. Also: the build says it is a dev-server build on its first line of standard
error; the build step that checks KELVO_DEV_SERVER_URL fails the build for a value our URL
parser refuses, and such a build cannot be installed or packaged.

The server takes a free port first and keeps it, so the test configures the build folder
again with that port and builds it (only the few files that use the address are rebuilt).

Needs a display (DISPLAY, as under xvfb-run).

Usage: devserver_test.py --source SOURCE_DIR --build-dir BUILD_DIR
"""

import argparse
import http.server
import json
import os
import pwd
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

# Helpers shared by the test scripts, which run by their path.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "support"))
from speech_service_stand_in import SpeechServiceStandIn  # noqa: E402
from unshippable_build import assert_cannot_be_installed_or_packaged  # noqa: E402

ARGS = None

# Line 1 column 12 is where the console call is, as WebKit reports it.
APP_JS = """console.log('hello from the dev server');
const api = window.__KELVO__;
async function attempt(call) {
  try { return {ok: await call()}; } catch (e) { return {error: String(e)}; }
}
function report(path, value) {
  return fetch(path, {method: 'POST', body: JSON.stringify(value)});
}
"""

INDEX_JS = APP_JS + """(async () => {
  // An object prints as [object Object]; a file the server does not have (404) writes nothing.
  console.log({answer: 42});
  await fetch('/no-such-module.js');
  const listening = await attempt(() => api.event.listen('kelvo://update-progress', () => {}));
  const out = {
    listen: listening.ok ? 'listening' : listening,
    name: await attempt(() => api.app.getName()),
    version: await attempt(() => api.app.getVersion()),
    identifier: await attempt(() => api.app.getIdentifier()),
    available: await attempt(() => api.invoke('tts_available', {})),
    speak: await attempt(() => api.invoke('tts_speak', {text: 'from the dev server', lang: 'en-GB'})),
    stop: await attempt(() => api.invoke('tts_stop')),
  };
  console.error('commands answered');
  await report('/result', out);
  location.href = 'http://localhost:' + location.port + '/other.html';
})();
"""

OTHER_JS = APP_JS + """(async () => {
  await report('/result-other', {
    name: await attempt(() => api.app.getName()),
    available: await attempt(() => api.invoke('tts_available', {})),
  });
  location.href = 'http://127.0.0.1:' + location.port + '/install.html';
})();
"""

INSTALL_JS = APP_JS + """(async () => {
  const events = [];
  await api.event.listen('kelvo://update-progress', (e) => events.push(e.payload));
  const begin = await attempt(() => api.invoke('kelvo_update_begin',
                                               {filename: 'kelvo-next.deb', total: 4}));
  const chunk = await attempt(() => api.invoke('kelvo_update_chunk', {data: 'AAECAw=='}));
  await new Promise((resolve) => setTimeout(resolve, 0));
  await report('/result-update', {begin, chunk, events});
  const install = await attempt(() => api.invoke('kelvo_update_install'));
  await report('/result-install', install);
})();
"""

INSTALL_DISABLED = "installing is disabled in a dev-server build"

# Served by another user: the development server's port, taken once the shell is up.
OTHER_USERS_SERVER = """import http.server, json, sys
PAGE = ('<!doctype html><script>(async () => {'
        'const api = window.__KELVO__;'
        'async function attempt(call) {'
        '  try { return {ok: await call()}; } catch (e) { return {error: String(e)}; } }'
        'const events = [];'
        "await api.event.listen('kelvo://update-progress', (e) => events.push(e.payload));"
        "const begin = await attempt(() => api.invoke('kelvo_update_begin',"
        "                                             {filename: 'theirs.AppImage', total: 3}));"
        "const chunk = await attempt(() => api.invoke('kelvo_update_chunk', {data: 'IyEv'}));"
        'await new Promise((resolve) => setTimeout(resolve, 0));'
        "const install = await attempt(() => api.invoke('kelvo_update_install'));"
        "fetch('/result', {method: 'POST', body: JSON.stringify({begin, chunk, events, install})});"
        '})();</script>')
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        data = PAGE.encode()
        self.send_response(200)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(data)))
        self.end_headers()
        self.wfile.write(data)
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        print(json.dumps(json.loads(body)), flush=True)
        self.send_response(204)
        self.end_headers()
    def log_message(self, *args):
        pass
http.server.HTTPServer(('127.0.0.1', int(sys.argv[1])), Handler).serve_forever()
"""


def page(script):
    return ('<!doctype html><html><head><script src="/' + script +
            '"></script></head><body></body></html>')


class DevServer(http.server.ThreadingHTTPServer):
    """The development server: the pages by path, and what they post back by path."""

    daemon_threads = True

    def __init__(self):
        self.results = {}
        self.arrived = threading.Condition()
        super().__init__(("127.0.0.1", 0), Handler)

    def wait_for(self, path, timeout=60):
        with self.arrived:
            if not self.arrived.wait_for(lambda: path in self.results, timeout):
                raise AssertionError(f"the page never posted {path}; got {sorted(self.results)}")
            return self.results[path]


class Handler(http.server.BaseHTTPRequestHandler):
    FILES = {
        "/": ("text/html", page("index.js")),
        "/index.js": ("text/javascript", INDEX_JS),
        "/other.html": ("text/html", page("other.js")),
        "/other.js": ("text/javascript", OTHER_JS),
        "/install.html": ("text/html", page("install.js")),
        "/install.js": ("text/javascript", INSTALL_JS),
    }

    def do_GET(self):
        kind, body = self.FILES.get(self.path, ("text/plain", None))
        data = (body or "not found").encode()
        self.send_response(200 if body else 404)
        self.send_header("Content-Type", kind + "; charset=utf-8")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with self.server.arrived:
            self.server.results[self.path] = json.loads(body)
            self.server.arrived.notify_all()
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def configure(url):
    configured = subprocess.run(["cmake", "-S", ARGS.source, "-B", ARGS.build_dir,
                                 f"-DKELVO_DEV_SERVER_URL={url}"], capture_output=True, text=True)
    if configured.returncode != 0:
        raise AssertionError(configured.stdout + configured.stderr)


def configured_url():
    with open(os.path.join(ARGS.build_dir, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("KELVO_DEV_SERVER_URL:"):
                return line.split("=", 1)[1].rstrip("\n")
    raise AssertionError(f"{ARGS.build_dir} is not a dev-server build folder")


def build(url):
    """Configures the dev-server build folder with `url` and builds the shell."""
    configure(url)
    return subprocess.run(["cmake", "--build", ARGS.build_dir, "--target", "kelvo-wellbeing"],
                          capture_output=True, text=True)


def stand_in(bin_dir, name, log):
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "{name} $*" >> "{log}"\n')
    os.chmod(path, 0o755)


def stop(process):
    """Ends a child of the test's own, and closes its pipes."""
    if process.poll() is None:
        process.kill()
    process.wait(timeout=30)
    for pipe in (process.stdout, process.stderr):
        if pipe:
            pipe.close()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class DevServerBuildTest(unittest.TestCase):
    def setUp(self):
        if not os.environ.get("DISPLAY"):
            self.fail("no DISPLAY: run this test under xvfb-run")
        self.work = tempfile.mkdtemp(prefix="kelvo-devserver-test.")
        self.addCleanup(shutil.rmtree, self.work, True)

    def start_shell(self):
        """The dev-server build's shell with recording stand-ins for its programs and speech
        service; answers the process, the path of its standard error, the path of the
        programs' log and the speech stand-in."""
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        log = os.path.join(self.work, "programs.log")
        for name in ("spd-say", "xdg-open"):
            stand_in(bin_dir, name, log)
        speech = SpeechServiceStandIn(os.path.join(self.work, "speechd.sock"))
        self.addCleanup(speech.close)
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   HOME=home, TMPDIR=self.work, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), **speech.environment(bin_dir))
        for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy"):
            env.pop(name, None)
        err_path = os.path.join(self.work, "shell.err")
        with open(err_path, "w") as err:
            shell = subprocess.Popen([os.path.join(ARGS.build_dir, "bin", "kelvo-wellbeing")],
                                     env=env, stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(lambda: shell.poll() is None and shell.kill())
        return shell, err_path, log, speech

    def assert_says_it_is_a_dev_server_build(self, err_path, origin):
        deadline = time.monotonic() + 30
        while True:
            with open(err_path) as f:
                text = f.read()
            if "\n" in text or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(text.split("\n")[0],
                         f"kelvo-wellbeing: a dev-server build: it shows {origin}/ with developer "
                         "tools on, and installs no update")

    def assert_still_running_without_programs(self, shell, log):
        # Well past the 0.9 s after which a started installer would have ended the shell.
        time.sleep(1.5)
        self.assertIsNone(shell.poll(), "the shell ended")
        programs = []
        if os.path.exists(log):
            with open(log) as f:
                programs = f.read().splitlines()
        self.assertEqual([p for p in programs if p.startswith("xdg-open")], [])
        shell.terminate()
        shell.wait(timeout=30)

    def test_values_our_parser_refuses_fail_the_build(self):
        for value, reason in (("http://", "host-missing"),
                              ("ftp://127.0.0.1/", "the scheme is ftp, not http or https")):
            done = build(value)
            self.assertNotEqual(done.returncode, 0, value)
            self.assertIn(f"invalid KELVO_DEV_SERVER_URL: {reason}", done.stdout + done.stderr)

    def test_the_dev_servers_page_calls_commands_and_writes_console_lines(self):
        server = DevServer()
        self.addCleanup(server.server_close)
        port = server.server_address[1]
        origin = f"http://127.0.0.1:{port}"
        done = build(origin)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        shell, err_path, log, speech = self.start_shell()
        self.assert_says_it_is_a_dev_server_build(err_path, origin)

        answers = server.wait_for("/result")
        self.assertEqual(answers, {
            "listen": "listening",
            "name": {"ok": "Kelvo-wellbeing"},
            "version": {"ok": "1.0.0"},
            "identifier": {"ok": "io.kelvo.desktop.wellbeing"},
            "available": {"ok": True},
            "speak": {"ok": None},
            "stop": {"ok": None},
        })
        # The same port under another host name is another origin.
        self.assertEqual(server.wait_for("/result-other"), {
            "name": {"error": "Command app.getName not allowed by ACL"},
            "available": {"error": "Command tts_available not allowed by ACL"},
        })
        update = server.wait_for("/result-update")
        scratch = os.path.join(self.work, "kelvo-update", "kelvo-next.deb")
        self.assertEqual(update["begin"], {"ok": scratch})
        self.assertEqual(update["chunk"], {"ok": 4})
        self.assertEqual(update["events"], [{"received": 4, "total": 4, "percent": 100}])
        self.assertEqual(server.wait_for("/result-install"), {"error": INSTALL_DISABLED})
        self.assert_still_running_without_programs(shell, log)

        with open(err_path) as f:
            err_text = f.read()
        for script_url in (f"{origin}/index.js", f"http://localhost:{port}/other.js",
                           f"{origin}/install.js"):
            self.assertIn(f"{script_url}:1:12: CONSOLE LOG hello from the dev server", err_text)
        self.assertRegex(err_text, rf"{origin}/index.js:\d+:\d+: CONSOLE ERROR commands answered")
        self.assertRegex(err_text, rf"{origin}/index.js:11:14: CONSOLE LOG \[object Object\]\n")
        self.assertNotIn("no-such-module", err_text)
        self.assertIn("rate=0 language=en text=from the dev server", speech.recorded())

    def test_another_users_server_on_the_port_installs_nothing(self):
        # The developer's server is down when the shell starts; another user takes the port.
        port = free_port()
        origin = f"http://127.0.0.1:{port}"
        done = build(origin)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        other = pwd.getpwnam("nobody")
        self.assertNotEqual(other.pw_uid, os.getuid())
        os.chmod(self.work, 0o755)  # so that user can read its server's script
        script = os.path.join(self.work, "other_users_server.py")
        with open(script, "w") as f:
            f.write(OTHER_USERS_SERVER)
        os.chmod(script, 0o644)

        shell, err_path, log, _ = self.start_shell()
        self.assert_says_it_is_a_dev_server_build(err_path, origin)
        server = subprocess.Popen(
            ["setpriv", f"--reuid={other.pw_uid}", f"--regid={other.pw_gid}", "--clear-groups",
             "--", sys.executable, script, str(port)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, cwd="/")
        self.addCleanup(stop, server)
        # The server prints each result the page posts; the shell's next attempt finds it.
        ready, _, _ = select.select([server.stdout], [], [], 60)
        if not ready:
            with open(err_path) as f:
                self.fail("the page never posted its result; the shell printed: " + f.read())
        line = server.stdout.readline()
        if not line:
            self.fail("the other user's server ended: " + server.stderr.read())
        result = json.loads(line)
        scratch = os.path.join(self.work, "kelvo-update", "theirs.AppImage")
        self.assertEqual(result, {
            "begin": {"ok": scratch},
            "chunk": {"ok": 3},
            "events": [{"received": 3, "total": 3, "percent": 100}],
            "install": {"error": INSTALL_DISABLED},
        })
        self.assertEqual(os.stat(scratch).st_mode & 0o777, 0o600, "made executable")
        self.assert_still_running_without_programs(shell, log)

    def test_cannot_be_installed_or_packaged(self):
        prefix = os.path.join(self.work, "prefix")
        os.makedirs(prefix)
        assert_cannot_be_installed_or_packaged(self, ARGS.build_dir, prefix)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    # The folder is left configured as it was found, so that it still builds afterwards.
    original = configured_url()
    try:
        program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    finally:
        configure(original)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
