#!/usr/bin/python3
"""Outside tools and folders that never answer: the window still comes up, its pages say they are
still reading, the rest of it works, and closing ends the program.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_hanging_tools.py closing_ends_the_program_while_a_tool_hangs
"""

import os
import shutil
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
        f.write("#!/bin/sh\necho $$ >> '%s/pids'\necho $$ >> '%s/%s.calls'\nexec sleep 1000\n"
                % (bin_dir, bin_dir, name))
    os.chmod(path, 0o755)
    return bin_dir


def stand_in_crontab_waiting_for(s, answer, table):
    """A crontab whose "-l" answers with `table` only once the file `answer` exists."""
    bin_dir = os.path.join(s.tmp, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    table_path = os.path.join(s.tmp, "crontab-table")
    with open(table_path, "w") as f:
        f.write(table)
    path = os.path.join(bin_dir, "crontab")
    with open(path, "w") as f:
        f.write("#!/bin/sh\necho $$ >> '%s/pids'\nwhile [ ! -e '%s' ]; do sleep 0.1; done\ncat '%s'\n"
                % (bin_dir, answer, table_path))
    os.chmod(path, 0o755)
    return bin_dir


def autostart_entry_and_fifo(s):
    """The user's autostart folder with one entry and a FIFO named like an entry."""
    folder = os.path.join(s.config_home, "autostart")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "notes.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/notes --tray\n")
    os.mkfifo(os.path.join(folder, "x.desktop"))


def start_with_hanging_folder(s, hanging, env):
    """The program in a mount namespace of its own where the folder `hanging` never answers."""
    if os.geteuid() != 0 or not os.access("/dev/fuse", os.R_OK | os.W_OK) or not shutil.which("unshare"):
        raise harness.Skip("a folder that never answers needs root, /dev/fuse and unshare")
    os.makedirs(hanging, exist_ok=True)
    stderr = open(os.path.join(s.tmp, "app-0.stderr"), "wb")
    p = s.spawn(["unshare", "-m", "--propagation", "private", "/usr/bin/python3",
                 os.path.join(harness.HERE, "hanging_fs.py"), hanging, "--", harness.binary()],
                env=env, stderr=stderr)
    stderr.close()
    app = harness.App(s, p)
    s.apps.append(app)
    return app


def showing(frame, role, name):
    """The one showing widget of this role and name (several pages have a Reload button)."""
    import pyatspi

    def search():
        for node in harness.descendants(frame, role, name):
            if node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        return None
    return wait_for(search, timeout=15, what="a showing '%s'" % name)


def show_page(frame, title):
    import pyatspi
    page = harness.find(frame, pyatspi.ROLE_RADIO_BUTTON, title)
    harness.click(page)
    wait_for(lambda: page.getState().contains(pyatspi.STATE_CHECKED), what="the page " + title)


def sensitive(acc):
    import pyatspi
    return acc.getState().contains(pyatspi.STATE_SENSITIVE)


def table_rows(frame):
    import pyatspi
    from gi.repository import GLib
    view = showing(frame, pyatspi.ROLE_TABLE, None)
    table = view.queryTable()
    try:
        return [tuple(table.getAccessibleAt(r, c).name for c in range(table.nColumns)) for r in range(table.nRows)]
    except (GLib.GError, AttributeError):
        return None  # read while the page fills the list


# Well above a start-up on a loaded machine, well below the crontab's time-out of 15 s.
WINDOW_BOUND = 8.0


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


def window_and_pages_while_start_up_reads_hang():
    """A crontab that never answers, a system autostart folder on a mount that never answers, a
    FIFO among the user's autostart entries, and package tools that hang: the window is there at
    once, the cron, autostart and packages pages say they are still reading with their changing
    actions off, the other pages and the window's controls work, and closing ends everything."""
    import pyatspi
    with Session(window_manager=True) as s:
        bin_dir = stand_in_that_hangs(s, "crontab")
        for tool in ("flatpak", "snap"):
            stand_in_that_hangs(s, tool)
        autostart_entry_and_fifo(s)
        s.write_config("settings.json", SEEN)
        hanging = os.path.join(s.tmp, "xdg", "autostart")
        started = time.monotonic()
        app = start_with_hanging_folder(s, hanging, env={"PATH": bin_dir + ":/usr/local/bin:/usr/bin:/bin",
                                                         "XDG_CONFIG_DIRS": os.path.join(s.tmp, "xdg")})
        frame = app.frame(timeout=30)
        took = time.monotonic() - started
        assert took < WINDOW_BOUND, "the window took %.1f s to come up" % took

        show_page(frame, "Cron jobs")
        showing(frame, pyatspi.ROLE_LABEL, "Reading the crontab…")
        for name in ("Add…", "Edit…", "Delete", "Undo", "Edit as text…"):
            assert not sensitive(showing(frame, pyatspi.ROLE_PUSH_BUTTON, name)), name + " while reading"
        s.screenshot("hanging-cron-page")

        show_page(frame, "Autostart")
        showing(frame, pyatspi.ROLE_LABEL, "Reading the autostart entries…")
        for name in ("Edit…", "Delete"):
            assert not sensitive(showing(frame, pyatspi.ROLE_PUSH_BUTTON, name)), name + " while reading"
        s.screenshot("hanging-autostart-page")

        show_page(frame, "Packages")
        showing(frame, pyatspi.ROLE_LABEL, "Reading the installed packages…")
        search = showing(frame, pyatspi.ROLE_TEXT, "Search packages")
        search.queryEditableText().setTextContents("editor")
        wait_for(lambda: search.queryText().getText(0, -1) == "editor", what="the typed search")
        s.screenshot("hanging-packages-page")

        # The window answers: the clean-up page comes back.
        show_page(frame, "Clean up")
        showing(frame, pyatspi.ROLE_PUSH_BUTTON, "Select the safe ones")

        # A reload while the first read still hangs starts another; it hangs too.
        show_page(frame, "Cron jobs")
        harness.click(showing(frame, pyatspi.ROLE_PUSH_BUTTON, "Reload"))
        pids_file = os.path.join(bin_dir, "pids")

        def crontab_calls():
            with open(os.path.join(bin_dir, "crontab.calls")) as f:
                return sum(1 for line in f if line.strip())
        wait_for(lambda: crontab_calls() >= 2, timeout=15, what="the second call of the hanging crontab")
        showing(frame, pyatspi.ROLE_LABEL, "Reading the crontab…")

        app.close_window()
        closed = time.monotonic()
        assert app.wait_exit(timeout=10) == 0
        assert time.monotonic() - closed < 5, "closing took %.1f s" % (time.monotonic() - closed)
        with open(pids_file) as f:
            pids = [int(line) for line in f if line.strip()]
        wait_for(lambda: not any(running(p) for p in pids), timeout=3, what="the hanging tools to be ended")


def pages_fill_when_slow_reads_answer():
    """A crontab that answers only when the test lets it: the window comes up before, the cron page
    says it is reading, and fills with the jobs once the answer comes; the autostart page lists
    the user's entry and passes over the FIFO beside it."""
    import pyatspi
    with Session(window_manager=True) as s:
        answer = os.path.join(s.tmp, "answer")
        bin_dir = stand_in_crontab_waiting_for(s, answer, "30 2 * * 0 /usr/bin/backup --all\n")
        autostart_entry_and_fifo(s)
        s.write_config("settings.json", SEEN)
        started = time.monotonic()
        app = s.start_app(env={"PATH": bin_dir + ":/usr/local/bin:/usr/bin:/bin"})
        frame = app.frame(timeout=30)
        took = time.monotonic() - started
        assert took < WINDOW_BOUND, "the window took %.1f s to come up" % took
        show_page(frame, "Cron jobs")
        showing(frame, pyatspi.ROLE_LABEL, "Reading the crontab…")
        assert not sensitive(showing(frame, pyatspi.ROLE_PUSH_BUTTON, "Add…"))
        with open(answer, "w"):
            pass
        wait_for(lambda: [r[1:2] + r[3:] for r in table_rows(frame) or []] == [("Every Sunday at 02:30", "30 2 * * 0",
                                                                          "/usr/bin/backup --all")],
                 what="the job of the crontab")
        assert sensitive(showing(frame, pyatspi.ROLE_PUSH_BUTTON, "Add…"))
        s.screenshot("slow-crontab-answered")

        show_page(frame, "Autostart")
        wait_for(lambda: [r[1:3] for r in table_rows(frame) or []] == [("Notes", "/usr/bin/notes --tray")],
                 what="the autostart entry beside the FIFO")
        app.close_window()
        assert app.wait_exit(timeout=10) == 0


TESTS = [
    closing_ends_the_program_while_a_tool_hangs,
    window_and_pages_while_start_up_reads_hang,
    pages_fill_when_slow_reads_answer,
]

if __name__ == "__main__":
    harness.run_tests(TESTS)
