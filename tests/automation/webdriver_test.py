#!/usr/bin/env python3
"""A WebDriver session in the automation build of the shell, as the panel's developers run
their end-to-end suites: Debian's WebKitWebDriver starts the shell, the session drives the
panel window itself, a script calls a command through the page-side API, and deleting the
session ends the shell. The web developers' guide's Python selenium example runs as written.
Also checks that an automation build cannot be installed or packaged.

Needs a display (DISPLAY as under xvfb-run, or WAYLAND_DISPLAY as under weston) and
WebKitWebDriver (package webkit2gtk-driver).

Usage: webdriver_test.py --shell BUILD/bin/kelvo-wellbeing --build-dir BUILD
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

# Helpers shared by the test scripts, which run by their path.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "support"))
from display_variables import display_variables  # noqa: E402
from speech_service_stand_in import SpeechServiceStandIn  # noqa: E402
from unshippable_build import assert_cannot_be_installed_or_packaged  # noqa: E402

ARGS = None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry))
    return found


def exe_of(pid):
    try:
        return os.path.realpath(f"/proc/{pid}/exe")
    except OSError:
        return ""


class Driver:
    """WebKitWebDriver on a free loopback port, spoken to with plain HTTP and JSON."""

    def __init__(self, env):
        self.port = free_port()
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=local"],
                                     env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while True:
            try:
                status, body = self.request("GET", "/status", timeout=2)
                if status == 200 and body["value"]["ready"]:
                    return
            except OSError:
                pass
            if self.proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("WebKitWebDriver did not come up")
            time.sleep(0.1)

    def request(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data,
                                     method=method,
                                     headers={"Content-Type": "application/json; charset=utf-8"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return resp.status, json.loads(resp.read())
        except urllib.error.HTTPError as e:
            payload = e.read()
            return e.code, json.loads(payload) if payload else None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class WebDriverSessionTest(unittest.TestCase):
    def setUp(self):
        displays = display_variables()
        if not displays:
            self.fail("no DISPLAY or WAYLAND_DISPLAY: run this test under xvfb-run or weston")
        self.shell = os.path.realpath(ARGS.shell)
        self.work = tempfile.mkdtemp(prefix="kelvo-webdriver-test.")
        self.addCleanup(shutil.rmtree, self.work, True)
        # A stand-in spd-say first on PATH, which the speech probe finds, and a stand-in
        # speech service that records what it is asked to say.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "spd-say"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(bin_dir, "spd-say"), 0o755)
        self.speech = SpeechServiceStandIn(os.path.join(self.work, "speechd.sock"))
        self.addCleanup(self.speech.close)
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   HOME=home, TMPDIR=self.work, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), **displays,
                   **self.speech.environment(bin_dir))
        self.driver = Driver(env)
        self.addCleanup(self.stop_everything)

    def stop_everything(self):
        leftovers = [p for p in children_of(self.driver.proc.pid) if exe_of(p) == self.shell]
        self.driver.stop()
        for pid in leftovers:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)

    def spoken(self):
        return "\n".join(self.speech.recorded())

    def call(self, method, path, body=None):
        status, answer = self.driver.request(method, path, body)
        self.assertEqual(status, 200, f"{method} {path}: {answer}")
        return answer["value"]

    def test_session_drives_the_panel_window_and_ends_the_shell(self):
        started = time.monotonic()
        # The shell reads no argument, so the list stays empty; the browser name is the
        # product name exactly, or the driver refuses to match.
        session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "Kelvo-wellbeing",
            "webkitgtk:browserOptions": {"binary": self.shell, "args": []}}}})
        print(f"session opened in {time.monotonic() - started:.2f} s", file=sys.stderr)
        sid = session["sessionId"]
        caps = session["capabilities"]
        self.assertEqual(caps["browserName"], "Kelvo-wellbeing")
        # WebKit leaves trailing zero parts out of the version it reports.
        parts = caps["browserVersion"].split(".")
        self.assertEqual(parts + ["0"] * (3 - len(parts)), ["1", "0", "0"])

        shells = [p for p in children_of(self.driver.proc.pid) if exe_of(p) == self.shell]
        self.assertEqual(len(shells), 1, "the driver should have started one shell")
        shell_pid = shells[0]

        # The session's one browsing context is the panel window showing the built-in page.
        handles = self.call("GET", f"/session/{sid}/window/handles")
        self.assertEqual(len(handles), 1, handles)
        self.assertEqual(self.call("GET", f"/session/{sid}/window"), handles[0])
        self.assertEqual(self.call("GET", f"/session/{sid}/url"), "kelvo://localhost/index.html")

        available = self.call("POST", f"/session/{sid}/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            window.__KELVO__.invoke('tts_available', {}).then(
                (value) => done({ok: value}), (reason) => done({reason: String(reason)}));""",
            "args": []})
        self.assertEqual(available, {"ok": True})

        # A command with arguments goes all the way to a child process.
        spoken = self.call("POST", f"/session/{sid}/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            window.__KELVO__.invoke('tts_speak', {text: arguments[0], lang: 'en-US', rate: 1.5})
                .then((value) => done({ok: value}), (reason) => done({reason: String(reason)}));""",
            "args": ["from the driver"]})
        self.assertEqual(spoken, {"ok": None})
        # The speaking process is not waited for by the shell; give it a moment.
        deadline = time.monotonic() + 10
        while "from the driver" not in self.spoken() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("rate=50 language=en text=from the driver", self.spoken().splitlines())

        self.assertIsNone(self.call("DELETE", f"/session/{sid}"))
        deadline = time.monotonic() + 10
        while alive(shell_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(shell_pid), "the shell is still running after the session ended")

    def open_session(self):
        session = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "Kelvo-wellbeing",
            "webkitgtk:browserOptions": {"binary": self.shell, "args": []}}}})
        shells = [p for p in children_of(self.driver.proc.pid) if exe_of(p) == self.shell]
        self.assertEqual(len(shells), 1, "the driver should have started one shell")
        return session["sessionId"], shells[0]

    def end_session(self, sid, shell_pid):
        self.assertIsNone(self.call("DELETE", f"/session/{sid}"))
        deadline = time.monotonic() + 10
        while alive(shell_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(shell_pid), "the shell is still running after the session ended")

    def test_sessions_keep_their_web_data_to_themselves(self):
        home = os.path.join(self.work, "home")
        # The user's own data and cache folders, as an installed shell leaves them. (Other
        # programs' caches under the same home, fontconfig's or GStreamer's, may change.)
        folders = [os.path.join(home, top, "io.kelvo.desktop.wellbeing")
                   for top in ("data", "cache")]
        for folder in folders:
            os.makedirs(os.path.join(folder, "localstorage"))
            with open(os.path.join(folder, "localstorage", "kelvo_localhost_0.localstorage"),
                      "wb") as f:
                f.write(b"the user's own \0 bytes")
        before = {folder: tree_snapshot(folder) for folder in folders}

        sid, shell_pid = self.open_session()
        stored = self.call("POST", f"/session/{sid}/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            localStorage.setItem('run', 'first');
            const open = indexedDB.open('suite', 1);
            open.onupgradeneeded = () => open.result.createObjectStore('things');
            open.onerror = () => done('indexedDB: ' + open.error);
            open.onsuccess = () => {
              const tx = open.result.transaction('things', 'readwrite');
              tx.objectStore('things').put('kept', 'key');
              tx.oncomplete = () => { open.result.close(); done(localStorage.getItem('run')); };
              tx.onerror = () => done('put: ' + tx.error);
            };""", "args": []})
        self.assertEqual(stored, "first")
        # Within one session the data lasts across reloads, as a suite's steps expect.
        self.call("POST", f"/session/{sid}/refresh", {})
        kept = self.call("POST", f"/session/{sid}/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            const open = indexedDB.open('suite', 1);
            open.onerror = () => done('indexedDB: ' + open.error);
            open.onsuccess = () => {
              const get = open.result.transaction('things').objectStore('things').get('key');
              get.onsuccess = () => done([localStorage.getItem('run'), get.result]);
              get.onerror = () => done('get: ' + get.error);
            };""", "args": []})
        self.assertEqual(kept, ["first", "kept"])
        self.end_session(sid, shell_pid)
        self.assertEqual(tree_changes(before), [],
                         "the session changed the user's data or cache folder")

        # The next session starts from nothing.
        sid, shell_pid = self.open_session()
        self.assertIsNone(self.call("POST", f"/session/{sid}/execute/sync", {
            "script": "return localStorage.getItem('run');", "args": []}))
        self.end_session(sid, shell_pid)
        self.assertEqual(tree_changes(before), [])


def tree_snapshot(root):
    """Every file and folder under `root`: its kind and mode and, for files, its bytes."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            content = None
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    content = f.read()
            found[os.path.relpath(path, root)] = (info.st_mode, content)
    return found


def tree_changes(snapshots):
    """What was added, removed or changed in the folders of `snapshots` since they were taken."""
    changes = []
    for root, before in snapshots.items():
        after = tree_snapshot(root)
        for name in sorted(before.keys() | after.keys()):
            if name not in after:
                changes.append(f"removed {root}/{name}")
            elif name not in before:
                changes.append(f"added {root}/{name}")
            elif after[name] != before[name]:
                changes.append(f"changed {root}/{name}")
    return changes


GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs",
                     "web-developers.md")
SNIPPET_MARK = "<!-- webdriver-python-snippet -->"


def guide_snippet():
    """The Python selenium example of the web developers' guide, exactly as a reader copies it."""
    with open(GUIDE) as f:
        text = f.read()
    start = text.index("```python\n", text.index(SNIPPET_MARK)) + len("```python\n")
    return text[start:text.index("```", start)]


def python_with_selenium():
    """An interpreter that imports Debian's python3-selenium, or None."""
    for candidate in dict.fromkeys([sys.executable, "/usr/bin/python3"]):
        if candidate and os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import selenium"], capture_output=True).returncode == 0:
            return candidate
    return None


def shells_with_home(shell, home):
    """Running copies of `shell` started with HOME=`home`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or exe_of(int(entry)) != shell or not alive(int(entry)):
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if f"HOME={home}".encode() in f.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            pass
    return found


class GuideSnippetTest(unittest.TestCase):
    """The guide's selenium example runs as written, from a folder laid out as it expects."""

    def test_the_guide_python_snippet_runs(self):
        displays = display_variables()
        if not displays:
            self.fail("no DISPLAY or WAYLAND_DISPLAY: run this test under xvfb-run or weston")
        python = python_with_selenium()
        self.assertIsNotNone(python, "no python3 imports selenium (package python3-selenium)")
        shell = os.path.realpath(ARGS.shell)
        work = tempfile.mkdtemp(prefix="kelvo-guide-snippet.")
        self.addCleanup(shutil.rmtree, work, True)
        # The snippet names the shell relative to the project's folder.
        os.makedirs(os.path.join(work, "build", "automation", "bin"))
        os.symlink(shell, os.path.join(work, "build", "automation", "bin", "kelvo-wellbeing"))
        bin_dir = os.path.join(work, "stand-ins")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "spd-say"), "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(os.path.join(bin_dir, "spd-say"), 0o755)
        home = os.path.join(work, "home")
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), **displays)
        done = subprocess.run([python, "-c", guide_snippet()], cwd=work, env=env,
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(lines[0], "kelvo://localhost/index.html", done.stdout)
        self.assertIn(lines[1], ("{'ok': True, 'reason': None}", "{'reason': None, 'ok': True}"))
        deadline = time.monotonic() + 10
        while shells_with_home(shell, home) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(shells_with_home(shell, home), [], "quit() left the shell running")


class AutomationBuildTest(unittest.TestCase):
    def test_cannot_be_installed_or_packaged(self):
        prefix = tempfile.mkdtemp(prefix="kelvo-automation-install.")
        self.addCleanup(shutil.rmtree, prefix, True)
        assert_cannot_be_installed_or_packaged(self, ARGS.build_dir, prefix)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--shell", required=True)
    parser.add_argument("--build-dir", required=True)
    ARGS, rest = parser.parse_known_args()
    if shutil.which("WebKitWebDriver") is None:
        print("WebKitWebDriver is missing (package webkit2gtk-driver)", file=sys.stderr)
        return 1
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
