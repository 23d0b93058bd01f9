#!/usr/bin/python3
"""What a screen reader and a keyboard user get: every button, toggle and icon of every page
has a name in the window's language, Tab reaches every button a page can press, the job form's
fields carry their captions, and the painted header says its figures as a description.

Run:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_accessibility.py
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
import test_acceptance as walk  # noqa: E402  (fixture and helpers of the walk through the pages)


def named_roles():
    import pyatspi
    return {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
            pyatspi.ROLE_ICON, pyatspi.ROLE_TEXT, pyatspi.ROLE_SPIN_BUTTON}


def showing(node):
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SHOWING)


def controls(frame):
    """(role, name) of every showing control that needs a name, list cells left out."""
    wanted = named_roles()
    return [(n.getRoleName(), n.name) for n in harness.descendants(frame)
            if n.getRole() in wanted and showing(n)]


def page_titles(frame):
    import pyatspi
    return [b.name for b in harness.descendants(frame, pyatspi.ROLE_RADIO_BUTTON)][:len(walk.PAGES)]


def unnamed_on_every_page(frame):
    gaps = {}
    for title in page_titles(frame):
        walk.show_page(frame, title)
        missing = [role for role, name in controls(frame) if not (name or "").strip()]
        if missing:
            gaps[title] = missing
    return gaps


def focused(frame):
    """(name, role) of what has the keyboard focus in the window."""
    import pyatspi
    for n in harness.descendants(frame):
        if n.getState().contains(pyatspi.STATE_FOCUSED):
            return (n.name, n.getRoleName())
    return None


def tab_stops(s, app, frame, title, limit=40):
    """Where Tab takes the focus on a page, once round from its page button."""
    import pyatspi
    walk.show_page(frame, title)
    start = walk.page_button(frame, title)
    start.queryComponent().grabFocus()
    wait_for(lambda: start.getState().contains(pyatspi.STATE_FOCUSED), what="the page button")
    reached = []
    for _ in range(limit):
        app.key("Tab")
        time.sleep(0.08)  # the focus moves with the key; nothing to wait on when it stays
        reached.append(focused(frame) or ("", "not exposed"))  # a combo box's inner button
        if reached[-1] == (title, "radio button"):
            break
    return reached


def header(frame):
    import pyatspi
    return harness.find(frame, pyatspi.ROLE_DRAWING_AREA, "OrchardSweeper")


def every_page_names_its_controls_in_the_language_of_the_window():
    import pyatspi
    with Session(window_manager=True) as s:
        fx = walk.Fixture(s)
        s.write_config("settings.json", '{\n  "delete_notice_seen": true\n}\n')
        app = s.start_app(env=fx.env())
        frame = app.frame()
        walk.visible_table(frame)
        assert unnamed_on_every_page(frame) == {}, unnamed_on_every_page(frame)

        # The header's three figures, in the texts of the cards, once the scans are in.
        wait_for(lambda: "Installed  ·  3" in (header(frame).description or ""), what="the package figure")
        lines = header(frame).description.split("\n")
        assert len(lines) == 3, lines
        assert lines[0].startswith("Disk  ·  ") and " free of " in lines[0], lines
        assert lines[1].startswith("Can be cleaned up  ·  ") and "categor" in lines[1], lines
        assert lines[2] == "Installed  ·  3  ·  0 unused for over a year", lines

        # Tab reaches every button of a page that can be pressed.
        for title in page_titles(frame):
            stops = tab_stops(s, app, frame, title)
            buttons = [n.name for n in harness.descendants(frame, pyatspi.ROLE_PUSH_BUTTON)
                       if showing(n) and walk.sensitive(n)]
            assert set(buttons) <= set(name for name, _ in stops), (title, buttons, stops)
            assert stops[-1] == (title, "radio button"), (title, stops)

        # The job form's fields carry their captions (the hour and minute fields share "At").
        walk.show_page(frame, "Cron jobs")
        app.key("alt+a")
        form = walk.dialog(app)
        fields = [(n.getRoleName(), n.name) for n in harness.descendants(form)
                  if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_SPIN_BUTTON)]
        for field in (("text", "Expression"), ("text", "Command"), ("spin button", "Day of month"),
                      ("spin button", "Every … minutes")):
            assert field in fields, fields
        s.xdotool("key", "Escape")
        walk.no_dialog(app)

        english = set(name for title in page_titles(frame) for name in page_names(frame, title))
        for code, native in (("ja", "日本語"), ("ar", "العربية")):
            frame = walk.choose_language(s, app, native)
            assert unnamed_on_every_page(frame) == {}, (code, unnamed_on_every_page(frame))
            names = set(name for title in page_titles(frame) for name in page_names(frame, title))
            # The program's name and a command shown as it stands are the same in every language.
            left_in_english = sorted(n for n in names & english if n not in ("OrchardSweeper",))
            assert left_in_english == [], (code, left_in_english)
            description = header(frame).description or ""
            assert "Disk" not in description and "Installed" not in description, (code, description)
            assert len(description.split("\n")) == 3, description
            s.screenshot("accessibility-" + code)
        app.key("ctrl+q")
        assert app.wait_exit() == 0


def page_names(frame, title):
    walk.show_page(frame, title)
    import pyatspi
    wanted = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_ICON}
    return [n.name for n in harness.descendants(frame) if n.getRole() in wanted and showing(n)]


TESTS = [every_page_names_its_controls_in_the_language_of_the_window]

if __name__ == "__main__":
    harness.run_tests(TESTS)
