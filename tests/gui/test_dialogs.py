#!/usr/bin/python3
"""The information dialogs as a user opens them: the first-run notice, Help > About with the
licences, Help > Permissions natively and in a Snap, Help > What this version cannot do.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_dialogs.py about_and_licenses
"""

import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402

SEEN = '{\n  "delete_notice_seen": true\n}\n'
SNAP_COMMAND = "sudo sh -c 'for i in system-backup log-observe; do snap connect orchardsweeper:$i; done'"


def dialog(frame, title, timeout=10):
    """The showing dialog of the program with this title."""
    return harness.dialog(frame.parent, title, timeout=timeout)


def no_dialog_shows(frame):
    return not harness.showing_dialogs(frame.parent)


def labels(acc):
    import pyatspi
    return [label.name for label in harness.descendants(acc, pyatspi.ROLE_LABEL)]


def button(acc, name):
    import pyatspi
    return harness.find(acc, pyatspi.ROLE_PUSH_BUTTON, name)


def press(s, acc):
    """Clicks the middle of a widget with the pointer. A modal dialog opened from an accessible
    action would hold up the accessibility bus until it closes, so menus and buttons are clicked."""
    import pyatspi
    wait_for(lambda: acc.getState().contains(pyatspi.STATE_SHOWING), what="'%s' to show" % acc.name)
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    s.xdotool("mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2))
    s.xdotool("click", "1")


def choose(s, frame, menu, item):
    import pyatspi
    top = harness.find(frame, pyatspi.ROLE_MENU, menu)
    press(s, top)
    press(s, harness.find(top, pyatspi.ROLE_MENU_ITEM, item))


def key_to_window(s, title, keys):
    """Types keys into the X window with this title, as the keyboard would."""
    wid = wait_for(lambda: (s.xdotool("search", "--onlyvisible", "--name", "^%s$" % title).split() or [None])[0],
                   what="the window '%s'" % title)
    s.xdotool("windowfocus", "--sync", wid)
    s.xdotool("key", "--clearmodifiers", keys)


def settle():
    # The idle callback that opens the start-up notices runs right after the window shows;
    # a negative check gives it a moment.
    time.sleep(0.5)


def clipboard():
    import gi
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk
    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()


def first_start_shows_the_notice_once():
    with Session(window_manager=True) as s:
        app = s.start_app()
        frame = app.frame()
        notice = dialog(frame, "Before you start")
        texts = labels(notice)
        assert "This program deletes for good" in texts, texts
        assert "• Back up your data before the first clean-up." in texts, texts
        s.screenshot("dialogs-first-run")
        key_to_window(s, "Before you start", "Escape")
        wait_for(lambda: '"delete_notice_seen": true' in (s.read_config("settings.json") or ""),
                 what="the notice to be recorded")
        assert no_dialog_shows(frame)
        app.close_window()
        assert app.wait_exit() == 0

        app = s.start_app()
        frame = app.frame()
        settle()
        assert no_dialog_shows(frame), "the first-run notice came back"


def open_about(s, env):
    s.write_config("settings.json", SEEN)
    app = s.start_app(env=env)
    frame = app.frame()
    choose(s, frame, "Help", "About")
    about = dialog(frame, "About")
    texts = labels(about)
    assert "Version 1.0.1 (Build 1071)" in texts, texts
    return frame, about, [t for t in texts if t.startswith("Snap ")]


def about_in_a_snap_names_the_snap_version():
    with Session(window_manager=True) as s:
        frame, about, snap_lines = open_about(s, {"SNAP_VERSION": "1.0.1", "SNAP_REVISION": "12"})
        assert snap_lines == ["Snap 1.0.1 (Revision 12)"], snap_lines
        s.screenshot("dialogs-about-snap")
        press(s, button(about, "Close"))
        wait_for(lambda: no_dialog_shows(frame), what="the about dialog to close")


def about_and_licenses():
    import pyatspi
    with Session(window_manager=True) as s:
        frame, about, snap_lines = open_about(s, {})
        assert snap_lines == [], snap_lines
        assert "OrchardSweeper — GPL-3.0-or-later" in labels(about), labels(about)
        s.screenshot("dialogs-about")

        press(s, button(about, "Licenses"))
        licenses = dialog(frame, "Licenses")
        view = harness.descendants(licenses, pyatspi.ROLE_TEXT)[0]
        lines = view.queryText().getText(0, -1).split("\n")
        assert lines[0] == "OrchardSweeper — GPL-3.0-or-later", lines[:3]
        rest = lines[lines.index("Included in this package:") + 1:]
        items = [line for line in rest if line.startswith("  • ")]
        assert len(items) == 21, items
        assert rest[15:17] == ["", "Invoked, not redistributed:"], rest[15:17]
        assert rest[-1] == ("… and 23 further components (MIT, BSD, X11 and similar). "
                            "Their licence texts are in the package."), rest[-1]
        s.screenshot("dialogs-licenses")
        press(s, button(licenses, "Close"))
        wait_for(lambda: not licenses.getState().contains(pyatspi.STATE_SHOWING), what="the licences to close")
        about = dialog(frame, "About")  # still there
        press(s, button(about, "Close"))
        wait_for(lambda: no_dialog_shows(frame), what="the about dialog to close")


def permissions_native_nothing_to_set_up():
    with Session(window_manager=True) as s:
        s.write_config("settings.json", SEEN)
        app = s.start_app()
        frame = app.frame()
        settle()
        assert no_dialog_shows(frame), "a native build has no notice at start"
        choose(s, frame, "Help", "Permissions…")
        message = wait_for(lambda: (lambda d: d if d and "Nothing to set up" in labels(d) else None)(
            message_dialog(frame)), what="the message")
        assert "This version already has the access it needs — nothing to connect." in labels(message)
        s.screenshot("dialogs-permissions-native")


def message_dialog(frame):
    return next(iter(harness.showing_dialogs(frame.parent)), None)


def snap_without_host_view_notice_at_start_and_copy():
    import pyatspi
    with Session(window_manager=True) as s, tempfile.TemporaryDirectory() as sysroot:
        s.write_config("settings.json", SEEN)
        env = {"SNAP": "/snap/orchardsweeper/12", "SNAP_NAME": "orchardsweeper",
               "ORCHARDSWEEPER_TEST_SYSROOT": sysroot}
        app = s.start_app(env=env)
        frame = app.frame()
        notice = dialog(frame, "Permissions")
        entry = harness.descendants(notice, pyatspi.ROLE_TEXT)[0]
        assert entry.queryText().getText(0, -1) == SNAP_COMMAND
        texts = labels(notice)
        assert "This is the Snap version, and it may not look at the rest of the system yet." in texts, texts
        assert "https://orchardsweeper.example.org/download" in texts, texts
        assert len(harness.descendants(notice, pyatspi.ROLE_ICON)) >= 2
        s.screenshot("dialogs-permissions-snap")
        press(s, button(notice, "Copy"))
        harness.find(frame, pyatspi.ROLE_LABEL, "Command copied.")
        assert clipboard() == SNAP_COMMAND
        assert notice.getState().contains(pyatspi.STATE_SHOWING), "Copy must keep the notice open"
        press(s, button(notice, "Skip"))
        wait_for(lambda: no_dialog_shows(frame), what="the notice to close")


def flatpak_limitations():
    with Session(window_manager=True) as s, tempfile.TemporaryDirectory() as sysroot:
        with open(os.path.join(sysroot, ".flatpak-info"), "w") as f:
            f.write("[Application]\nname=org.orchardsweeper.OrchardSweeper\n")
        s.write_config("settings.json", SEEN)
        app = s.start_app(env={"ORCHARDSWEEPER_TEST_SYSROOT": sysroot})
        frame = app.frame()
        choose(s, frame, "Help", "What this version cannot do…")
        limits = dialog(frame, "What this version cannot do")
        texts = labels(limits)
        assert texts[0] == "This is the Flatpak version.", texts
        assert "Reading system folders" in texts and "Uninstalling packages" in texts, texts
        assert not any(t.startswith("sudo ") for t in texts), texts
        s.screenshot("dialogs-limitations-flatpak")


if __name__ == "__main__":
    harness.run_tests([first_start_shows_the_notice_once, about_and_licenses,
                       about_in_a_snap_names_the_snap_version, permissions_native_nothing_to_set_up,
                       snap_without_host_view_notice_at_start_and_copy, flatpak_limitations])
