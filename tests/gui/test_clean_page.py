#!/usr/bin/python3
"""The clean-up page over a fixture home with an empty fixture system root: what a highlighted row
chooses (nothing), the check box of a category from its items, Space over highlighted rows, and
tooltips that show markup characters as they are.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_clean_page.py highlight_chooses_nothing_and_category_boxes_follow_items
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
from test_acceptance import cell_row, toggle_cell  # noqa: E402
from test_cron_page import press, sensitive  # noqa: E402

SEEN = '{\n  "delete_notice_seen": true\n}\n'
CACHE = "Application caches"
MARKUP_NAME = "a & <b>bold</b>"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


class CleanPage:
    """The program on a fixture home whose cache holds three folders, one named with markup."""

    def __init__(self, s):
        import pyatspi
        self.s = s
        self.cache = os.path.join(s.home, ".cache")
        for name, size in (("alpha", 30000), ("beta", 20000), (MARKUP_NAME, 10000)):
            write(os.path.join(self.cache, name, "data.bin"), "x" * size)
        self.root = os.path.join(s.tmp, "sysroot")
        os.makedirs(self.root, exist_ok=True)
        s.write_config("settings.json", SEEN)
        self.app = s.start_app(env={
            "ORCHARDSWEEPER_TEST_SYSROOT": self.root,
            "PATH": os.path.join(s.tmp, "nobin") + ":/usr/bin:/bin",
        })
        self.frame = self.app.frame()
        self.button = harness.find(self.frame, pyatspi.ROLE_PUSH_BUTTON, "Clean up")
        self.table = wait_for(lambda: next((t for t in harness.descendants(self.frame, pyatspi.ROLE_TREE_TABLE)
                                            if t.getState().contains(pyatspi.STATE_SHOWING)), None),
                              what="the clean-up list")
        wait_for(lambda: cell_row(self.table, CACHE) >= 0, timeout=30, what="the cache category")

    def row(self, text):
        return wait_for(lambda: cell_row(self.table, text) if cell_row(self.table, text) >= 0 else None,
                        what="the row of " + text)

    def box(self, text):
        """(checked, indeterminate) of the row's check box."""
        import pyatspi
        state = toggle_cell(self.table, self.row(text)).getState()
        return state.contains(pyatspi.STATE_CHECKED), state.contains(pyatspi.STATE_INDETERMINATE)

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
        assert c.box(CACHE) == (False, False), c.box(CACHE)

        # One item ticked: the category is partly ticked; all of them: ticked.
        press(s, toggle_cell(c.table, c.row("alpha")))
        wait_for(lambda: c.box("alpha") == (True, False), what="alpha ticked")
        wait_for(lambda: c.box(CACHE) == (False, True), what="the category partly ticked (%r)" % (c.box(CACHE),))
        assert sensitive(c.button)
        for name in ("beta", MARKUP_NAME):
            press(s, toggle_cell(c.table, c.row(name)))
        wait_for(lambda: c.box(CACHE) == (True, False), what="the category ticked (%r)" % (c.box(CACHE),))
        s.screenshot("clean-page-category-ticked")

        # Ticking a partly ticked category ticks all of its items.
        press(s, toggle_cell(c.table, c.row("beta")))
        wait_for(lambda: c.box(CACHE) == (False, True), what="partly again")
        s.screenshot("clean-page-category-partly")
        press(s, toggle_cell(c.table, c.row(CACHE)))
        wait_for(lambda: all(c.box(n) == (True, False) for n in ("alpha", "beta", MARKUP_NAME, CACHE)),
                 what="everything ticked")

        # Space over two highlighted rows unticks both, then ticks both again.
        press(s, c.name_cell("alpha"))
        s.xdotool("keydown", "shift")
        press(s, c.name_cell("beta"))
        s.xdotool("keyup", "shift")
        c.app.key("space")
        wait_for(lambda: c.box("alpha") == (False, False) and c.box("beta") == (False, False),
                 what="Space unticks the highlighted rows")
        assert c.box(MARKUP_NAME) == (True, False)
        assert c.box(CACHE) == (False, True)
        c.app.key("space")
        wait_for(lambda: c.box(CACHE) == (True, False), what="Space ticks them again")

        # Nothing ticked, a row highlighted: insensitive again.
        press(s, toggle_cell(c.table, c.row(CACHE)))
        wait_for(lambda: c.box(CACHE) == (False, False), what="everything unticked")
        press(s, c.name_cell("alpha"))
        time.sleep(0.5)
        assert not sensitive(c.button)
        for name in ("alpha", "beta", MARKUP_NAME):
            assert os.path.exists(os.path.join(c.cache, name, "data.bin")), name


def tooltip_texts(app):
    import pyatspi
    root = app.frame().parent
    out = []
    for i in range(root.childCount):
        w = root.getChildAtIndex(i)
        try:
            if w is not None and w.getRole() == pyatspi.ROLE_TOOL_TIP and w.getState().contains(pyatspi.STATE_SHOWING):
                out += [lab.name for lab in harness.descendants(w, pyatspi.ROLE_LABEL)] + [w.name]
        except Exception:
            continue
    return [t for t in out if t]


def tooltip_shows_markup_characters_as_they_are():
    with Session(window_manager=True) as s:
        c = CleanPage(s)
        c.expand_cache()
        cell = c.name_cell(MARKUP_NAME)
        e = cell.queryComponent().getExtents(0)
        want = os.path.join(c.cache, MARKUP_NAME)
        # The pointer rests on the row until its tooltip shows.
        s.click_at(e.x + e.width // 2, e.y + e.height // 2)
        s.xdotool("mousemove_relative", "--", "3", "0")
        tips = wait_for(lambda: [t for t in tooltip_texts(c.app) if "bold" in t], timeout=15,
                        what="the tooltip of the row (%r)" % (tooltip_texts(c.app),))
        s.screenshot("clean-page-tooltip-markup")
        assert any(want in t for t in tips), tips


if __name__ == "__main__":
    harness.run_tests([highlight_chooses_nothing_and_category_boxes_follow_items,
                       tooltip_shows_markup_characters_as_they_are])
