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
        # A stand-in spd-say first on PATH: the speech probe finds it, and what it is asked
        # to say lands in the log.
        bin_dir = os.path.join(self.work, "bin")
        os.makedirs(bin_dir)
        self.log = os.path.join(self.work, "spd-say.log")
        with open(os.path.join(bin_dir, "spd-say"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.log}"\n')
        os.chmod(os.path.join(bin_dir, "spd-say"), 0o755)
        home = os.path.join(self.work, "home")
        os.makedirs(os.path.join(home, "runtime"), mode=0o700)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""),
                   HOME=home, TMPDIR=self.work, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_RUNTIME_DIR=os.path.join(home, "runtime"), **displays)
        self.driver = Driver(env)
        self.addCleanup(self.stop_everything)

    def stop_everything(self):
        leftovers = [p for p in children_of(self.driver.proc.pid) if exe_of(p) == self.shell]
        self.driver.stop()
        for pid in leftovers:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)

    def spoken(self):
        try:
            with open(self.log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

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
                (value) => done({ok: value}), (error) => done({error: String(error)}));""",
            "args": []})
        self.assertEqual(available, {"ok": True})

        # A command with arguments goes all the way to a child process.
        spoken = self.call("POST", f"/session/{sid}/execute/async", {"script": """
            const done = arguments[arguments.length - 1];
            window.__KELVO__.invoke('tts_speak', {text: arguments[0], lang: 'en-US', rate: 1.5})
                .then((value) => done({ok: value}), (error) => done({error: String(error)}));""",
            "args": ["from the driver"]})
        self.assertEqual(spoken, {"ok": None})
        # The speaking process is not waited for by the shell; give it a moment.
        deadline = time.monotonic() + 10
        while "from the driver" not in self.spoken() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIn("-r 50 -l en -- from the driver", self.spoken().splitlines())

        self.assertIsNone(self.call("DELETE", f"/session/{sid}"))
        deadline = time.monotonic() + 10
        while alive(shell_pid) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(alive(shell_pid), "the shell is still running after the session ended")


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
        self.assertIn(lines[1], ("{'ok': True, 'error': None}", "{'error': None, 'ok': True}"))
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
