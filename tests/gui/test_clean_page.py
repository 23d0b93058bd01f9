#!/usr/bin/python3
"""The clean-up page over a fixture home with an empty fixture system root: what a highlighted row
chooses (nothing), the check box of a category from its items, Space over highlighted rows, and
and tooltips.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_clean_page.py highlight_chooses_nothing_and_category_boxes_follow_items
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from test_acceptance import cell_row, toggle_cell  # noqa: E402
from test_cron_page import press, sensitive  # noqa: E402
from test_languages import table  # noqa: E402

SEEN = '{\n  "delete_notice_seen": true\n}\n'
CACHE = "Application caches"
MARKUP_NAME = "a & <b>bold"  # not even well-formed markup: as markup, no tooltip at all


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class CleanPage:
    """The program on a fixture home whose cache holds three folders, one named with markup."""

    def __init__(self, s, env=None, code="en"):
        import pyatspi
        self.s = s
        texts = table(code)
        self.cache = os.path.join(s.home, ".cache")
        for name, size in (("alpha", 30000), ("beta", 20000), (MARKUP_NAME, 10000)):
            write(os.path.join(self.cache, name, "data.bin"), "x" * size)
        self.root = os.path.join(s.tmp, "sysroot")
        os.makedirs(self.root, exist_ok=True)
        s.write_config("settings.json", SEEN if code == "en" else
                       '{\n  "language": "%s",\n  "delete_notice_seen": true\n}\n' % code)
        self.app = s.start_app(env=dict({
            "ORCHARDSWEEPER_TEST_SYSROOT": self.root,
            "PATH": os.path.join(s.tmp, "nobin") + ":/usr/bin:/bin",
        }, **(env or {})))
        self.frame = self.app.frame()
        self.button = harness.find(self.frame, pyatspi.ROLE_PUSH_BUTTON, texts["button.clean"].replace("_", ""))
        self.table = wait_for(lambda: next((t for t in harness.descendants(self.frame, pyatspi.ROLE_TREE_TABLE)
                                            if t.getState().contains(pyatspi.STATE_SHOWING)), None),
                              what="the clean-up list")
        wait_for(lambda: cell_row(self.table, texts["cat.user_cache"]) >= 0, timeout=30, what="the cache category")

    def row(self, text):
        # wait_for wants a true value: row 0 is returned as 1.
        return wait_for(lambda: cell_row(self.table, text) + 1, what="the row of " + text) - 1

    def box(self, text):
        """Whether the row's check box is ticked."""
        import pyatspi
        return toggle_cell(self.table, self.row(text)).getState().contains(pyatspi.STATE_CHECKED)

    def box_picture(self, text):
        """The pixels of the row's check box as drawn, with the pointer away from the list. The
        accessibility tree has no partly ticked state, so the drawing tells it from the others."""
        self.s.xdotool("mousemove", "0", "0")
        time.sleep(0.4)
        e = toggle_cell(self.table, self.row(text)).queryComponent().getExtents(0)
        return subprocess.run(["import", "-display", self.s.display, "-window", "root", "-crop",
                               "%dx%d+%d+%d" % (e.width, e.height, e.x, e.y), "-depth", "8", "rgb:-"],
                              check=True, capture_output=True).stdout

    def name_cell(self, text):
        t = self.table.queryTable()
        r = self.row(text)
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and text in (cell.name or ""):
                return cell
        return t.getAccessibleAt(r, 1)

    def expand_cache(self):
        press(self.s, self.name_cell(CACHE))
        self.app.key("shift+Right")
        wait_for(lambda: cell_row(self.table, "alpha") >= 0, what="the cache's items")


def highlight_chooses_nothing_and_category_boxes_follow_items():
    with Session(window_manager=True) as s:
        c = CleanPage(s)
        c.expand_cache()
        # The category is highlighted and nothing is ticked: the button stays insensitive.
        time.sleep(0.5)
        assert not sensitive(c.button), "a highlighted row must not choose anything"
        assert not c.box(CACHE)
        press(s, c.name_cell("alpha"))  # the category row is drawn unhighlighted from here on
        empty = c.box_picture(CACHE)

        # One item ticked: the category is partly ticked (drawn neither empty nor ticked); all: ticked.
        press(s, toggle_cell(c.table, c.row("alpha")))
        wait_for(lambda: c.box("alpha"), what="alpha ticked")
        assert sensitive(c.button)
        assert not c.box(CACHE)
        partly = c.box_picture(CACHE)
        s.screenshot("clean-page-category-partly")
        # The cache also holds what the window manager keeps there.
        items = sorted(os.listdir(c.cache))
        for name in items:
            if name != "alpha":
                press(s, toggle_cell(c.table, c.row(name)))
        wait_for(lambda: c.box(CACHE), what="the category ticked")
        full = c.box_picture(CACHE)
        s.screenshot("clean-page-category-ticked")
        assert len({empty, partly, full}) == 3, "the three check box states must look different"

        # Ticking a partly ticked category ticks all of its items.
        press(s, toggle_cell(c.table, c.row("beta")))
        wait_for(lambda: not c.box(CACHE), what="partly again")
        assert c.box_picture(CACHE) == partly
        press(s, toggle_cell(c.table, c.row(CACHE)))
        wait_for(lambda: all(c.box(n) for n in items + [CACHE]), what="everything ticked")

        # Space over two highlighted rows unticks both, then ticks both again.
        press(s, c.name_cell("alpha"))
        s.xdotool("keydown", "shift")
        press(s, c.name_cell("beta"))
        s.xdotool("keyup", "shift")
        c.app.key("space")
        wait_for(lambda: not c.box("alpha") and not c.box("beta"), what="Space unticks the highlighted rows")
        assert c.box(MARKUP_NAME)
        assert c.box_picture(CACHE) == partly
        c.app.key("space")
        wait_for(lambda: c.box(CACHE), what="Space ticks them again")

        # Nothing ticked, a row highlighted: insensitive again.
        press(s, toggle_cell(c.table, c.row(CACHE)))
        wait_for(lambda: not any(c.box(n) for n in items + [CACHE]), what="all unticked")
        press(s, c.name_cell("alpha"))
        time.sleep(0.5)
        assert not sensitive(c.button)
        for name in ("alpha", "beta", MARKUP_NAME):
            assert os.path.exists(os.path.join(c.cache, name, "data.bin")), name


def dark_run(s, box, y0, height):
    """The widest run of near-black pixels in the band y0..y0+height across `box` (extents): a
    tooltip's box (tooltips are not on the accessibility bus)."""
    w = box.width
    data = subprocess.run(["import", "-display", s.display, "-window", "root", "-crop",
                           "%dx%d+%d+%d" % (w, height, box.x, y0), "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
    best = 0
    for y in range(0, len(data) // (3 * w), 2):
        run = 0
        for x in range(w):
            i = 3 * (y * w + x)
            if data[i] < 40 and data[i + 1] < 40 and data[i + 2] < 40:
                run += 1
                best = max(best, run)
            else:
                run = 0
    return best


def tooltip_shows_markup_characters_as_they_are():
    with Session(window_manager=True) as s:
        c = CleanPage(s)
        c.expand_cache()

        area = c.table.queryComponent().getExtents(0)

        def tooltip_width(name):
            e = c.name_cell(name).queryComponent().getExtents(0)
            s.xdotool("mousemove", "0", "0")
            wait_for(lambda: dark_run(s, area, e.y + e.height, 80) < 50, what="no tooltip")
            # The same place across the list for both rows: the tooltip opens beside the pointer.
            x = area.x + area.width // 2
            s.xdotool("mousemove", str(x - 5), str(e.y + e.height // 2))
            time.sleep(0.2)
            s.xdotool("mousemove", str(x), str(e.y + e.height // 2))
            return wait_for(lambda: (lambda w: w if w > 100 else None)(dark_run(s, area, e.y + e.height, 80)),
                            timeout=15, what="the tooltip of " + name)

        # Each item's tooltip is its path. "a & <b>bold" read as markup is no text at all (the
        # tooltip shows nothing or what it showed before); as plain text it is a little longer
        # than alpha's path.
        plain = tooltip_width("alpha")
        marked = tooltip_width(MARKUP_NAME)
        s.screenshot("clean-page-tooltip-markup")
        assert plain + 20 < marked < plain + 90, (plain, marked)


def icon_box(s, cell, rtl=False):
    """(left, right) screen columns of the lock icon drawn in a name cell: the first run of dark
    pixels after the category's icon and name (the name is drawn at most 285 px wide), counted
    from the right in a right-to-left layout."""
    e = cell.queryComponent().getExtents(0)
    s.xdotool("mousemove", "0", "0")
    time.sleep(0.4)
    data = subprocess.run(["import", "-display", s.display, "-window", "root", "-crop",
                           "%dx%d+%d+%d" % (e.width, e.height, e.x, e.y), "-depth", "8", "rgb:-"],
                          check=True, capture_output=True).stdout
    w = e.width

    def dark(x):
        return any(max(data[3 * (y * w + x):3 * (y * w + x) + 3]) < 140 for y in range(e.height))
    if rtl:
        right = next(x for x in range(w - 300, 0, -1) if dark(x))
        left = next(x for x in range(right, 0, -1) if not dark(x)) + 1
    else:
        left = next(x for x in range(300, w) if dark(x))
        right = next(x for x in range(left, w) if not dark(x)) - 1
    assert right - left < 24, (left, right)
    return e.x + left, e.x + right, e.y + e.height // 2


def showing_dialog(app):
    """A dialog or alert of the program that is showing, or None."""
    program = harness.program_node(app.process)
    return next(iter(harness.showing_dialogs(program)), None) if program is not None else None


def lock_is_clickable_on_the_icon_itself():
    """Not as administrator, a system category shows a lock; a click on it, anywhere on the icon,
    offers the restart as administrator (the stand-in pkexec answers "dismissed"). Before, only the
    right half of the whole wide column counted, which left the icon itself outside."""
    import pyatspi
    with Session(window_manager=True) as s:
        bin_dir = os.path.join(s.tmp, "bin")
        write(os.path.join(bin_dir, "pkexec"), "#!/bin/sh\nexit 126\n")
        os.chmod(os.path.join(bin_dir, "pkexec"), 0o755)
        root = os.path.join(s.tmp, "sysroot")
        write(os.path.join(root, "var/log/syslog.1"), "x" * 5000)
        # No X cookie to hand on: the restart ends in a note that says why, and the window stays.
        env = {"ORCHARDSWEEPER_TEST_NOT_ROOT": "1", "PATH": bin_dir + ":/usr/bin:/bin"}
        c = CleanPage(s, env=env)
        asked = 0
        for code in ("en", "ar"):
            if code == "ar":
                c.app.key("ctrl+q")
                c.app.wait_exit()
                c = CleanPage(s, env=env, code="ar")
            name = table(code)["cat.rotated_logs"]
            left, right, y = icon_box(s, c.name_cell(name), rtl=code == "ar")
            s.screenshot("clean-page-lock-" + code)
            for x in (left, (left + right) // 2, right):
                s.click_at(x, y)
                asked += 1
                wait_for(lambda: s.log_count("Neustart als Administrator angefordert") == asked,
                         what="the restart offered from x=%d (icon %d..%d, %s)" % (x, left, right, code))
                note = wait_for(lambda: showing_dialog(c.app), what="the restart's note")
                s.xdotool("key", "Escape")
                wait_for(lambda: not note.getState().contains(pyatspi.STATE_SHOWING), what="the note to close")
            # The name beside it is an ordinary click.
            s.click_at(left - 120 if code == "en" else right + 120, y)
            time.sleep(0.5)
            assert s.log_count("Neustart als Administrator angefordert") == asked, code


if __name__ == "__main__":
    harness.run_tests([highlight_chooses_nothing_and_category_boxes_follow_items,
                       tooltip_shows_markup_characters_as_they_are,
                       lock_is_clickable_on_the_icon_itself])
