"""For the scripts that test a build which must never ship (the automation and dev-server
builds): such a build refuses to install and has no package configuration."""

import os
import subprocess


def assert_cannot_be_installed_or_packaged(test, build_dir, prefix):
    """`cmake --install` of `build_dir` into the empty folder `prefix` fails, says why and
    writes nothing there; and the build folder holds no package configuration."""
    done = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix],
                          capture_output=True, text=True)
    test.assertNotEqual(done.returncode, 0, done.stdout)
    test.assertIn("never installed", done.stderr)
    test.assertEqual(os.listdir(prefix), [])
    test.assertFalse(os.path.exists(os.path.join(build_dir, "CPackConfig.cmake")))
