"""The keep list in the window: "Never clean this" in a clean-up item's context menu takes the
item off the page and onto the list, and View > Keep list shows the list and takes a path off
it again, after which the item is offered once more."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
import test_acceptance as walk  # noqa: E402  (fixture and helpers of the walk through the pages)
from test_dialogs import choose, press  # noqa: E402


def kept_file(s):
    return s.read_config("keep.list") or ""


def row_of(table, text):
    """As walk.cell_row, but -1 while the list is being rebuilt and its cells go away."""
    try:
        return walk.cell_row(table, text)
    except Exception:
        return -1


def never_clean_from_the_context_menu_and_the_keep_list_dialog():
    import pyatspi
    with Session() as s:
        fx = walk.Fixture(s)
        app = s.start_app(env=fx.env())
        frame = app.frame()
        notice = walk.dialog(app)
        harness.click(walk.button(notice, "Understood"))
        walk.no_dialog(app)

        table = walk.visible_table(frame)
        wait_for(lambda: row_of(table, "Application caches") >= 0, what="the caches group")
        choose(s, frame, "View", "Expand all")
        wait_for(lambda: row_of(table, "fixture-browser") >= 0, what="the browser cache row")
        cell = table.queryTable().getAccessibleAt(row_of(table, "fixture-browser"), 1)
        e = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        s.xdotool("mousemove", "--sync", str(e.x + e.width // 2), str(e.y + e.height // 2))
        s.xdotool("click", "3")
        item = harness.find(app_menu_root(app), pyatspi.ROLE_MENU_ITEM, "Never clean this")
        walk.shot(s, "keep-context-menu")
        press(s, item)
        wait_for(lambda: row_of(table, "fixture-browser") < 0, what="the kept row to leave the page")
        browser = os.path.dirname(fx.app_cache)
        assert browser + "\n" in kept_file(s), kept_file(s)
        assert os.path.exists(fx.app_cache)

        choose(s, frame, "View", "Keep list…")
        d = walk.dialog(app)
        kept = harness.find(d, pyatspi.ROLE_TABLE_CELL, browser)
        walk.shot(s, "keep-dialog")
        press(s, kept)
        remove = walk.button(d, "Remove")
        wait_for(lambda: walk.sensitive(remove), what="the Remove button")
        press(s, remove)
        harness.find(d, pyatspi.ROLE_LABEL, None)  # the dialog is still there
        wait_for(lambda: browser not in kept_file(s), what="the path to leave the file")
        press(s, walk.button(d, "Close"))
        walk.no_dialog(app)
        wait_for(lambda: row_of(table, "Application caches") >= 0, timeout=30,
                 what="the caches group to come back with the next scan")
        choose(s, frame, "View", "Expand all")
        wait_for(lambda: row_of(table, "fixture-browser") >= 0, what="the row to come back")


def app_menu_root(app):
    """The program's node on the accessibility bus: a context menu is a window of its own."""
    return walk.app_root(app)


if __name__ == "__main__":
    harness.run_tests([never_clean_from_the_context_menu_and_the_keep_list_dialog])
