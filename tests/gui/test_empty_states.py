#!/usr/bin/python3
"""Empty lists say why they are empty and offer the way out: a search or filter without results names
what was searched (markup characters shown as typed) and offers to clear it, a packages page whose
filters hide every installed package says which filters and offers to show everything, and an empty
autostart list says what autostart is and offers Add. In English and in German, each with its own
quotation marks.

Run:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_empty_states.py
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402
import test_acceptance as walk  # noqa: E402
import test_languages  # noqa: E402

SEARCH = "<b>&"
PACKAGES = ["orchard-fixture-viewer", "orchard-fixture-tool", "liborchard-fixture1"]


def pyatspi():
    import pyatspi as p
    return p


def showing(node):
    return node.getState().contains(pyatspi().STATE_SHOWING)


def showing_labels(frame):
    return [n.name for n in harness.descendants(frame, pyatspi().ROLE_LABEL) if showing(n)]


def showing_buttons(frame, name):
    return [b for b in harness.descendants(frame, pyatspi().ROLE_PUSH_BUTTON, name) if showing(b)]


def wait_label(frame, text, what):
    return wait_for(lambda: text in showing_labels(frame), what="%s (%r)" % (what, showing_labels(frame)))


def field(frame, name):
    return wait_for(lambda: next((t for t in harness.descendants(frame, pyatspi().ROLE_TEXT, name) if showing(t)),
                                 None), what="the field " + name)


def rows(frame):
    return walk.rows_named(walk.visible_table(frame), PACKAGES)


def shot(s, name):
    s.xdotool("mousemove", "0", "0")
    time.sleep(0.3)
    s.screenshot("empty-" + name)


def packages_hidden_by_the_filters(s, app, frame, t, code):
    """None of the three packages passes "Programs" and "Only what I installed" (the one program was
    installed along with another package)."""
    label = test_languages.without_mnemonic
    walk.show_page(frame, t["page.packages"])
    # The filters as a new window has them (a language change keeps what was chosen before).
    harness.find(frame, pyatspi().ROLE_COMBO_BOX, t["packages.show_label"]).querySelection().selectChild(0)
    manual = harness.find(frame, pyatspi().ROLE_CHECK_BOX, t["packages.only_manual"])
    if not manual.getState().contains(pyatspi().STATE_CHECKED):
        walk.press(s, manual)
    title = t["packages.empty_hidden"] % 3
    wait_label(frame, title, "the packages page saying its filters hide everything")
    reason = " ".join([t["packages.hidden_kind"] % t["packages.show_apps"],
                       t["packages.hidden_manual"] % t["packages.only_manual"]])
    assert reason in showing_labels(frame), (reason, showing_labels(frame))
    shot(s, code + "-packages-filtered")
    walk.press(s, showing_buttons(frame, label(t["button.show_everything"]))[0])
    wait_for(lambda: rows(frame) == PACKAGES, what="every package")
    assert title not in showing_labels(frame)
    assert not manual.getState().contains(pyatspi().STATE_CHECKED)

    # A search without results names the search, as typed, and clears it.
    search = field(frame, t["packages.search_hint"])
    search.queryEditableText().setTextContents(SEARCH)
    wait_label(frame, t["empty.no_match"] % SEARCH, "the search named")
    shot(s, code + "-packages-search")
    walk.press(s, showing_buttons(frame, label(t["button.clear_search"]))[0])
    wait_for(lambda: rows(frame) == PACKAGES, what="every package again")
    assert search.queryText().getText(0, -1) == ""


def cron_filter_without_results(s, app, frame, t, code):
    label = test_languages.without_mnemonic
    walk.show_page(frame, t["page.cron"])
    wait_for(lambda: walk.rows_named(walk.visible_table(frame), ["nightly"]) == ["nightly"], what="the job")
    flt = field(frame, t["cron.filter"])
    flt.queryEditableText().setTextContents(SEARCH)
    wait_label(frame, t["empty.no_match"] % SEARCH, "the filter named")
    shot(s, code + "-cron-filter")
    walk.press(s, showing_buttons(frame, label(t["button.clear_search"]))[0])
    wait_for(lambda: walk.rows_named(walk.visible_table(frame), ["nightly"]) == ["nightly"], what="the job again")
    assert flt.queryText().getText(0, -1) == ""


def empty_autostart_list(s, app, frame, t, code):
    label = test_languages.without_mnemonic
    walk.show_page(frame, t["page.autostart"])
    wait_label(frame, t["autostart.empty_title"], "the empty autostart list explained")
    assert t["autostart.empty_text"] in showing_labels(frame), showing_labels(frame)
    shot(s, code + "-autostart")
    # Its own Add button comes before the footer's.
    adds = showing_buttons(frame, label(t["button.autostart_add"]))
    assert len(adds) == 2, [b.name for b in adds]
    walk.press(s, adds[0])
    form = walk.dialog(app)
    assert form.name == t["autostart.add_title"], form.name
    s.xdotool("key", "Escape")
    walk.no_dialog(app)


def empty_lists_say_why_and_offer_a_way_out():
    with Session(window_manager=True) as s:
        fx = walk.Fixture(s)
        # The one program came with another package; no autostart entry.
        walk.write(os.path.join(fx.root, "var/lib/apt/extended_states"),
                   "Package: liborchard-fixture1\nArchitecture: all\nAuto-Installed: 1\n\n"
                   "Package: orchard-fixture-viewer\nArchitecture: all\nAuto-Installed: 1\n\n")
        os.remove(os.path.join(fx.xdg_dirs, "autostart/fixture-agent.desktop"))
        s.write_config("settings.json", '{\n  "delete_notice_seen": true\n}\n')
        app = s.start_app(env=fx.env())
        frame = app.frame()
        en = test_languages.table("en")
        for check in (packages_hidden_by_the_filters, cron_filter_without_results, empty_autostart_list):
            check(s, app, frame, en, "en")
        assert en["empty.no_match"] % SEARCH == "No entries match \u201c<b>&\u201d."

        frame = walk.choose_language(s, app, "Deutsch")
        de = test_languages.table("de")
        for check in (packages_hidden_by_the_filters, cron_filter_without_results, empty_autostart_list):
            check(s, app, frame, de, "de")
        assert "\u201e<b>&\u201c" in de["empty.no_match"] % SEARCH, de["empty.no_match"]
        app.key("ctrl+q")
        assert app.wait_exit() == 0


TESTS = [empty_lists_say_why_and_offer_a_way_out]

if __name__ == "__main__":
    harness.run_tests(TESTS)
