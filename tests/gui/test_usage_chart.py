#!/usr/bin/python3
"""The disk-use chart on the clean-up page, through the accessibility tree, over the clean-up
page's fixture home: the switch from the list to the chart, descending with the keyboard, the
back button, the hover text against the list of shown folders (a name with markup among them),
a click on a clean-up folder selecting (not ticking) its row in the list, and the chart in the
dark theme and in Arabic, with screenshots.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_usage_chart.py chart_descends_goes_back_hovers_and_selects_the_row
"""

import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_clean_page  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from test_acceptance import cell_row  # noqa: E402
from test_clean_page import MARKUP_NAME, CleanPage  # noqa: E402
from test_cron_page import press  # noqa: E402
from test_languages import table  # noqa: E402


class Chart:
    """The clean-up page switched to its chart."""

    def __init__(self, c, code="en"):
        import pyatspi
        self.c, self.s, self.t = c, c.s, table(code)
        switch = wait_for(lambda: next((b for b in harness.descendants(c.frame, name=self.t["usage.view_chart"])
                                        if b.getRole() in (pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
                                                           pyatspi.ROLE_PUSH_BUTTON)), None),
                          what="the switch to the chart")
        press(self.s, switch)
        self.chart = harness.find(c.frame, pyatspi.ROLE_CHART, self.t["usage.chart"])
        self.list = wait_for(lambda: next((n for n in harness.descendants(c.frame, name=self.t["usage.folders"])
                                           if n.getRole() != pyatspi.ROLE_CHART), None), what="the list of folders")
        self.up = harness.find(c.frame, pyatspi.ROLE_PUSH_BUTTON, self.t["usage.up"])
        wait_for(lambda: self.row(".cache"), timeout=30, what="the home's .cache in the list")

    def rows(self):
        """The list's rows as (name, size)."""
        out = []
        for i in range(self.list.childCount):
            name = self.list.getChildAtIndex(i).name or ""
            if ", " in name:
                out.append(tuple(name.rsplit(", ", 1)))
        return out

    def row(self, name):
        return next((r for r in self.rows() if r[0] == name), None)

    def extents(self):
        import pyatspi
        return self.chart.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)

    def focus(self):
        """The chart takes the keyboard with a click in its middle (which goes up from the top
        folder: nowhere)."""
        e = self.extents()
        self.s.click_at(e.x + e.width // 2, e.y + e.height // 2)

    def key(self, key):
        self.s.xdotool("key", "--clearmodifiers", key)
        time.sleep(0.1)

    def keys_to(self, path):
        """Right until the focused piece is `path`; its text is the chart's description."""
        for _ in range(40):
            self.key("Right")
            if (self.chart.description or "").startswith(path + "\n"):
                return
        raise AssertionError("no piece for " + path + ": " + repr(self.chart.description))

    def ring_point(self, degrees, rtl=False):
        """A point in the middle of the first ring, `degrees` from twelve o'clock in the reading
        direction (the chart's rings fill its smaller side)."""
        e = self.extents()
        r = max(60, min(e.width, e.height) / 2 - 8)
        mid = 0.3 * r + 0.175 * r
        a = math.radians(degrees)
        dx = mid * math.sin(a) * (-1 if rtl else 1)
        return int(e.x + e.width / 2 + dx), int(e.y + e.height / 2 - mid * math.cos(a))

    def hover_to(self, path, rtl=False):
        """Moves the pointer around the first ring until the hovered piece is `path`; returns the
        point and the text."""
        for deg in range(3, 360, 6):
            x, y = self.ring_point(deg, rtl)
            self.s.xdotool("mousemove", str(x), str(y))
            time.sleep(0.05)
            text = self.chart.description or ""
            if text.startswith(path + "\n"):
                return (x, y), text
        raise AssertionError("no piece under the pointer for " + path)


def descend_into_cache(ch):
    ch.focus()
    ch.keys_to(ch.c.cache)
    ch.key("Return")
    wait_for(lambda: ch.row("alpha") and ch.row(MARKUP_NAME), what="the cache's folders in the list")


def chart_descends_goes_back_hovers_and_selects_the_row():
    import pyatspi
    with Session(window_manager=True) as s:
        c = CleanPage(s)
        ch = Chart(c)
        assert not harness.descendants(c.frame, pyatspi.ROLE_PUSH_BUTTON, ".cache")
        descend_into_cache(ch)
        # The breadcrumbs end in the shown folder.
        harness.find(c.frame, pyatspi.ROLE_PUSH_BUTTON, ".cache")
        assert ch.row("alpha")[1].endswith("KB"), ch.rows()

        # Back up; the folder it came from keeps the keyboard, so Enter goes in again.
        press(s, ch.up)
        wait_for(lambda: ch.row(".cache") and not ch.row("alpha"), what="the home again")
        ch.key("Return")
        wait_for(lambda: ch.row(MARKUP_NAME), what="the cache again")
        ch.key("BackSpace")
        wait_for(lambda: ch.row(".cache") and not ch.row("alpha"), what="Backspace goes up")
        descend_into_cache(ch)

        # The hover text is the path and the size the list gives, markup characters as they are.
        for name in ("alpha", MARKUP_NAME):
            path = os.path.join(c.cache, name)
            point, text = ch.hover_to(path)
            # Then the clean-up category it belongs to.
            lines = text.split("\n")
            assert lines[:2] == [path, ch.row(name)[1]], (text, ch.row(name))
            assert lines[2].startswith(ch.t["cat.user_cache"] + ": "), text
        time.sleep(1.2)  # the tooltip
        s.screenshot("usage-chart-light")

        # A click on a clean-up folder descends and selects its row, without ticking it.
        s.click_at(*point)
        wait_for(lambda: not ch.row("alpha"), what="inside " + MARKUP_NAME)
        switch = next(b for b in harness.descendants(c.frame, name=ch.t["usage.view_list"])
                      if b.getRole() in (pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON))
        press(s, switch)
        wait_for(lambda: c.table.getState().contains(pyatspi.STATE_SHOWING), what="the list again")
        r = cell_row(c.table, MARKUP_NAME)
        assert r >= 0
        t = c.table.queryTable()
        assert t.isRowSelected(r), "the clicked folder's row is selected"
        assert t.nSelectedRows == 1, t.nSelectedRows
        assert not c.box(MARKUP_NAME), "selected, not ticked"
        s.screenshot("usage-chart-list-row")


def chart_elsewhere(code, dark):
    import pyatspi
    with Session(window_manager=True) as s:
        if dark:
            # The program's own choice, in the settings the fixture writes.
            test_clean_page.SEEN = '{\n  "theme": "dark",\n  "delete_notice_seen": true\n}\n'
        c = CleanPage(s, code=code)
        ch = Chart(c, code)
        descend_into_cache(ch)
        root = harness.find(c.frame, pyatspi.ROLE_PUSH_BUTTON, s.home)
        inner = harness.find(c.frame, pyatspi.ROLE_PUSH_BUTTON, ".cache")
        x_root = root.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x
        x_inner = inner.queryComponent().getExtents(pyatspi.DESKTOP_COORDS).x
        # The path reads in the window's direction.
        assert (x_root > x_inner) == (code == "ar"), (x_root, x_inner)
        path = os.path.join(c.cache, "alpha")
        _, text = ch.hover_to(path, rtl=code == "ar")
        assert text.split("\n")[:2] == [path, ch.row("alpha")[1]], text
        time.sleep(1.2)  # the tooltip
        s.screenshot("usage-chart-dark" if dark else "usage-chart-" + code)


def chart_in_the_dark_theme():
    chart_elsewhere("en", True)


def chart_in_arabic():
    chart_elsewhere("ar", False)


def chart_fits_a_small_screen():
    """At 1024 x 600 the chart, its back button, its list and the page's buttons are all on the
    screen, and the rings keep a useful size."""
    import pyatspi
    from test_usability import inside, showing_buttons
    with Session(window_manager=True, screen=(1024, 600)) as s:
        c = CleanPage(s)
        ch = Chart(c)
        descend_into_cache(ch)
        boxes = [("chart", ch.extents()), ("list", ch.list.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))]
        boxes += [(b.name, b.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)) for b in showing_buttons(c.frame)]
        outside = [(n, (e.x, e.y, e.width, e.height)) for n, e in boxes
                   if not inside((e.x, e.y, e.width, e.height), 1024, 600)]
        assert outside == [], outside
        assert min(ch.extents().width, ch.extents().height) >= 200, ch.extents()
        s.screenshot("usage-chart-1024x600")


if __name__ == "__main__":
    harness.run_tests([chart_descends_goes_back_hovers_and_selects_the_row, chart_in_the_dark_theme, chart_in_arabic,
                       chart_fits_a_small_screen])
