#!/usr/bin/python3
"""The packages page's uninstall against a stand-in PackageKit on a private system bus
(fake_packagekit.py) and a fixture dpkg database below a fixture root.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_packages_page.py impact_check_keeps_the_window_going_and_cancels
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import BUS_CONFIG, HERE, Session, wait_for  # noqa: E402
from test_acceptance import (app_root, button, cell_row, focus_row_by_keys, labels, no_dialog, page_button,  # noqa: E402
                             press, roles, selected_rows, sensitive, show_page, showing_close, steady,
                             visible_table, write)

SEEN = '{\n  "show_permission_notice": false,\n  "delete_notice_seen": true\n}\n'
TOOL = "orchard-fixture-tool"
CHECKING = "Checking what else this removal would take…"
CANCELLED = "The check was cancelled. Nothing was removed."

DPKG_STATUS = """Package: orchard-fixture-tool
Status: install ok installed
Priority: optional
Section: utils
Installed-Size: 512
Architecture: all
Version: 1.0
Description: Command-line tool of the fixture

"""

QUIET_TOOL = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> \"$(dirname \"$0\")/calls\"\nexit 1\n"


class StandInSystem:
    """A fixture root, quiet stand-ins for pkexec, snap and flatpak, a private system bus and the
    stand-in PackageKit on it."""

    def __init__(self, s, pk_args):
        self.s = s
        self.root = os.path.join(s.tmp, "sysroot")
        self.bin = os.path.join(s.tmp, "bin")
        self.pk_log = os.path.join(s.tmp, "packagekit.log")
        write(os.path.join(self.root, "var/lib/dpkg/status"), DPKG_STATUS)
        write(os.path.join(self.root, "var/lib/dpkg/info", TOOL + ".list"), "/.\n/usr/bin/" + TOOL + "\n")
        os.makedirs(os.path.join(self.root, "var/log"), exist_ok=True)
        for name in ("pkexec", "snap", "flatpak"):
            write(os.path.join(self.bin, name), QUIET_TOOL, mode=0o755)
        socket = os.path.join(s.tmp, "system-bus")
        config = os.path.join(s.tmp, "system.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket, services=os.path.join(s.tmp, "services")))
        bus = s.spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                      stdout=subprocess.PIPE)
        self.address = bus.stdout.readline().decode().strip()
        if not self.address:
            raise RuntimeError("the private system bus did not start")
        pk = s.spawn(["/usr/bin/python3", os.path.join(HERE, "fake_packagekit.py"), "--log", self.pk_log]
                     + list(pk_args), env={"DBUS_SYSTEM_BUS_ADDRESS": self.address}, stdout=subprocess.PIPE,
                     stderr=None)
        if pk.stdout.readline().decode().strip() != "ready":
            raise RuntimeError("the stand-in PackageKit did not start")

    def env(self):
        return {
            "ORCHARDSWEEPER_TEST_SYSROOT": self.root,
            "PATH": self.bin + ":/usr/local/bin:/usr/bin:/bin",
            "DBUS_SYSTEM_BUS_ADDRESS": self.address,
        }

    def pk_calls(self):
        try:
            with open(self.pk_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def showing_dialogs(app):
    return harness.showing_dialogs(app_root(app))


def dialog_with(app, text, timeout=30, interval=0.02):
    """The showing dialog one of whose labels is `text`."""
    return wait_for(steady(lambda: next((w for w in showing_dialogs(app) if text in labels(w)), None)),
                    timeout=timeout, interval=interval, what="a dialog saying '%s'" % text)


def choose_the_tool(s, app, frame):
    show_page(frame, "Packages")
    pyatspi = roles()
    table = visible_table(frame)
    # Without a program among the packages the show selector steps aside and everything is listed.
    wait_for(steady(lambda: cell_row(table, TOOL) >= 0), what="the fixture package in the list")
    assert not harness.descendants(frame, pyatspi.ROLE_COMBO_BOX, "Programs")
    table.queryComponent().grabFocus()
    app.key("Home")
    focus_row_by_keys(app, table, cell_row(table, TOOL))
    app.key("space")
    wait_for(lambda: selected_rows(table) == [cell_row(table, TOOL)], what="the fixture package selected")
    uninstall = button(frame, "Uninstall")
    wait_for(lambda: sensitive(uninstall), what="the Uninstall button")
    return uninstall


def impact_check_keeps_the_window_going_and_cancels():
    """The simulation never finishes: the progress dialog shows, the main window still switches
    pages, and Cancel ends the check within a second without a removal dialog."""
    with Session(window_manager=True) as s:
        system = StandInSystem(s, ["--installed", TOOL, "--hang-simulation"])
        s.write_config("settings.json", SEEN)
        app = s.start_app(env=system.env())
        frame = app.frame()
        press(s, choose_the_tool(s, app, frame))

        progress = dialog_with(app, CHECKING)
        assert not showing_close(progress)
        wait_for(lambda: "RemovePackages simulate" in system.pk_calls(), what="the simulation to be asked")
        # The window answers while the check waits: it switches pages and back.
        for title in ("Cron jobs", "Packages"):
            harness.click(page_button(frame, title))
            wait_for(lambda: page_button(frame, title).getState().contains(roles().STATE_CHECKED),
                     timeout=5, what="the page " + title + " while the check runs")
        s.screenshot("packages-impact-check-running")

        press(s, button(progress, "Cancel"))
        asked = time.monotonic()
        result = dialog_with(app, CANCELLED, timeout=10, interval=0.01)
        took = time.monotonic() - asked
        assert took < 1.0, "the cancel took %.2f s" % took
        wait_for(lambda: showing_close(result), timeout=5, what="the result's Close button")
        s.screenshot("packages-impact-check-cancelled")
        assert "Cancel" in system.pk_calls(), system.pk_calls()
        press(s, button(result, "Close"))
        no_dialog(app)
        # No question about the removal followed, and nothing was removed.
        time.sleep(0.5)
        assert not showing_dialogs(app), [labels(w) for w in showing_dialogs(app)]
        assert "RemovePackages" not in system.pk_calls(), system.pk_calls()
        print("cancel to result: %.2f s" % took)


TESTS = [
    impact_check_keeps_the_window_going_and_cancels,
]

if __name__ == "__main__":
    harness.run_tests(TESTS)
