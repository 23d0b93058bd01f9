#!/usr/bin/python3
"""The autostart page over fixture folders (XDG_CONFIG_HOME of the session, XDG_CONFIG_DIRS of the
test): the list with its origins, switching a system entry off and deleting that override, and
the Add dialog.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_autostart_page.py switch_off_system_entry_and_delete_override
"""

import os
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from test_cron_page import (dialog, empty_band, find_role, gone, label_texts, press, sensitive,  # noqa: E402
                            set_text)

OLD_TRACKER = "[Desktop Entry]\nType=Application\nName=Old tracker\nExec=/usr/bin/tracker\n"
SEEN = '{\n  "delete_notice_seen": true\n}\n'
SYSTEM_TRACKER = ("[Desktop Entry]\n"
                  "# shipped by the system\n"
                  "Type=Application\n"
                  "Name=Tracker\n"
                  "Name[de]=Sucher\n"
                  "Exec=/usr/libexec/tracker-miner-fs\n")


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class Autostart:
    """A session whose autostart folders hold a few fixture entries, with the program on its
    autostart page."""

    def __init__(self, s):
        import pyatspi
        self.s = s
        self.system = os.path.join(s.tmp, "xdg", "autostart")
        self.user = os.path.join(s.config_home, "autostart")
        write(os.path.join(self.system, "tracker.desktop"), SYSTEM_TRACKER)
        # A later system folder with a file of the same name, which the first one shadows.
        self.later = os.path.join(s.tmp, "xdg-later", "autostart")
        write(os.path.join(self.later, "tracker.desktop"), OLD_TRACKER)
        write(os.path.join(self.system, "hidden-helper.desktop"),
              "[Desktop Entry]\nType=Application\nName=Helper\nExec=/usr/bin/helper\nNoDisplay=true\n")
        write(os.path.join(self.user, "notes.desktop"),
              "[Desktop Entry]\nType=Application\nName=Notes\nExec=/usr/bin/notes --tray\n"
              "X-GNOME-Autostart-enabled=false\n")
        write(os.path.join(s.config_home, "autostart-scripts", "start-vpn.sh"),
              "#!/bin/sh\nexit 0\n", stat.S_IRWXU)
        s.write_config("settings.json", SEEN)
        dirs = os.path.join(s.tmp, "xdg") + ":" + os.path.join(s.tmp, "xdg-later")
        self.app = s.start_app(env={"XDG_CONFIG_DIRS": dirs})
        self.frame = self.app.frame()
        press(s, find_role(self.frame, "radio button", "Autostart"))
        self.add = find_role(self.frame, "button", "Add…")
        self.page = self.add.parent.parent
        wait_for(lambda: self.add.getState().contains(pyatspi.STATE_SHOWING), what="the autostart page")
        self.view = harness.find(self.page, pyatspi.ROLE_TABLE, None)

    def rows(self):
        """Each row as (ticked, clickable, program, command, origin)."""
        import pyatspi
        table = self.view.queryTable()
        out = []
        for r in range(table.nRows):
            cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
            state = cells[0].getState()
            out.append((state.contains(pyatspi.STATE_CHECKED), state.contains(pyatspi.STATE_SENSITIVE))
                       + tuple(c.name for c in cells[1:]))
        return out

    def wait_rows(self, want, what):
        return wait_for(lambda: self.rows() == want, what=what + " (rows: %r)" % (self.rows(),))

    def cell(self, program, column):
        table = self.view.queryTable()
        for r in range(table.nRows):
            if table.getAccessibleAt(r, 1).name == program:
                return table.getAccessibleAt(r, column)
        raise AssertionError("no row for %r" % program)

    def footer(self):
        return [t for t in label_texts(self.page) if t[:1].isdigit() and "switched on" in t]


NOTES = (False, True, "Notes", "/usr/bin/notes --tray", "You")
VPN = (True, False, "start-vpn.sh", None, "Script")
TRACKER = (True, True, "Tracker", "/usr/libexec/tracker-miner-fs", "System")


def fixture_rows(a):
    vpn = VPN[:3] + (os.path.join(a.s.config_home, "autostart-scripts", "start-vpn.sh"),) + VPN[4:]
    return [NOTES, vpn, TRACKER]


def switch_off_system_entry_and_delete_override():
    with Session(window_manager=True) as s:
        a = Autostart(s)
        rows = fixture_rows(a)
        a.wait_rows(rows, "the fixture entries")
        assert a.footer() == ["3 entries, 2 switched on"], a.footer()
        s.screenshot("autostart-page")

        # A system entry without override cannot be deleted.
        delete = find_role(a.page, "button", "Delete")
        press(s, a.cell("Tracker", 1))
        wait_for(lambda: delete.description == "This entry belongs to the system and cannot be deleted — "
                 "switch it off instead.", what="the system-entry tooltip")
        assert not sensitive(delete)

        # Unticking writes an override into the user's folder; the system file stays as it was.
        press(s, a.cell("Tracker", 0))
        override = os.path.join(a.user, "tracker.desktop")
        wait_for(lambda: os.path.exists(override), what="the override")
        a.wait_rows(rows[:2] + [(False,) + TRACKER[1:]], "the switched-off system entry")
        text = open(override).read()
        assert "Hidden=true" in text and "X-GNOME-Autostart-enabled=false" in text, text
        assert "# shipped by the system" in text and "Name[de]=Sucher" in text, text
        assert open(os.path.join(a.system, "tracker.desktop")).read() == SYSTEM_TRACKER
        assert open(os.path.join(a.later, "tracker.desktop")).read() == OLD_TRACKER

        # Deleting the override asks, then brings the system's own entry back.
        press(s, a.cell("Tracker", 1))
        wait_for(lambda: sensitive(delete), what="Delete for the override")
        press(s, delete)
        ask = dialog(a.frame, "Delete this autostart entry?")
        assert "Tracker\n\nThis only removes your override — the system's own entry takes effect again." \
            in label_texts(ask), label_texts(ask)
        press(s, find_role(ask, "button", "Delete"))
        wait_for(lambda: not os.path.exists(override), what="the override to be deleted")
        a.wait_rows(rows, "the system entry back")
        assert open(os.path.join(a.system, "tracker.desktop")).read() == SYSTEM_TRACKER
        assert open(os.path.join(a.later, "tracker.desktop")).read() == OLD_TRACKER


def add_dialog():
    import pyatspi
    with Session(window_manager=True) as s:
        a = Autostart(s)
        rows = fixture_rows(a)
        a.wait_rows(rows, "the fixture entries")

        # A command that is not a full path keeps the dialog open with the reason.
        press(s, a.add)
        add = dialog(a.frame, "New autostart entry")
        entries = harness.descendants(add, pyatspi.ROLE_TEXT)
        set_text(entries[1], "foo")
        press(s, find_role(add, "button", "Save"))
        reason = ("Please give the full path to the program — at login the system looks for commands in "
                  "far fewer places than your terminal does.")
        wait_for(lambda: reason in label_texts(add), what="the full-path message")
        assert add.getState().contains(pyatspi.STATE_SHOWING)
        assert sorted(os.listdir(a.user)) == ["notes.desktop"], os.listdir(a.user)
        band = empty_band(harness.find(add, pyatspi.ROLE_LABEL, reason), find_role(add, "button", "Save"))
        assert band < 60, "%d pixels of nothing above the buttons" % band
        s.screenshot("autostart-add")

        # A program that is not there is named; a second Save keeps the entry all the same.
        set_text(entries[1], "/usr/bin/foo")
        press(s, find_role(add, "button", "Save"))
        missing = ("/usr/bin/foo does not exist. Choose the program, or press Save again to keep the entry "
                   "as it is.")
        wait_for(lambda: missing in label_texts(add), what="the missing-program warning")
        assert sorted(os.listdir(a.user)) == ["notes.desktop"], os.listdir(a.user)

        # Without a name, the command names the entry and its file.
        press(s, find_role(add, "button", "Save"))
        wait_for(lambda: gone(add), what="the dialog to close")
        created = os.path.join(a.user, "usr-bin-foo.desktop")
        text = open(created).read()
        assert "Name=/usr/bin/foo\n" in text and "Exec=/usr/bin/foo\n" in text, text
        a.wait_rows([(True, True, "/usr/bin/foo", "/usr/bin/foo", "You")] + rows,
                    "the new entry")
        assert a.footer() == ["4 entries, 3 switched on"], a.footer()


if __name__ == "__main__":
    harness.run_tests([switch_off_system_entry_and_delete_override, add_dialog])
