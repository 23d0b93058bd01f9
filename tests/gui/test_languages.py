#!/usr/bin/python3
"""The window in other languages: started in German, Arabic and Japanese from the settings, following
the desktop's language, and switched from the language menu with everything gathered kept.

The expected texts are read from the language tables in src/core/lang, so a change of a translation does
not break these tests; a text that is not translated, or a window that is not rebuilt, does.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_languages.py started_in_arabic
"""

import ast
import os
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402

SRC_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "core")
PAGE_KEYS = ["page.clean", "page.packages", "page.cron", "page.autostart", "page.updates"]
MENU_KEYS = ["menu.file", "menu.view", "menu.help"]
DEFAULT_GEOMETRY = (250, 140, 1100, 720)  # centred on the harness's 1600 x 1000 screen


def table(code):
    """The texts of one language by key: src/core/lang/<code>.inc holds one value a line, in the order of
    the keys in src/core/i18n_data.cpp (comment lines between them)."""
    def literals(lines):
        return [ast.literal_eval(line.strip().rstrip(",")) for line in lines
                if line.strip().startswith('"')]
    with open(os.path.join(SRC_DIR, "i18n_data.cpp"), encoding="utf-8") as f:
        source = f.read()
    keys = literals(source.split("KEYS[KEY_COUNT] = {", 1)[1].split("};", 1)[0].splitlines())
    with open(os.path.join(SRC_DIR, "lang", code + ".inc"), encoding="utf-8") as f:
        values = literals(f)
    with open(os.path.join(SRC_DIR, "i18n_data.h"), encoding="utf-8") as f:
        count = int(re.search(r"KEY_COUNT = (\d+);", f.read()).group(1))
    assert len(keys) == len(values) == count, (code, count, len(keys), len(values))
    return dict(zip(keys, values))


def without_mnemonic(text):
    """A menu label as the accessibility tree names it: the underscore of the mnemonic dropped."""
    return text.replace("__", "\0").replace("_", "").replace("\0", "_")


def settings(language):
    return '{\n  "language": "%s",\n  "delete_notice_seen": true\n}\n' % language


def page_titles(frame):
    """The names of the window's page switcher (the first group of radio buttons; a page may have
    a switch of its own)."""
    import pyatspi
    buttons = harness.descendants(frame, pyatspi.ROLE_RADIO_BUTTON)
    return [b.name for b in buttons if b.parent == buttons[0].parent]


def top_menus(frame):
    import pyatspi
    bar = harness.descendants(frame, pyatspi.ROLE_MENU_BAR)[0]
    return [bar.getChildAtIndex(i).name for i in range(bar.childCount)]


def cell(frame, text, timeout=20):
    import pyatspi
    return harness.find(frame, pyatspi.ROLE_TABLE_CELL, text, timeout=timeout)


def has_cell(frame, text):
    import pyatspi
    return bool(harness.descendants(frame, pyatspi.ROLE_TABLE_CELL, text))


def status_text(frame):
    """The status line under the pages: the last label of the window."""
    import pyatspi
    return harness.descendants(frame, pyatspi.ROLE_LABEL)[-1].name


def add_thumbnail(s):
    folder = os.path.join(s.home, ".cache", "thumbnails", "normal")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "0123456789abcdef.png"), "wb") as f:
        f.write(b"\x89PNG" + b"\0" * 8000)
    return os.path.join(s.home, ".cache", "thumbnails")


def add_autostart_entry(s, name):
    folder = os.path.join(s.config_home, "autostart")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "tidy-helper.desktop")
    with open(path, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=%s\nExec=/usr/bin/true\n" % name)
    return path


def expect_language(frame, code):
    """Page switcher, menu bar and title in the language of this code."""
    texts = table(code)
    want_pages = [texts[k] for k in PAGE_KEYS]
    wait_for(lambda: page_titles(frame) == want_pages, what="the page titles in " + code)
    assert top_menus(frame) == [without_mnemonic(texts[k]) for k in MENU_KEYS], top_menus(frame)
    if os.geteuid() == 0:
        assert frame.name == "OrchardSweeper (%s)" % texts["root.running_as_root"], frame.name
    else:
        assert frame.name == "OrchardSweeper", frame.name
    return texts


def start_in(code):
    """Started with the language in the settings: every visible text the test reads is the
    table's, the clean-up list included, and the screenshot shows what it looks like."""
    with Session() as s:
        s.write_config("settings.json", settings(code))
        thumbnails = add_thumbnail(s)
        app = s.start_app()
        frame = app.frame()
        texts = expect_language(frame, code)
        cell(frame, thumbnails)
        cell(frame, texts["cat.thumbnails"])
        wait_for(lambda: status_text(frame) == "", what="the end of the scan")
        assert app.geometry() == DEFAULT_GEOMETRY, app.geometry()
        s.screenshot("language-" + code)
        app.key("ctrl+q")
        assert app.wait_exit() == 0


def started_in_german():
    start_in("de")


def started_in_arabic():
    start_in("ar")


def started_in_japanese():
    start_in("ja")


def long_translations_keep_the_default_size():
    """The languages with the longest explanations on the pages: the window still opens at its
    default size instead of growing past the bottom of the screen."""
    with Session() as s:
        for code in ("el", "ru", "uk", "fi"):
            s.write_config("settings.json", settings(code))
            app = s.start_app()
            frame = app.frame()
            expect_language(frame, code)
            wait_for(lambda: status_text(frame) == "", what="the end of the scan")
            assert app.geometry() == DEFAULT_GEOMETRY, (code, app.geometry())
            app.key("ctrl+q")
            assert app.wait_exit() == 0
            os.remove(s.config_file("geometry.json"))  # the next start opens at the default size again


def follows_the_desktop_language_unless_one_is_chosen():
    with Session() as s:
        # No settings file: LANGUAGE decides, over LANG (C.UTF-8 in every session).
        app = s.start_app(env={"LANGUAGE": "fr"})
        frame = app.frame()
        texts = expect_language(frame, "fr")
        import pyatspi
        languages = harness.find(frame, pyatspi.ROLE_MENU, without_mnemonic(texts["menu.language"]))
        follow = harness.find(languages, pyatspi.ROLE_RADIO_MENU_ITEM, texts["language.auto"])
        assert follow.getState().contains(pyatspi.STATE_CHECKED)
        s.screenshot("language-fr-follow-system")
        app.process.kill()
        app.wait_exit()

        # A language chosen in the settings wins over the desktop's.
        s.write_config("settings.json", settings("de"))
        app = s.start_app(env={"LANGUAGE": "fr"})
        expect_language(app.frame(), "de")
        app.key("ctrl+q")
        assert app.wait_exit() == 0


def menu_extents(s, app, menu):
    """Opens View > Language with the pointer, as a user would, and returns the items' positions."""
    import pyatspi
    x, y, _, _ = app.geometry()
    s.xdotool("mousemove", str(x + 50), str(y + 12), "click", "1")
    wait_for(lambda: menu.getState().contains(pyatspi.STATE_SHOWING), what="the View menu")
    e = menu.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    s.xdotool("mousemove", str(e.x + 20), str(e.y + e.height // 2))
    items = harness.descendants(menu, pyatspi.ROLE_RADIO_MENU_ITEM)
    wait_for(lambda: items[-1].getState().contains(pyatspi.STATE_SHOWING), what="the language menu")
    return [(i.name, i.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)) for i in items]


def check_grid(placed, names):
    """"Follow system" across the top, then the languages in four columns of eleven, in table order
    down each column."""
    (_, auto), languages = placed[0], placed[1:]
    assert [n for n, _ in languages] == names, [n for n, _ in languages]
    columns = sorted({e.x for _, e in languages})
    assert len(columns) == 4, columns
    for i, (name, e) in enumerate(languages):
        assert e.x == columns[i // 11], (name, e.x, columns)
        assert e.y > auto.y + auto.height, (name, e.y)
        if i % 11:
            assert e.y > languages[i - 1][1].y, (name, e.y)
        else:
            assert e.y == languages[0][1].y, (name, e.y)
    assert auto.x == columns[0] and auto.width > columns[3] - columns[0], (auto.x, auto.width)


def language_menu_grid_and_switch_keeps_what_was_gathered():
    import pyatspi
    en, fr = table("en"), table("fr")
    names = ["العربية", "Български", "বাংলা", "Català", "Čeština", "Dansk", "Deutsch", "Ελληνικά", "English",
             "Español", "فارسی", "Suomi", "Français", "עברית", "हिन्दी", "Hrvatski", "Magyar", "Bahasa Indonesia",
             "Italiano", "日本語", "한국어", "Lietuvių", "Latviešu", "Bahasa Melayu", "Norsk bokmål", "नेपाली",
             "Nederlands", "Polski", "Português", "Română", "Русский", "Slovenčina", "Slovenščina", "Српски",
             "Svenska", "Kiswahili", "ไทย", "Filipino", "Türkçe", "Українська", "اردو", "Tiếng Việt", "正體中文",
             "中文"]
    with Session() as s:
        s.write_config("settings.json", settings("en"))
        thumbnails = add_thumbnail(s)
        entry = add_autostart_entry(s, "Tidy Helper")
        app = s.start_app()
        frame = app.frame()
        cell(frame, en["cat.thumbnails"])
        wait_for(lambda: status_text(frame) == "", what="the end of the scan")
        harness.click(harness.find(frame, pyatspi.ROLE_RADIO_BUTTON, en["page.autostart"]))
        cell(frame, "Tidy Helper")

        languages = harness.find(frame, pyatspi.ROLE_MENU, "Language")
        check_grid(menu_extents(s, app, languages), names)
        s.screenshot("language-menu")
        s.xdotool("key", "Escape", "Escape")

        # Gone from the disk, but a language change neither scans nor reloads: both stay listed.
        shutil.rmtree(thumbnails)
        os.remove(entry)
        harness.click(harness.find(languages, pyatspi.ROLE_RADIO_MENU_ITEM, "Français"))
        wait_for(lambda: s.log_count("Fenster wird aufgebaut") == 2, what="the rebuilt window")
        frame = app.frame()
        expect_language(frame, "fr")
        assert '"language": "fr"' in s.read_config("settings.json"), s.read_config("settings.json")
        # The autostart page is still on show.
        cell(frame, "Tidy Helper", timeout=5)
        assert status_text(frame) == "", status_text(frame)
        time.sleep(2)  # a scan of this home takes about a second: one started by the change is over
        assert has_cell(frame, "Tidy Helper"), "the autostart list was reloaded"
        harness.click(harness.find(frame, pyatspi.ROLE_RADIO_BUTTON, fr["page.clean"]))
        cell(frame, fr["cat.thumbnails"], timeout=5)
        assert has_cell(frame, thumbnails), "the clean-up list was scanned again"
        s.screenshot("language-switched-fr")
        app.key("ctrl+q")
        assert app.wait_exit() == 0


def language_change_keeps_page_searches_and_selections():
    """A language change keeps what the user was doing: the page on show, each page's search or
    filter and the rows selected in each list, found by what they are, not by their place."""
    import pyatspi
    import test_acceptance as walk
    from test_cron_page import press
    en, de = table("en"), table("de")
    with Session(window_manager=True) as s:
        fx = walk.Fixture(s)
        with open(os.path.join(fx.bin, "tab"), "w") as f:
            f.write("0 3 * * * /usr/bin/true tidy-a\n0 4 * * * /usr/bin/true other\n"
                    "0 5 * * * /usr/bin/true tidy-b\n")
        s.write_config("settings.json", settings("en"))
        app = s.start_app(env=fx.env())
        frame = app.frame()

        def cell_with(table_acc, text):
            from gi.repository import GLib

            def find():
                try:
                    t = table_acc.queryTable()
                    row = walk.cell_row(table_acc, text)
                    for c in range(t.nColumns):
                        cell = t.getAccessibleAt(row, c)
                        if any(text in n for n in walk.cell_texts(cell)):
                            return cell
                except (GLib.GError, AttributeError):
                    pass  # read while the page fills its list again
                return None
            return wait_for(find, what="a cell with " + text)

        def selected_names(table_acc, names):
            rows = walk.selected_rows(table_acc)
            return [n for n in names if walk.cell_row(table_acc, n) in rows]

        # Packages: a search, everything shown, the tool selected (the second of two rows).
        walk.show_page(frame, en["page.packages"])
        packages = walk.visible_table(frame)
        search = harness.find(frame, pyatspi.ROLE_TEXT, en["packages.search_hint"])
        search.queryComponent().grabFocus()
        s.xdotool("type", "--delay", "10", "fixture")
        harness.find(frame, pyatspi.ROLE_COMBO_BOX, "Show").querySelection().selectChild(2)
        names = ["orchard-fixture-viewer", "orchard-fixture-tool"]
        wait_for(lambda: walk.rows_named(packages, names) == names, what="both fixture packages")
        def select_by_click(table_acc, text, names):
            """Clicks the row of `text` until it is the one selected: a click can land while the
            list is being replaced (a late scan's rows, a refilter) and select nothing."""
            from gi.repository import GLib

            def attempt():
                try:
                    press(s, cell_with(table_acc, text))
                    return True
                except (GLib.GError, AttributeError):
                    return False  # the cell went with a refill between finding and clicking it

            def chosen():
                try:
                    return selected_names(table_acc, names) == [text]
                except (GLib.GError, AttributeError):
                    return False
            for _ in range(3):
                wait_for(attempt, what="a click on " + text)
                try:
                    wait_for(chosen, timeout=5, what=text + " selected")
                    return
                except TimeoutError:
                    continue
            wait_for(chosen, what=text + " selected")

        select_by_click(packages, "orchard-fixture-tool", names)

        # Cron jobs: a filter that leaves two of three jobs, the second of them selected.
        walk.show_page(frame, en["page.cron"])
        jobs = walk.visible_table(frame)
        cron_filter = harness.find(frame, pyatspi.ROLE_TEXT, en["cron.filter"])
        cron_filter.queryComponent().grabFocus()
        s.xdotool("type", "--delay", "10", "tidy")
        commands = ["tidy-a", "other", "tidy-b"]
        wait_for(lambda: walk.rows_named(jobs, commands) == ["tidy-a", "tidy-b"], what="the filtered jobs")
        select_by_click(jobs, "tidy-b", commands)
        s.screenshot("language-keeps-place-before")

        languages = harness.find(frame, pyatspi.ROLE_MENU, "Language")
        harness.click(harness.find(languages, pyatspi.ROLE_RADIO_MENU_ITEM, "Deutsch"))
        wait_for(lambda: s.log_count("Fenster wird aufgebaut") == 2, what="the rebuilt window")
        frame = app.frame()
        expect_language(frame, "de")
        assert walk.page_button(frame, de["page.cron"]).getState().contains(pyatspi.STATE_CHECKED), \
            "the cron page is no longer on show"
        cron_filter = harness.find(frame, pyatspi.ROLE_TEXT, de["cron.filter"])
        assert cron_filter.queryText().getText(0, -1) == "tidy", cron_filter.queryText().getText(0, -1)
        jobs = walk.visible_table(frame)
        wait_for(lambda: walk.rows_named(jobs, commands) == ["tidy-a", "tidy-b"], what="the filter kept")
        wait_for(lambda: selected_names(jobs, commands) == ["tidy-b"], timeout=5,
                 what="tidy-b still selected, not %s" % selected_names(jobs, commands))
        s.screenshot("language-keeps-place-cron")

        walk.show_page(frame, de["page.packages"])
        search = harness.find(frame, pyatspi.ROLE_TEXT, de["packages.search_hint"])
        assert search.queryText().getText(0, -1) == "fixture", search.queryText().getText(0, -1)
        packages = walk.visible_table(frame)
        wait_for(lambda: walk.rows_named(packages, names) == names, what="the search and the choice kept")
        wait_for(lambda: selected_names(packages, names) == ["orchard-fixture-tool"], timeout=5,
                 what="the tool still selected, not %s" % selected_names(packages, names))
        s.screenshot("language-keeps-place-packages")
        app.key("ctrl+q")
        assert app.wait_exit() == 0


TESTS = [
    started_in_german,
    started_in_arabic,
    started_in_japanese,
    long_translations_keep_the_default_size,
    follows_the_desktop_language_unless_one_is_chosen,
    language_menu_grid_and_switch_keeps_what_was_gathered,
    language_change_keeps_page_searches_and_selections,
]

if __name__ == "__main__":
    harness.run_tests(TESTS)
