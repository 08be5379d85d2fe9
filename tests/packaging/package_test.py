#!/usr/bin/env python3
"""The Debian package as a user's machine gets it: built by CPack from this build tree, its
control fields and file list read back with dpkg-deb, and the shell started from the
unpacked files, where it must load its web-process extension from beside itself rather than
from the build tree.

Needs a display (DISPLAY as under xvfb-run, or WAYLAND_DISPLAY as under weston) for the start.

Usage: package_test.py --cpack CPACK --config CPackConfig.cmake --bindir BIN
                       --private-libdir LIBDIR --datadir DATA --version VERSION
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

# Helpers shared by the test scripts, which run by their path.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir,
                                "support"))
from display_variables import display_variables  # noqa: E402

APP_ID = "io.kelvo.desktop.wellbeing"
PACKAGE = "kelvo-wellbeing"
EXTENSION = "webapp-web-extension.so"
ARGS = None


def run(cmd, **kwargs):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kwargs).stdout


def relations(field):
    """Package names of a Depends-style field, without versions or alternatives."""
    names = []
    for entry in field.split(","):
        for alternative in entry.split("|"):
            name = alternative.strip().split(" ")[0].split("(")[0]
            if name:
                names.append(name)
    return names


def elf_files(root):
    """The ELF files under `root`, as dpkg-shlibdeps is given them when the package is built."""
    found = []
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        found.append(path)
    return sorted(found)


def shlibdeps(files):
    """The relations this machine's dpkg-shlibdeps gives for `files`, as "name (>= version)"."""
    with tempfile.TemporaryDirectory(prefix="kelvo-shlibdeps.") as work:
        # It reads the package list of a source package's debian/control.
        os.mkdir(os.path.join(work, "debian"))
        with open(os.path.join(work, "debian", "control"), "w") as f:
            f.write(f"Source: {PACKAGE}\n\nPackage: {PACKAGE}\nArchitecture: any\n")
        out = run(["dpkg-shlibdeps", "-O"] + files, cwd=work)
    for line in out.splitlines():
        if line.startswith("shlibs:Depends="):
            return [r.strip() for r in line.split("=", 1)[1].split(",") if r.strip()]
    raise AssertionError(f"no shlibs:Depends from dpkg-shlibdeps: {out!r}")


def owning_package(soname):
    """The installed package that ships the library file `soname` (libgtk-3-0t64 on Debian 13)."""
    multiarch = run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()
    packages = set()
    for line in run(["dpkg-query", "-S", f"*/{multiarch}/{soname}"]).splitlines():
        if line.startswith("diversion "):
            continue
        owners, path = line.split(": ", 1)
        if path.endswith(f"/{multiarch}/{soname}"):
            packages.update(owner.partition(":")[0] for owner in owners.split(", "))
    if len(packages) != 1:
        raise AssertionError(f"expected one package shipping {soname}, found {sorted(packages)}")
    return packages.pop()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise ValueError(f"{path} is not a PNG")
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def descendants(pid):
    """Every process below `pid`, from the parent links in /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name is in parentheses and may hold spaces; the parent id follows it.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def maps_of(pid):
    try:
        with open(f"/proc/{pid}/maps") as f:
            return f.read()
    except OSError:
        return ""


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="kelvo-package-test.")
        out = os.path.join(cls.work, "out")
        started = time.monotonic()
        config = os.path.abspath(ARGS.config)
        subprocess.run([ARGS.cpack, "--config", config, "-G", "DEB", "-B", out], check=True,
                       cwd=cls.work)
        cls.build_seconds = time.monotonic() - started
        debs = [name for name in os.listdir(out) if name.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"expected one .deb, found {debs}")
        cls.deb_name = debs[0]
        cls.deb = os.path.join(out, debs[0])
        cls.root = os.path.join(cls.work, "root")
        run(["dpkg-deb", "-x", cls.deb, cls.root])
        prefix = "usr"
        cls.bin = os.path.join(prefix, ARGS.bindir)
        cls.private = os.path.join(prefix, ARGS.private_libdir)
        cls.share = os.path.join(prefix, ARGS.datadir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).rstrip("\n")

    def test_file_name_follows_debian_convention(self):
        arch = run(["dpkg", "--print-architecture"]).strip()
        self.assertEqual(self.deb_name, f"{PACKAGE}_{ARGS.version}_{arch}.deb")

    def test_control_fields(self):
        arch = run(["dpkg", "--print-architecture"]).strip()
        exact = [
            ("Package", PACKAGE),
            ("Version", ARGS.version),
            ("Architecture", arch),
            ("Maintainer", "Kelvo"),
            ("Section", "utils"),
            ("Homepage", "https://kelvo.app"),
            ("Recommends", "speech-dispatcher"),
        ]
        for name, value in exact:
            with self.subTest(field=name):
                self.assertEqual(self.field(name), value)
        with self.subTest(field="Description"):
            lines = self.field("Description").split("\n")
            self.assertEqual(lines[0], "Kelvo desktop standalone \u2014 wellbeing")
            self.assertEqual(len(lines[0].encode("utf-8")), 38)
            self.assertGreater(len(lines), 1, "no extended description")
        # The libraries come from the shlibs of what is really linked, as this release's
        # dpkg-shlibdeps names them (Debian 13's 64-bit time packages end in "t64"); xdg-utils
        # and bubblewrap (the programs the shell starts by name) are ours.
        field = self.field("Depends")
        depends = relations(field)
        with self.subTest(depends="shlibdeps of the packaged programs, xdg-utils, bubblewrap"):
            self.assertEqual(sorted(r.strip() for r in field.split(",")),
                             sorted(shlibdeps(elf_files(self.root)) + ["xdg-utils", "bubblewrap"]))
        for soname in ("libgtk-3.so.0", "libwebkit2gtk-4.1.so.0", "libc.so.6"):
            with self.subTest(depends=soname):
                self.assertIn(owning_package(soname), depends)
        with self.subTest(depends="no development packages"):
            self.assertEqual([d for d in depends if d.endswith("-dev")], [])

    def test_files_are_exactly_the_installed_set(self):
        listing = run(["dpkg-deb", "-c", self.deb])
        files = {}
        for line in listing.splitlines():
            parts = line.split(None, 5)
            mode, path = parts[0], parts[5]
            if mode.startswith("d"):
                continue
            files[os.path.normpath(path.lstrip("./"))] = mode
        hicolor = os.path.join(self.share, "icons", "hicolor")
        expected = {
            os.path.join(self.bin, "kelvo-wellbeing"): "-rwxr-xr-x",
            os.path.join(self.private, EXTENSION): "-rw-r--r--",
            os.path.join(self.share, "applications", f"{APP_ID}.desktop"): "-rw-r--r--",
            os.path.join(self.share, "metainfo", f"{APP_ID}.metainfo.xml"): "-rw-r--r--",
        }
        for size in ("32x32", "128x128", "256x256", "512x512"):
            expected[os.path.join(hicolor, size, "apps", f"{APP_ID}.png")] = "-rw-r--r--"
        # Nothing of the build tree's test programs, and nothing else in the folder the
        # shell loads every module from.
        self.assertEqual(files, expected)

    def test_icons_sit_under_their_real_sizes(self):
        apps = os.path.join(self.root, self.share, "icons", "hicolor")
        sizes = sorted(os.listdir(apps))
        self.assertEqual(sizes, ["128x128", "256x256", "32x32", "512x512"])
        for size in sizes:
            with self.subTest(size=size):
                w, h = png_size(os.path.join(apps, size, "apps", f"{APP_ID}.png"))
                self.assertEqual(f"{w}x{h}", size)

    def test_desktop_entry_names_installed_files(self):
        with open(os.path.join(self.root, self.share, "applications", f"{APP_ID}.desktop")) as f:
            entry = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertTrue(os.access(os.path.join(self.root, self.bin, entry["Exec"].split()[0]),
                                  os.X_OK))
        self.assertEqual(entry["Icon"], APP_ID)
        self.assertEqual(entry["StartupWMClass"], APP_ID)
        with open(os.path.join(self.root, self.share, "metainfo", f"{APP_ID}.metainfo.xml")) as f:
            metainfo = f.read()
        self.assertIn(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>', metainfo)
        self.assertIn(f'<release version="{ARGS.version}"', metainfo)

    def test_unpacked_shell_loads_its_extension_from_beside_itself(self):
        displays = display_variables()
        if not displays:
            self.fail("no DISPLAY or WAYLAND_DISPLAY: run this test under xvfb-run or weston")
        shell = os.path.realpath(os.path.join(self.root, self.bin, "kelvo-wellbeing"))
        extension = os.path.realpath(os.path.join(self.root, self.private, EXTENSION))
        home = os.path.join(self.work, "home")
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime,
                   **displays)
        # Started from elsewhere, so nothing can be found relative to the working directory.
        log_path = os.path.join(self.work, "shell.log")
        log = open(log_path, "w")
        proc = subprocess.Popen([shell], env=env, cwd=home, stdout=log, stderr=subprocess.STDOUT)
        log.close()
        loaded_in = None
        try:
            deadline = time.monotonic() + 30
            while loaded_in is None and time.monotonic() < deadline:
                if proc.poll() is not None:
                    with open(log_path) as f:
                        self.fail(f"the shell ended with {proc.returncode}: {f.read()}")
                for pid in descendants(proc.pid):
                    if extension in maps_of(pid):
                        loaded_in = pid
                        break
                time.sleep(0.1)
            self.assertIsNotNone(loaded_in, f"no web process of the shell mapped {extension}")
            with open(f"/proc/{loaded_in}/comm") as f:
                self.assertTrue(f.read().startswith("WebKitWebProces"))
            # Only the unpacked copy: the build tree's, where the shell was linked, is not used.
            mapped = {line.split(None, 5)[5] for line in maps_of(loaded_in).splitlines()
                      if line.endswith("/" + EXTENSION)}
            self.assertEqual(mapped, {extension})
        finally:
            children = descendants(proc.pid)
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            # The web processes leave with the shell's socket; make sure of the stragglers.
            for pid in children:
                for _ in range(50):
                    if not alive(pid):
                        break
                    time.sleep(0.1)
                else:
                    os.kill(pid, signal.SIGKILL)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--cpack", "--config", "--bindir", "--private-libdir", "--datadir", "--version"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    for tool in ("dpkg-deb", "dpkg-shlibdeps"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing (package dpkg-dev)", file=sys.stderr)
            return 1
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
