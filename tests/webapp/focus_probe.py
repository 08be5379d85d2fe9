"""An assistive technology's view of one application, for tests.

Walks the accessibility tree of the application with the process id given and prints every
object that has the focused state, one line each, in tree order ("<depth> <role>\\t<name>").
It is a process of its own: the application answers the tree's questions from its main loop,
which the test keeps running meanwhile; and a fresh one for each look, so nothing it reads
comes from an older cache. (Turning libatspi's cache off instead makes it ask the application
from inside its own event dispatch, where it waits for ever.) Exit status 2: no application has that process id.

    focus_probe.py <pid>
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 40
MAX_OBJECTS = 5000


def walk(accessible, depth, seen):
    if accessible is None or depth > MAX_DEPTH or seen[0] >= MAX_OBJECTS:
        return
    seen[0] += 1
    if accessible.get_state_set().contains(Atspi.StateType.FOCUSED):
        # The role as its enum nick ("push-button", "entry"), not its display name ("push button").
        print("%d %s\t%s" % (depth, accessible.get_role().value_nick, accessible.get_name() or ""))
    for index in range(accessible.get_child_count()):
        walk(accessible.get_child_at_index(index), depth + 1, seen)


def main():
    pid = int(sys.argv[1])
    # No question may keep a waiting test for long.
    Atspi.set_timeout(5000, 10000)
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is None or application.get_process_id() != pid:
            continue
        walk(application, 0, [0])
        return 0
    return 2


if __name__ == "__main__":
    sys.exit(main())
