#!/usr/bin/python3
"""Outside tools that never answer: the window still closes and the program ends.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_hanging_tools.py closing_ends_the_program_while_a_tool_hangs
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402

SEEN = '{\n  "show_permission_notice": false,\n  "delete_notice_seen": true\n}\n'


def stand_in_that_hangs(s, name):
    """A tool on PATH that notes its process id and then sleeps for ever."""
    bin_dir = os.path.join(s.tmp, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    path = os.path.join(bin_dir, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho $$ >> '%s/pids'\nexec sleep 1000\n" % bin_dir)
    os.chmod(path, 0o755)
    return bin_dir


def running(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def closing_ends_the_program_while_a_tool_hangs():
    with Session() as s:
        bin_dir = stand_in_that_hangs(s, "flatpak")
        stand_in_that_hangs(s, "snap")
        s.write_config("settings.json", SEEN)
        app = s.start_app(env={"PATH": bin_dir + ":/usr/local/bin:/usr/bin:/bin"})
        app.frame()
        pids_file = os.path.join(bin_dir, "pids")
        wait_for(lambda: os.path.exists(pids_file), what="a call of the hanging flatpak")
        s.screenshot("hanging-tool-before-close")
        app.close_window()
        started = time.monotonic()
        assert app.wait_exit(timeout=8) == 0
        assert time.monotonic() - started < 5, "closing took %.1f s" % (time.monotonic() - started)
        with open(pids_file) as f:
            pids = [int(line) for line in f if line.strip()]
        wait_for(lambda: not any(running(p) for p in pids), timeout=3, what="the hanging tools to be ended")


TESTS = [
    closing_ends_the_program_while_a_tool_hangs,
]

if __name__ == "__main__":
    harness.run_tests(TESTS)
