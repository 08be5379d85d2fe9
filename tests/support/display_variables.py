"""The display a test script passes on to the shell it starts."""

import os


def display_variables():
    """The display variables of this run, X11 or Wayland; empty when there is none. The shell
    gets a runtime folder of its own, so a Wayland socket name relative to ours is made
    absolute."""
    env = {}
    if os.environ.get("DISPLAY"):
        env["DISPLAY"] = os.environ["DISPLAY"]
    wayland = os.environ.get("WAYLAND_DISPLAY")
    if wayland:
        if not os.path.isabs(wayland):
            wayland = os.path.join(os.environ.get("XDG_RUNTIME_DIR", ""), wayland)
        env["WAYLAND_DISPLAY"] = wayland
    return env
