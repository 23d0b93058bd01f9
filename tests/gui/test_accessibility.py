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


# --- every control and list, the forms and dialogs included, in English and German --------------

def reachable_roles():
    import pyatspi
    return {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON,
            pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
            pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_SLIDER, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE,
            pyatspi.ROLE_TREE, pyatspi.ROLE_LIST, pyatspi.ROLE_ICON}


def reachable(root, only_showing):
    """Every control under `root` a user can reach or act on: the roles above and anything else that
    takes the focus. A list's rows and a combo box's menu belong to their control; text labels are
    what names the controls, not controls."""
    import pyatspi
    wanted = reachable_roles()
    leaves = {pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE, pyatspi.ROLE_LIST,
              pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_MENU_BAR}
    found, stack = [], [root.getChildAtIndex(i) for i in reversed(range(root.childCount))]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            role, state = node.getRole(), node.getState()
            if only_showing and not state.contains(pyatspi.STATE_SHOWING):
                continue
            # A scrolled pane or a tab strip hands its focus to its child or tab; a link in a
            # text reads its own words.
            takes_focus = state.contains(pyatspi.STATE_FOCUSABLE) and role not in (
                pyatspi.ROLE_LABEL, pyatspi.ROLE_SCROLL_PANE, pyatspi.ROLE_PAGE_TAB_LIST, pyatspi.ROLE_LINK)
            if role in wanted or takes_focus:
                found.append(node)
            if role not in leaves:
                stack.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
        except Exception:
            continue
    return found


def choices(combo):
    """The texts a combo box offers."""
    import pyatspi
    return {n.name for n in harness.descendants(combo, pyatspi.ROLE_MENU_ITEM)}


def name_gaps(nodes, where):
    """(where, role, name) of each control without a name of its own; a combo box that only says
    its current choice does not say what it chooses."""
    import pyatspi
    gaps = []
    for n in nodes:
        name = (n.name or "").strip()
        if not name or (n.getRole() == pyatspi.ROLE_COMBO_BOX and name in choices(n)):
            gaps.append((where, n.getRoleName(), name))
    return gaps


def showing_button(frame, name):
    return wait_for(lambda: next((b for b in harness.descendants(frame, roles().ROLE_PUSH_BUTTON, name)
                                  if showing(b)), None), what="the button " + name)


def roles():
    import pyatspi
    return pyatspi


def walk_window_and_forms(s, app, code):
    """(gaps, names) over the five pages, the autostart form, the job form, the text editor with
    its backups tab and the keep list, in the window's language `code`."""
    import test_languages
    t = test_languages.table(code)
    label = test_languages.without_mnemonic
    frame = app.frame()
    gaps, names = [], []

    def look(root, where, only_showing):
        nodes = reachable(root, only_showing)
        gaps.extend(name_gaps(nodes, where))
        names.extend((where, n.getRoleName(), n.name) for n in nodes)

    titles = [t[k] for k in ("page.clean", "page.packages", "page.cron", "page.autostart", "page.updates")]
    for title in titles:
        walk.show_page(frame, title)
        walk.visible_table(frame)
        look(frame, title, True)
        s.screenshot(("accessibility-%s-%s" % (code, title)).replace(" ", "-"))

    def form(page, key, where):
        walk.show_page(frame, t[page])
        walk.press(s, showing_button(frame, label(t[key])))
        window = walk.dialog(app)
        time.sleep(0.3)
        s.screenshot(("accessibility-%s-%s" % (code, where)).replace(" ", "-"))
        look(window, where, False)
        return window

    form("page.autostart", "button.autostart_add", "autostart form")
    s.xdotool("key", "Escape")
    walk.no_dialog(app)
    form("page.cron", "button.cron_add", "job form")
    s.xdotool("key", "Escape")
    walk.no_dialog(app)
    editor = form("page.cron", "button.cron_raw", "text editor")
    tab = harness.find(editor, roles().ROLE_PAGE_TAB, t["cron.raw_tab_backups"])
    tab.parent.querySelection().selectChild(tab.getIndexInParent())
    wait_for(lambda: tab.getState().contains(roles().STATE_SELECTED), what="the backups tab")
    look(editor, "backups tab", True)
    s.screenshot("accessibility-%s-backups" % code)
    s.xdotool("key", "Escape")
    walk.no_dialog(app)

    import test_dialogs
    test_dialogs.choose(s, frame, label(t["menu.view"]), label(t["menu.keep_list"]))
    keep = walk.dialog(app)
    look(keep, "keep list", False)
    s.xdotool("key", "Escape")
    walk.no_dialog(app)

    # The information windows: About with its licences, Permissions, the keyboard shortcuts.
    def window(title):
        root = walk.app_root(app)
        return wait_for(lambda: next((w for w in (root.getChildAtIndex(i) for i in range(root.childCount))
                                      if w is not None and w.name == title and showing(w)), None),
                        what="the window " + title)

    def close(w):
        s.xdotool("key", "Escape")
        wait_for(lambda: not showing(w), what="the window to close")

    test_dialogs.choose(s, frame, label(t["menu.help"]), label(t["menu.about"]))
    about = window(t["dialog.about"])
    look(about, "about", True)
    walk.press(s, showing_button(about, label(t["dialog.licenses"])))
    licenses = window(t["dialog.licenses"])
    look(licenses, "licenses", True)
    close(licenses)
    close(about)
    test_dialogs.choose(s, frame, label(t["menu.help"]), label(t["menu.permissions"]))
    permissions = walk.dialog(app)  # natively a message that nothing needs setting up
    look(permissions, "permissions", True)
    close(permissions)
    app.key("F1")
    shortcuts = window(label(t["menu.shortcuts"]))
    look(shortcuts, "shortcuts", True)
    s.screenshot("accessibility-%s-shortcuts" % code)
    close(shortcuts)
    return gaps, names


def every_control_list_and_form_field_is_named_in_english_and_german():
    import test_languages
    with Session(window_manager=True) as s:
        fx = walk.Fixture(s)
        s.write_config("settings.json", '{\n  "delete_notice_seen": true\n}\n')
        s.write_config("crontab-backups/crontab_2026-01-01_10-00-00.txt", "0 3 * * * /usr/bin/true older\n")
        app = s.start_app(env=fx.env())
        walk.visible_table(app.frame())
        gaps, english = walk_window_and_forms(s, app, "en")
        assert gaps == [], gaps
        for control in (("Clean up", "tree table", "Items to clean up"), ("Packages", "combo box", "Show"),
                        ("Autostart", "table", "Autostart entries"), ("autostart form", "text", "Command"),
                        ("job form", "spin button", "Minute"), ("backups tab", "combo box", "Backup to show")):
            assert control in english, (control, english)

        walk.choose_language(s, app, "Deutsch")
        gaps, german = walk_window_and_forms(s, app, "de")
        assert gaps == [], gaps
        for control in (("Cron-Aufgaben", "table", "Geplante Aufgaben"), ("job form", "combo box", "Wie oft"),
                        ("autostart form", "text", "Befehl")):
            assert control in german, (control, german)
        # Each name in German, but for words both languages write alike ("Name", "Autostart").
        en, de = test_languages.table("en"), test_languages.table("de")
        alike = {test_languages.without_mnemonic(v) for k, v in en.items() if de[k] == v} | {"OrchardSweeper"}
        english_names = {name for _, _, name in english}
        left = sorted({(where, role, name) for where, role, name in german
                       if name in english_names and name not in alike})
        assert left == [], left
        app.key("ctrl+q")
        assert app.wait_exit() == 0


TESTS = [every_page_names_its_controls_in_the_language_of_the_window,
         every_control_list_and_form_field_is_named_in_english_and_german]

if __name__ == "__main__":
    harness.run_tests(TESTS)
