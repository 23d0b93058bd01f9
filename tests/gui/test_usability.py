#!/usr/bin/python3
"""The window on small and large screens and in four languages: every page's buttons inside the
screen, the window inside the work area, right-to-left languages laid out right to left, and a
screenshot of every page in English, German, Arabic and Japanese.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_usability.py small_screen_in_four_languages
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
import test_acceptance as walk  # noqa: E402  (fixture and helpers of the walk through the pages)

PAGE_NAMES = [name for name, _ in walk.PAGES]
LANGUAGES = ["en", "de", "ar", "ja"]


def settings(code):
    return '{\n  "language": "%s",\n  "delete_notice_seen": true\n}\n' % code


def extents(acc):
    import pyatspi
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)


def inside(box, width, height):
    x, y, w, h = box
    return x >= 0 and y >= 0 and x + w <= width and y + h <= height


def showing_buttons(frame):
    import pyatspi
    return [b for b in harness.descendants(frame, pyatspi.ROLE_PUSH_BUTTON)
            if b.getState().contains(pyatspi.STATE_SHOWING)]


def page_buttons(frame):
    import pyatspi
    return harness.descendants(frame, pyatspi.ROLE_RADIO_BUTTON)[:len(walk.PAGES)]


def shot(s, name, app):
    """The window's picture; the window manager may hide it from a search for a moment."""
    import subprocess
    import time
    s.xdotool("mousemove", "0", "0")
    time.sleep(0.3)
    x, y, w, h = wait_for(lambda: walk.main_window_geometry(s, app), what="the window on the screen")
    path = s.screenshot(name)
    subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)


def every_page_fits(screen, codes=LANGUAGES):
    width, height = screen
    with Session(window_manager=True, screen=screen) as s:
        fx = walk.Fixture(s)
        for code in codes:
            s.write_config("settings.json", settings(code))
            app = s.start_app(env=fx.env())
            frame = app.frame()
            walk.visible_table(frame)
            window = wait_for(lambda: walk.main_window_geometry(s, app), what="the window on the screen")
            assert inside(window, width, height), (code, window)
            tabs = page_buttons(frame)
            assert len(tabs) == len(walk.PAGES), [t.name for t in tabs]
            # The page switcher reads in the language's direction.
            xs = [extents(t)[0] for t in tabs]
            want = sorted(xs, reverse=True) if code == "ar" else sorted(xs)
            assert xs == want, (code, xs)
            for name, tab in zip(PAGE_NAMES, tabs):
                title = tab.name
                walk.show_page(frame, title)
                walk.visible_table(frame)
                outside = [(b.name, extents(b)) for b in showing_buttons(frame)
                           if not inside(extents(b), width, height)]
                assert outside == [], (code, name, outside)
                shot(s, "usability-%dx%d-%s-%s" % (width, height, code, name), app)
            app.key("ctrl+q")
            assert app.wait_exit() == 0


def small_screen_in_four_languages():
    every_page_fits((1024, 600))


def large_screen_in_four_languages():
    every_page_fits((1920, 1080))


def package_name_column_widens_with_the_window():
    """On a wider window the package name column takes the room; the other columns keep theirs."""
    import pyatspi
    with Session() as s:
        fx = walk.Fixture(s)
        s.write_config("settings.json", settings("en"))
        s.write_config("geometry.json", '{\n  "width": 1024,\n  "height": 700,\n  "x": 20,\n  "y": 20,\n'
                       '  "maximized": false\n}\n')
        app = s.start_app(env=fx.env())
        frame = app.frame()
        walk.show_page(frame, "Packages")
        table = walk.visible_table(frame)
        wait_for(lambda: walk.rows_named(table, ["orchard-fixture-viewer"]), what="the fixture program")

        def widths():
            t = table.queryTable()
            return [t.getColumnHeader(c).queryComponent().getExtents(pyatspi.DESKTOP_COORDS).width
                    for c in range(t.nColumns)]
        time.sleep(1)  # the columns are fitted a moment after the list fills
        narrow = widths()
        shot(s, "packages-1024", app)
        s.xdotool("windowsize", "--sync", app.window_id(), "1600", "700")
        wait_for(lambda: app.geometry()[2] == 1600, what="the wider window")
        wait_for(lambda: widths()[0] > narrow[0] + 400, timeout=10,
                 what="the name column to widen (%s, then %s)" % (narrow, widths()))
        wide = widths()
        shot(s, "packages-1600", app)
        assert wide[1:] == narrow[1:], (narrow, wide)
        assert sum(wide) <= 1600, wide
        # Narrower again, it gives the room back.
        s.xdotool("windowsize", "--sync", app.window_id(), "1024", "700")
        wait_for(lambda: app.geometry()[2] == 1024, what="the narrower window")
        wait_for(lambda: widths() == narrow, timeout=10, what="the first widths (%s, now %s)" % (narrow, widths()))


def focused_name(frame):
    import pyatspi
    for n in harness.descendants(frame):
        if n.getState().contains(pyatspi.STATE_FOCUSED):
            return n.name
    return None


def keyboard_reaches_pages_search_reload_delete_and_shortcuts():
    import pyatspi
    import time
    with Session(window_manager=True) as s:
        fx = walk.Fixture(s)
        s.write_config("settings.json", settings("de"))
        app = s.start_app(env=fx.env())
        frame = app.frame()
        walk.visible_table(frame)
        tabs = page_buttons(frame)
        checked = lambda i: tabs[i].getState().contains(pyatspi.STATE_CHECKED)  # noqa: E731
        for i in (1, 4, 2, 3, 0):
            app.key("alt+%d" % (i + 1))
            wait_for(lambda: checked(i), what="page %d by Alt+%d" % (i + 1, i + 1))
            time.sleep(0.3)  # the page's first showing starts its loading; let it settle before the next key

        # Ctrl+F reaches the page's search or filter field; typing in its list opens no type-ahead window.
        for i, field in ((1, "Pakete durchsuchen"), (2, "Nach Befehl oder Kommentar filtern")):
            app.key("alt+%d" % (i + 1))
            wait_for(lambda: checked(i), what="page %d" % (i + 1))
            app.key("ctrl+f")
            wait_for(lambda: focused_name(frame) == field, what="the field " + field)
            table = walk.visible_table(frame)
            table.queryComponent().grabFocus()
            windows = walk.app_root(app).childCount
            s.xdotool("type", "--delay", "30", "orch")
            time.sleep(0.5)
            assert walk.app_root(app).childCount == windows, "a type-ahead window opened on page %d" % (i + 1)
            app.key("Escape")

        # F5 reloads the page shown: a new autostart entry appears.
        app.key("alt+4")
        wait_for(lambda: checked(3), what="the autostart page")
        table = walk.visible_table(frame)
        entry = os.path.join(s.config_home, "autostart/keyboard-added.desktop")
        walk.write(entry, "[Desktop Entry]\nType=Application\nName=Keyboard Added\nExec=/usr/bin/true\n")
        app.key("F5")
        wait_for(lambda: walk.rows_named(table, ["Keyboard Added"]) == ["Keyboard Added"], what="the reloaded list")

        # Delete on a selected job or entry asks first; Escape keeps it.
        for i, row_text, kept in ((2, "nightly", lambda: "nightly" in fx.crontab()),
                                  (3, "Keyboard Added", lambda: os.path.exists(entry))):
            app.key("alt+%d" % (i + 1))
            wait_for(lambda: checked(i), what="page %d" % (i + 1))
            table = walk.visible_table(frame)
            wait_for(lambda: walk.rows_named(table, [row_text]) == [row_text], what=row_text)
            table.queryComponent().grabFocus()
            app.key("Home")
            walk.focus_row_by_keys(app, table, walk.cell_row(table, row_text))
            app.key("Delete")
            ask = walk.dialog(app)
            s.screenshot("usability-delete-asks-%d" % (i + 1))
            s.xdotool("key", "Escape")
            walk.no_dialog(app)
            assert kept(), row_text + " was deleted without an answer"
            del ask

        # F1 and Ctrl+? open the shortcuts window, titled in the window's language.
        for keys in ("F1", "ctrl+question"):
            app.key(keys)
            win = wait_for(lambda: next((w for w in (walk.app_root(app).getChildAtIndex(i)
                                                     for i in range(walk.app_root(app).childCount))
                                         if w is not None and w.name == "Tastenkürzel"
                                         and w.getState().contains(pyatspi.STATE_SHOWING)), None),
                           what="the shortcuts window after " + keys)
            texts = [n.name for n in harness.descendants(win, pyatspi.ROLE_LABEL)]
            assert "Seite neu laden" in texts and "Tastenkürzel" in texts, texts
            s.screenshot("usability-shortcuts-de")
            s.xdotool("key", "Escape")
            wait_for(lambda: not win.getState().contains(pyatspi.STATE_SHOWING), what="the shortcuts window to close")
        app.key("ctrl+q")
        assert app.wait_exit() == 0


TESTS = [small_screen_in_four_languages, large_screen_in_four_languages,
         keyboard_reaches_pages_search_reload_delete_and_shortcuts, package_name_column_widens_with_the_window]

if __name__ == "__main__":
    harness.run_tests(TESTS)
