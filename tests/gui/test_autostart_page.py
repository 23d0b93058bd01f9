#!/usr/bin/python3
"""The autostart page over fixture folders (XDG_CONFIG_HOME of the session, XDG_CONFIG_DIRS of the
test): the list with its origins, switching a system entry off and deleting that override, and
the Add dialog.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_autostart_page.py switch_off_system_entry_and_delete_override
"""

import os
import stat
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
import test_acceptance as walk  # noqa: E402  (its dialog helpers)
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

    def __init__(self, s, extra=None):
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
        if extra:
            extra(self)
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
        from gi.repository import GLib
        table = self.view.queryTable()
        out = []
        try:
            for r in range(table.nRows):
                cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
                state = cells[0].getState()
                out.append((state.contains(pyatspi.STATE_CHECKED), state.contains(pyatspi.STATE_SENSITIVE))
                           + tuple(c.name for c in cells[1:]))
        except (GLib.GError, AttributeError):
            return None  # read while the page fills the list again after a change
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


def text_of(acc):
    """The text of an entry; None while the program is too busy to answer."""
    try:
        return acc.queryText().getText(0, -1)
    except Exception:
        return None


def edit_dialog():
    import pyatspi
    with Session(window_manager=True) as s:
        program = os.path.join(s.tmp, "my apps", "notes \"now\"")
        write(program, "#!/bin/sh\nexit 0\n", stat.S_IRWXU)
        readme = os.path.join(s.tmp, "readme.txt")
        write(readme, "not a program\n")
        a = Autostart(s)
        rows = fixture_rows(a)
        a.wait_rows(rows, "the fixture entries")
        notes = os.path.join(a.user, "notes.desktop")
        before = open(notes).read()

        # Only the user's own entries can be edited.
        edit = find_role(a.page, "button", "Edit…")
        for program_name in ("Tracker", "start-vpn.sh"):
            press(s, a.cell(program_name, 1))
            wait_for(lambda: not sensitive(edit), what="Edit greyed for %s" % program_name)
        press(s, a.cell("Notes", 1))
        wait_for(lambda: sensitive(edit), what="Edit for the user's entry")
        press(s, edit)
        d = dialog(a.frame, "Edit autostart entry")
        # Each field is found through the label that names it for a screen reader.
        fields = {}
        for e in harness.descendants(d, pyatspi.ROLE_TEXT):
            for r in e.getRelationSet():
                if r.getRelationType() == pyatspi.RELATION_LABELLED_BY:
                    fields[r.getTarget(0).name] = e
        assert sorted(fields) == ["Command", "Name", "Note"], sorted(fields)
        assert [text_of(fields[k]) for k in ("Name", "Command", "Note")] == ["Notes", "/usr/bin/notes --tray", ""]
        command = fields["Command"]

        # A program that is missing or cannot be run is named, and nothing is written yet.
        save = find_role(d, "button", "Save")
        for typed, warning in (
                ("/usr/bin/no-such-notes --tray", "/usr/bin/no-such-notes does not exist."),
                (readme, readme + " is not a program that can be started.")):
            set_text(command, typed)
            press(s, save)
            wait_for(lambda: any(t.startswith(warning) for t in label_texts(d)), what=warning)
            assert open(notes).read() == before

        # The file chooser opens in the folder of the program typed and puts the chosen one in
        # front of the arguments typed after it.
        set_text(command, "'%s' --tray" % os.path.join(s.tmp, "my apps", "old notes"))
        press(s, find_role(d, "button", "Choose…"))
        chooser = wait_for(lambda: next((w for w in harness.descendants(a.frame.parent, None, "Choose the program")
                                         if w.getState().contains(pyatspi.STATE_SHOWING)), None),
                           what="the file chooser")
        s.screenshot("autostart-chooser")
        s.xdotool("key", "--clearmodifiers", "ctrl+l")
        location = wait_for(lambda: next((t for t in harness.descendants(chooser, pyatspi.ROLE_TEXT)
                                          if t.getState().contains(pyatspi.STATE_SHOWING)), None),
                            what="the chooser's location field")
        s.xdotool("type", "--delay", "10", program)
        wait_for(lambda: text_of(location) == program, what="the typed path")
        s.screenshot("autostart-chooser-typed")
        # The chooser checks a typed path in the background and takes Return only after that.
        wait_for(lambda: sensitive(find_role(chooser, "button", "Choose")), what="the chooser's Choose button")
        s.xdotool("key", "--clearmodifiers", "Return")
        wait_for(lambda: gone(chooser), what="the chooser to close")
        quoted = '"%s" --tray' % program.replace('"', '\\"')
        wait_for(lambda: text_of(command) == quoted, what="the chosen program")
        # The warning about the earlier command went with it.
        shown = [label.name for label in harness.descendants(d, pyatspi.ROLE_LABEL)
                 if label.getState().contains(pyatspi.STATE_SHOWING)]
        assert not any(t.startswith(readme) for t in shown), shown
        set_text(fields["Note"], "With a note")
        s.screenshot("autostart-edit")
        press(s, save)
        wait_for(lambda: gone(d), what="the dialog to close")
        text = open(notes).read()
        assert 'Exec=%s\n' % quoted.replace("\\", "\\\\") in text, text
        assert "Comment=With a note\n" in text and "X-GNOME-Autostart-enabled=false\n" in text, text
        a.wait_rows([(False, True, "Notes", quoted, "You")] + rows[1:], "the edited entry")


def names_that_are_not_utf8():
    def bad_names(a):
        scripts = os.fsencode(os.path.join(a.s.config_home, "autostart-scripts"))
        with open(scripts + b"/caf\xe9.sh", "wb") as f:
            f.write(b"#!/bin/sh\n")
        os.chmod(scripts + b"/caf\xe9.sh", stat.S_IRWXU)
        with open(os.fsencode(a.user) + b"/m\xfcll.desktop", "wb") as f:
            f.write(b"[Desktop Entry]\nType=Application\nExec=/usr/bin/mull\n")

    with Session(window_manager=True) as s:
        a = Autostart(s, extra=bad_names)
        script = os.path.join(s.config_home, "autostart-scripts", "caf\ufffd.sh")
        rows = fixture_rows(a)
        a.wait_rows([(True, False, "caf\ufffd.sh", script, "Script"),
                     (True, True, "m\ufffdll.desktop", "/usr/bin/mull", "You")] + rows,
                    "the repaired names")
        s.screenshot("autostart-repaired-names")

        # The repaired name leads to the file with its own bytes.
        press(s, a.cell("caf\ufffd.sh", 1))
        delete = find_role(a.page, "button", "Delete")
        wait_for(lambda: sensitive(delete), what="Delete for the script")
        press(s, delete)
        ask = dialog(a.frame, "Delete this autostart entry?")
        assert "caf\ufffd.sh\n\n" + script in label_texts(ask), label_texts(ask)
        press(s, find_role(ask, "button", "Delete"))
        scripts = os.fsencode(os.path.join(s.config_home, "autostart-scripts"))
        wait_for(lambda: sorted(os.listdir(scripts)) == [b"start-vpn.sh"], what="the script to be deleted")
        a.wait_rows([(True, True, "m\ufffdll.desktop", "/usr/bin/mull", "You")] + rows, "the rows after it")


def enter_opens_an_entry_and_never_switches_it():
    """Enter on a row opens the user's entry for editing; the entry stays as it was, and Enter on a
    system entry opens nothing and switches nothing."""
    with Session(window_manager=True) as s:
        a = Autostart(s)
        rows = fixture_rows(a)
        a.wait_rows(rows, "the fixture entries")
        press(s, a.cell("Notes", 1))  # a click on the name selects the row, it does not switch it
        s.xdotool("key", "--clearmodifiers", "Return")
        d = dialog(a.frame, "Edit autostart entry")
        press(s, find_role(d, "button", "Cancel"))
        wait_for(lambda: gone(d), what="the dialog to close")
        a.wait_rows(rows, "the entries unchanged")
        press(s, a.cell("Tracker", 1))
        s.xdotool("key", "--clearmodifiers", "Return")
        time.sleep(0.5)  # a dialog would be up by now
        walk.no_dialog(a.app, timeout=2)
        a.wait_rows(rows, "the system entry neither switched nor opened")


if __name__ == "__main__":
    harness.run_tests([switch_off_system_entry_and_delete_override, add_dialog, edit_dialog,
                       names_that_are_not_utf8, enter_opens_an_entry_and_never_switches_it])
