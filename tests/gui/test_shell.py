#!/usr/bin/python3
"""The main window as a user meets it: title, menus, pages, quitting, geometry and language.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_shell.py quit_keys_write_geometry
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402

# The first-run notice has been seen, so no dialog covers the window.
SEEN = '{\n  "show_permission_notice": false,\n  "delete_notice_seen": true\n}\n'
PAGES = ["Clean up", "Packages", "Cron jobs", "Autostart", "Updates"]
SANDBOXED_PAGES = ["Clean up", "Packages", "Updates"]
GERMAN_PAGES = ["Bereinigen", "Pakete", "Cron-Aufgaben", "Autostart", "Aktualisierungen"]


def geometry_file(width, height, x, y, maximized):
    return ('{\n  "width": %d,\n  "height": %d,\n  "x": %d,\n  "y": %d,\n  "maximized": %s\n}\n'
            % (width, height, x, y, "true" if maximized else "false"))


def start(s, env=None):
    if s.read_config("settings.json") is None:
        s.write_config("settings.json", SEEN)
    return s.start_app(env=env)


def page_buttons(frame, titles=PAGES):
    import pyatspi
    return [b.name for b in harness.descendants(frame, pyatspi.ROLE_RADIO_BUTTON) if b.name in titles]


def menu_item(frame, name):
    return harness.find(frame, None, name)


def startup_title_menus_and_pages():
    import pyatspi
    with Session() as s:
        app = start(s)
        frame = app.frame()
        expected = "OrchardSweeper (running as administrator)" if os.geteuid() == 0 else "OrchardSweeper"
        assert frame.name == expected, frame.name
        assert page_buttons(frame) == PAGES, page_buttons(frame)
        menus = [m.name for m in harness.descendants(frame, pyatspi.ROLE_MENU)]
        assert menus[:3] == ["File", "View", "Help"] or set(["File", "View", "Help"]) <= set(menus), menus
        file_items = [i.name for i in harness.descendants(harness.find(frame, pyatspi.ROLE_MENU, "File"),
                                                          pyatspi.ROLE_MENU_ITEM)]
        # As administrator there is no restart as administrator.
        want = ["Rescan", "Quit"] if os.geteuid() == 0 else None
        if want:
            assert file_items == want, file_items
        assert harness.key_binding(menu_item(frame, "Rescan")) == "F5"
        assert harness.key_binding(menu_item(frame, "Quit")) == "<Primary>q"
        s.screenshot("shell-startup")


def sandboxed_program_has_three_pages():
    with Session() as s:
        app = start(s, env={"SNAP": "/snap/orchardsweeper/x1", "SNAP_NAME": "orchardsweeper"})
        frame = app.frame()
        assert page_buttons(frame) == SANDBOXED_PAGES, page_buttons(frame)
        assert any("Verpackung Snap" in line for line in s.log_lines()), s.log_lines()
        s.screenshot("shell-snap")


def quit_keys_write_geometry():
    with Session() as s:
        app = start(s)
        app.frame()
        assert app.geometry() == (250, 140, 1100, 720), app.geometry()
        app.key("ctrl+q")
        assert app.wait_exit() == 0
        assert s.read_config("geometry.json") == geometry_file(1100, 720, 250, 140, False), \
            s.read_config("geometry.json")

        # Moved and resized, then closed with the window's close button.
        app = start(s)
        wid = app.window_id()
        s.xdotool("windowsize", "--sync", wid, "1240", "790")
        s.xdotool("windowmove", "--sync", wid, "37", "52")
        wait_for(lambda: app.geometry() == (37, 52, 1240, 790), what="the new geometry")
        app.close_window()
        assert app.wait_exit() == 0
        assert s.read_config("geometry.json") == geometry_file(1240, 790, 37, 52, False), \
            s.read_config("geometry.json")

        # The next start opens there again.
        app = start(s)
        app.frame()
        assert app.geometry() == (37, 52, 1240, 790), app.geometry()
        s.screenshot("shell-reopened")
        app.key("ctrl+q")
        assert app.wait_exit() == 0


def maximized_window_is_restored_maximized():
    with Session(window_manager=True) as s:
        s.write_config("geometry.json", geometry_file(1100, 720, 20, 20, True))
        app = start(s)
        app.frame()
        wid = app.window_id()
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in s.xprop("-id", wid, "_NET_WM_STATE"),
                 what="the maximised state")
        s.screenshot("shell-maximized")
        app.key("ctrl+q")
        assert app.wait_exit() == 0
        text = s.read_config("geometry.json")
        assert text.endswith('  "maximized": true\n}\n'), text

        app = start(s)
        wid = app.window_id()
        wait_for(lambda: "_NET_WM_STATE_MAXIMIZED_HORZ" in s.xprop("-id", wid, "_NET_WM_STATE"),
                 what="the maximised state after a restart")
        app.key("ctrl+q")
        assert app.wait_exit() == 0


def unmaximizing_returns_to_the_size_before():
    """The stored geometry keeps the size the window had before it was maximised: restoring the
    window gives that size back, in the same run and after a restart. A file from before the
    maximised flag existed still opens at its size."""
    with Session(window_manager=True) as s:
        def maximized(wid):
            return "_NET_WM_STATE_MAXIMIZED_HORZ" in s.xprop("-id", wid, "_NET_WM_STATE")

        def size(app):
            return app.geometry()[2:]

        s.write_config("geometry.json", '{\n  "width": 1000,\n  "height": 640,\n  "x": 40,\n  "y": 50\n}\n')
        app = start(s)
        app.frame()
        wid = app.window_id()
        wait_for(lambda: size(app) == (1000, 640), what="the stored size of an old file")
        harness.send_maximize(s.display, int(wid), True)
        wait_for(lambda: maximized(wid) and size(app)[0] > 1500, what="the maximised window")
        s.screenshot("shell-maximized-then")
        app.key("ctrl+q")
        assert app.wait_exit() == 0
        text = s.read_config("geometry.json")
        assert '"width": 1000,' in text and '"height": 640,' in text, text
        assert text.endswith('  "maximized": true\n}\n'), text

        # Started maximised; restored, it has the size from before.
        app = start(s)
        app.frame()
        wid = app.window_id()
        wait_for(lambda: maximized(wid) and size(app)[0] > 1500, what="the maximised state after a restart")
        harness.send_maximize(s.display, int(wid), False)
        wait_for(lambda: not maximized(wid) and size(app) == (1000, 640),
                 what="the size from before maximising, not %s" % (size(app),))
        x, y, w, h = app.geometry()
        wait_for(lambda: s.pixel(x + w // 2, y + 40) != (0, 0, 0), what="the restored window drawn")
        s.screenshot("shell-unmaximized")
        harness.send_maximize(s.display, int(wid), True)
        wait_for(lambda: maximized(wid), what="maximised again")
        harness.send_maximize(s.display, int(wid), False)
        wait_for(lambda: not maximized(wid) and size(app) == (1000, 640), what="the size again")
        app.key("ctrl+q")
        assert app.wait_exit() == 0
        text = s.read_config("geometry.json")
        assert '"width": 1000,' in text and '"height": 640,' in text, text
        assert text.endswith('  "maximized": false\n}\n'), text


def status_line_shows_only_the_pages_own_last_action():
    """The clean-up scan's "Looking through your system…" belongs to the clean-up page: another
    page shows its own status line (empty here) while the scan goes on, and the clean-up page
    shows the scan's again when it comes back. A Flatpak that never answers keeps the scan going."""
    import pyatspi
    from test_hanging_tools import stand_in_that_hangs
    from test_languages import status_text
    with Session(window_manager=True) as s:
        bin_dir = stand_in_that_hangs(s, "flatpak")
        app = start(s, env={"PATH": bin_dir + ":/usr/local/bin:/usr/bin:/bin"})
        frame = app.frame()
        scanning = "Looking through your system…"
        wait_for(lambda: status_text(frame) == scanning, what="the scan's status")
        for keys, page, want in (("alt+3", "Cron jobs", ""), ("alt+1", "Clean up", scanning),
                                 ("alt+4", "Autostart", ""), ("alt+1", "Clean up", scanning)):
            app.key(keys)
            wait_for(lambda: harness.find(frame, pyatspi.ROLE_RADIO_BUTTON, page).getState().contains(
                pyatspi.STATE_CHECKED), what="the page " + page)
            wait_for(lambda: status_text(frame) == want, timeout=3,
                     what="%r on the page %s, not %r" % (want, page, status_text(frame)))
        s.screenshot("shell-status-line")
        assert status_text(frame) == scanning, "the scan ended too early for this test"


def language_switch_rebuilds_and_same_choice_does_nothing():
    import pyatspi
    with Session() as s:
        app = start(s)
        frame = app.frame()
        builds = s.log_count("Fenster wird aufgebaut")
        assert builds == 1
        settings = os.stat(s.config_file("settings.json"))

        # The language already chosen ("Follow system") and the theme already chosen ("Light").
        languages = harness.find(frame, pyatspi.ROLE_MENU, "Language")
        themes = harness.find(frame, pyatspi.ROLE_MENU, "Theme")
        # Open View > Language with the pointer, as a user would, to see the grid of languages.
        x, y, _, _ = app.geometry()
        s.xdotool("mousemove", str(x + 50), str(y + 12), "click", "1")
        wait_for(lambda: languages.getState().contains(pyatspi.STATE_SHOWING), what="the View menu")
        extents = languages.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        s.xdotool("mousemove", str(extents.x + 20), str(extents.y + extents.height // 2))
        deutsch = harness.find(languages, pyatspi.ROLE_RADIO_MENU_ITEM, "Deutsch")
        wait_for(lambda: deutsch.getState().contains(pyatspi.STATE_SHOWING), what="the language menu")
        s.screenshot("shell-language-menu")
        s.xdotool("key", "Escape", "Escape")
        wait_for(lambda: not languages.getState().contains(pyatspi.STATE_SHOWING), what="the menu to close")

        harness.click(harness.find(languages, pyatspi.ROLE_RADIO_MENU_ITEM, "Follow system"))
        harness.click(harness.find(themes, pyatspi.ROLE_RADIO_MENU_ITEM, "Light"))
        time.sleep(0.5)  # nothing is to happen, so there is nothing to wait for
        assert s.log_count("Fenster wird aufgebaut") == 1
        assert os.stat(s.config_file("settings.json")) == settings, "settings were written"

        harness.click(deutsch)
        wait_for(lambda: s.log_count("Fenster wird aufgebaut") == 2, what="the rebuilt window")
        assert '"language": "de"' in s.read_config("settings.json")
        assert s.read_config("geometry.json") == geometry_file(1100, 720, 250, 140, False)
        frame = app.frame()
        assert page_buttons(frame, GERMAN_PAGES) == GERMAN_PAGES, page_buttons(frame, GERMAN_PAGES)
        deutsch = harness.find(frame, pyatspi.ROLE_RADIO_MENU_ITEM, "Deutsch")
        assert deutsch.getState().contains(pyatspi.STATE_CHECKED)
        harness.click(deutsch)
        time.sleep(0.5)
        assert s.log_count("Fenster wird aufgebaut") == 2
        s.screenshot("shell-language")
        app.key("ctrl+q")
        assert app.wait_exit() == 0


TESTS = [
    startup_title_menus_and_pages,
    sandboxed_program_has_three_pages,
    quit_keys_write_geometry,
    maximized_window_is_restored_maximized,
    unmaximizing_returns_to_the_size_before,
    status_line_shows_only_the_pages_own_last_action,
    language_switch_rebuilds_and_same_choice_does_nothing,
]

if __name__ == "__main__":
    harness.run_tests(TESTS)
