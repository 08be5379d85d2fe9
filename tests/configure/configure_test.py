#!/usr/bin/env python3
"""Configuring the project as a page's developers do, in fresh build folders: a folder of
assets that is missing or has no index.html stops the configure with a message that says
so; a dev-server or inspector build gets no package and refuses to install, and the release
preset makes a folder configured for development a release build again; source maps are
left out of the builds that have no inspector.

Usage: configure_test.py --source SOURCE_DIR [--cmake CMAKE]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ARGS = None


class ConfigureTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelvo-configure-test.")
        self.addCleanup(shutil.rmtree, self.work, True)

    def configure(self, *options):
        build = tempfile.mkdtemp(prefix="build.", dir=self.work)
        done = subprocess.run(
            [ARGS.cmake, "-S", ARGS.source, "-B", build, "-G", "Ninja",
             "-DKELVO_BUILD_TESTS=OFF", "-DKELVO_BUILD_BENCHMARKS=OFF", *options],
            capture_output=True, text=True)
        return build, done

    def assert_fails_naming(self, done, *texts):
        self.assertNotEqual(done.returncode, 0, done.stdout)
        # CMake wraps long messages; compare with the line breaks and indentation taken out.
        flat = " ".join(done.stderr.split())
        for text in texts:
            self.assertIn(text, flat)

    def assert_never_shipped(self, option, kind):
        """A build configured with `option` configures, but has no package and installs
        nothing, saying it is `kind`."""
        build, done = self.configure(option)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertFalse(os.path.exists(os.path.join(build, "CPackConfig.cmake")))
        prefix = os.path.join(self.work, "prefix")
        os.makedirs(prefix)
        installed = subprocess.run([ARGS.cmake, "--install", build, "--prefix", prefix],
                                   capture_output=True, text=True)
        self.assert_fails_naming(installed, kind, "never installed or packaged")
        self.assertEqual(os.listdir(prefix), [])

    def write_page(self, *names, text="x\n"):
        """A folder of assets holding `names` (paths inside it), and its path."""
        page = os.path.join(self.work, "dist")
        for name in names:
            path = os.path.join(page, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return page

    def test_a_missing_assets_folder_stops_the_configure(self):
        missing = os.path.join(self.work, "dist")
        _, done = self.configure(f"-DKELVO_ASSETS_DIR={missing}")
        self.assert_fails_naming(done, f"KELVO_ASSETS_DIR: {missing} is not a folder")

    def test_a_folder_without_index_html_stops_the_configure(self):
        # An index.html further down is not the entry.
        page = self.write_page("app.js", "pages/index.html")
        _, done = self.configure(f"-DKELVO_ASSETS_DIR={page}")
        self.assert_fails_naming(done, f"KELVO_ASSETS_DIR: {page} holds no index.html",
                                 "kelvo://localhost/index.html")

    def test_a_folder_with_index_html_configures(self):
        page = self.write_page("index.html", text="<!doctype html>\n")
        build, done = self.configure(f"-DKELVO_ASSETS_DIR={page}")
        self.assertEqual(done.returncode, 0, done.stderr)
        # A build meant to ship has its package configuration.
        self.assertTrue(os.path.exists(os.path.join(build, "CPackConfig.cmake")))

    def test_hardware_acceleration_takes_auto_on_or_off(self):
        for value in ("auto", "on", "off"):
            _, done = self.configure(f"-DKELVO_HARDWARE_ACCELERATION={value}")
            self.assertEqual(done.returncode, 0, done.stderr)
        _, done = self.configure("-DKELVO_HARDWARE_ACCELERATION=yes")
        self.assert_fails_naming(done, 'KELVO_HARDWARE_ACCELERATION: "yes" is none of auto, on, off.')

    def test_a_dev_server_build_has_no_package_and_refuses_to_install(self):
        self.assert_never_shipped("-DKELVO_DEV_SERVER_URL=http://127.0.0.1:5173/",
                                  "a dev-server build (KELVO_DEV_SERVER_URL set)")

    def test_the_release_preset_undoes_every_development_setting(self):
        # A folder once configured for development becomes a release build again: no dev
        # server page with the inspector on, no WebDriver, in what may then be packaged.
        build = tempfile.mkdtemp(prefix="build.", dir=self.work)
        for preset, options in (("devserver", ["-DKELVO_ENABLE_AUTOMATION=ON",
                                               "-DKELVO_INSPECTOR=ON"]), ("release", [])):
            done = subprocess.run([ARGS.cmake, "-S", ARGS.source, "--preset", preset, "-B", build,
                                   *options], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
        cache = {}
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(("#", "//")) or "=" not in line:
                    continue
                name_and_type, value = line.rstrip("\n").split("=", 1)
                cache[name_and_type.split(":", 1)[0]] = value
        self.assertEqual(cache["KELVO_DEV_SERVER_URL"], "")
        self.assertEqual(cache["KELVO_ENABLE_AUTOMATION"], "OFF")
        self.assertEqual(cache["KELVO_INSPECTOR"], "OFF")
        self.assertEqual(cache["CMAKE_BUILD_TYPE"], "Release")
        self.assertTrue(os.path.exists(os.path.join(build, "CPackConfig.cmake")),
                        "the release build has no package")

    def test_an_inspector_build_has_no_package_and_refuses_to_install(self):
        self.assert_never_shipped("-DKELVO_INSPECTOR=ON", "an inspector build (KELVO_INSPECTOR=ON)")

    def test_source_maps_are_left_out_where_no_inspector_reads_them(self):
        page = self.write_page("index.html", "assets/app.js", "assets/app.js.map",
                               "assets/vendor.js.map", "assets/mapping.json")
        line = f"{page}: 2 source map (.map) files left out"
        for build_type, options, kept in (("Release", [], 3), ("MinSizeRel", [], 3),
                                          ("RelWithDebInfo", [], 5), ("Debug", [], 5),
                                          ("Release", ["-DKELVO_INSPECTOR=ON"], 5)):
            with self.subTest(build_type=build_type, options=options):
                build, done = self.configure(f"-DKELVO_ASSETS_DIR={page}",
                                             f"-DCMAKE_BUILD_TYPE={build_type}", *options)
                self.assertEqual(done.returncode, 0, done.stderr)
                lines = [text for text in done.stdout.splitlines() if "source map" in text]
                self.assertEqual(lines, [f"-- {line}: only an inspector reads them, and this "
                                         "build type has none"] if kept == 3 else [])
                with open(os.path.join(build, "app", "embedded", "embedded_assets",
                                       "table.cpp")) as f:
                    self.assertIn(f"embedded_assets(k_assets, {kept});", f.read())


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--cmake", default="cmake")
    ARGS, rest = parser.parse_known_args()
    program = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
