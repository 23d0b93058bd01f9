#!/usr/bin/python3
"""The whole program as a user meets it, in one run on a fixture home and a fixture system:
clean up a cache, filter the package list, add a scheduled job and undo it, switch an
autostart entry off and on, check for updates, switch the language to Arabic, Japanese and
back, quit, start again where the window was. A screenshot of every page on the way.

Nothing of the machine is used: the system files the program reads lie below a fixture root
(ORCHARDSWEEPER_TEST_SYSROOT), crontab, snap, flatpak and pkexec are stand-ins on PATH, and
the system bus address names no bus, so no PackageKit daemon answers.

The second run is the one exception: on the same fixture home, but with this machine's package
database and the real PackageKit daemon on the system bus, it searches two fixture packages
installed for it, uninstalls one of them and purges both afterwards.

Run:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_acceptance.py
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import system_packages  # noqa: E402
from harness import Session, wait_for  # noqa: E402

PAGES = [("clean", "Clean up"), ("packages", "Packages"), ("cron", "Cron jobs"), ("autostart", "Autostart"),
         ("updates", "Updates")]

DPKG_STATUS = """Package: orchard-fixture-viewer
Status: install ok installed
Priority: optional
Section: graphics
Installed-Size: 2048
Architecture: all
Version: 1.2-1
Description: Picture viewer of the fixture

Package: orchard-fixture-tool
Status: install ok installed
Priority: optional
Section: utils
Installed-Size: 512
Architecture: all
Version: 0.9-2
Description: Command-line tool of the fixture

Package: liborchard-fixture1
Status: install ok installed
Priority: optional
Section: libs
Installed-Size: 128
Architecture: all
Version: 3.0-1
Description: Library of the fixture

"""

VIEWER_DESKTOP = """[Desktop Entry]
Type=Application
Name=Fixture Viewer
Exec=orchard-fixture-viewer
"""

AUTOSTART_ENTRY = """[Desktop Entry]
Type=Application
Name=Fixture Agent
Exec=/usr/bin/true --fixture-agent
"""

# Keeps its table in a file next to it: -l prints it, a file argument replaces it.
CRONTAB = """#!/bin/sh
tab="$(dirname "$0")/tab"
if [ "$1" = -l ]; then
  if [ -f "$tab" ]; then cat "$tab"; exit 0; fi
  echo 'no crontab for tester' >&2; exit 1
fi
cat "$1" > "$tab"
"""

SNAP = """#!/bin/sh
echo "snap $*" >> "$(dirname "$0")/calls"
case "$1" in
  refresh) printf 'Name Version Rev Size Publisher Notes\\nfixture-snap 2.0 42 10MB tester -\\n' ;;
  list) printf 'Name Version Rev Tracking Publisher Notes\\n' ;;
esac
"""

FLATPAK = """#!/bin/sh
echo "flatpak $*" >> "$(dirname "$0")/calls"
case "$1" in
  remote-ls) printf 'app/org.fixture.Paint/x86_64/stable\\t5.1\\n' ;;
esac
"""

PKEXEC = """#!/bin/sh
echo "pkexec $*" >> "$(dirname "$0")/calls"
exit 126
"""


def write(path, text, mode=0o644, mtime=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    if mtime:
        os.utime(path, (mtime, mtime))


class Fixture:
    """The fixture home, system root and stand-in programs inside a session's folder."""

    def __init__(self, s):
        self.s = s
        self.root = os.path.join(s.tmp, "sysroot")
        self.bin = os.path.join(s.tmp, "bin")
        self.xdg_dirs = os.path.join(s.tmp, "xdg")
        week_ago = time.time() - 8 * 86400
        dpkg = os.path.join(self.root, "var/lib/dpkg")
        write(os.path.join(dpkg, "status"), DPKG_STATUS)
        write(os.path.join(dpkg, "info/orchard-fixture-viewer.list"),
              "/.\n/usr\n/usr/share/applications/orchard-fixture-viewer.desktop\n")
        write(os.path.join(dpkg, "info/orchard-fixture-tool.list"), "/.\n/usr/bin/orchard-fixture-tool\n")
        write(os.path.join(dpkg, "info/liborchard-fixture1.list"), "/.\n/usr/lib/liborchard-fixture.so.1\n")
        write(os.path.join(self.root, "var/lib/apt/extended_states"),
              "Package: liborchard-fixture1\nArchitecture: all\nAuto-Installed: 1\n\n")
        write(os.path.join(self.root, "usr/share/applications/orchard-fixture-viewer.desktop"), VIEWER_DESKTOP)
        os.makedirs(os.path.join(self.root, "var/log"), exist_ok=True)

        cache = os.path.join(s.home, ".cache")
        self.thumbnail = os.path.join(cache, "thumbnails/normal/0123456789abcdef.png")
        write(self.thumbnail, "x" * 40000, mtime=week_ago)
        self.app_cache = os.path.join(cache, "fixture-browser/cache.bin")
        write(self.app_cache, "y" * 90000, mtime=week_ago)

        write(os.path.join(self.xdg_dirs, "autostart/fixture-agent.desktop"), AUTOSTART_ENTRY)
        for name, text in (("crontab", CRONTAB), ("snap", SNAP), ("flatpak", FLATPAK), ("pkexec", PKEXEC)):
            write(os.path.join(self.bin, name), text, mode=0o755)
        write(os.path.join(self.bin, "tab"), "# fixture crontab\n0 3 * * * /usr/bin/true nightly\n")

    def env(self):
        return {
            "ORCHARDSWEEPER_TEST_SYSROOT": self.root,
            "PATH": self.bin + ":/usr/local/bin:/usr/bin:/bin",
            "XDG_CONFIG_DIRS": self.xdg_dirs,
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + os.path.join(self.s.tmp, "no-system-bus"),
        }

    def crontab(self):
        with open(os.path.join(self.bin, "tab")) as f:
            return f.read()

    def calls(self):
        try:
            with open(os.path.join(self.bin, "calls")) as f:
                return f.read()
        except FileNotFoundError:
            return ""


# --- helpers ---------------------------------------------------------------------------------

def roles():
    import pyatspi
    return pyatspi


def page_button(frame, title):
    return harness.find(frame, roles().ROLE_RADIO_BUTTON, title)


def show_page(frame, title):
    harness.click(page_button(frame, title))
    wait_for(lambda: page_button(frame, title).getState().contains(roles().STATE_CHECKED),
             what="the page " + title)


def button(acc, name, timeout=10):
    return harness.find(acc, roles().ROLE_PUSH_BUTTON, name, timeout=timeout)


def sensitive(acc):
    return acc.getState().contains(roles().STATE_SENSITIVE)


def labels(acc):
    return [lab.name for lab in harness.descendants(acc, roles().ROLE_LABEL)]


def label_with(acc, text, timeout=10):
    return wait_for(lambda: next((n for n in labels(acc) if text in n), None), timeout=timeout,
                    what="a label with '%s'" % text)


def app_root(app):
    """The program's node on the accessibility bus, whose children are its windows."""
    node = harness.program_node(app.process)
    if node is None:
        raise AssertionError("the program is not on the accessibility bus")
    return node


def dialog(app, role=None, timeout=15):
    """The topmost showing window of the program that is not the main window."""
    wanted = (role,) if role else None
    return wait_for(lambda: next(iter(harness.showing_dialogs(app_root(app), wanted)), None), timeout=timeout,
                    what="a dialog")


def no_dialog(app, timeout=15):
    wait_for(lambda: not harness.showing_dialogs(app_root(app)), timeout=timeout, what="the dialog to close")


def cell_texts(cell):
    # A column of several renderers is one cell with a child per renderer.
    return [cell.name or ""] + [cell.getChildAtIndex(i).name or "" for i in range(cell.childCount)]


def cell_row(table, text):
    """The first row of the table with a cell whose text holds `text` (-1: none)."""
    t = table.queryTable()
    for r in range(t.nRows):
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(r, c)
            if cell is not None and any(text in n for n in cell_texts(cell)):
                return r
    return -1


def toggle_cell(table, row):
    """The check box cell of a row: the first cell with a toggle action."""
    t = table.queryTable()
    for c in range(t.nColumns):
        cell = t.getAccessibleAt(row, c)
        try:
            action = cell.queryAction()
        except NotImplementedError:
            continue
        if any(action.getName(i) == "toggle" for i in range(action.nActions)):
            return cell
    raise AssertionError("row %d has no check box" % row)


def press(s, acc):
    """Presses a button from the keyboard: focus on it, then Space. Buttons that open a modal
    dialog are pressed so and not through the accessibility action, which would run the dialog
    inside the bridge's own call and leave the program deaf to the bus until it closes."""
    acc.queryComponent().grabFocus()
    wait_for(lambda: acc.getState().contains(roles().STATE_FOCUSED), what="the focus on " + acc.name)
    s.xdotool("key", "--clearmodifiers", "space")


def checked(cell):
    return cell.getState().contains(roles().STATE_CHECKED)


def tables(frame):
    pyatspi = roles()
    return [t for t in harness.descendants(frame) if t.getRole() in (pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE)
            and t.getState().contains(pyatspi.STATE_SHOWING)]


def visible_table(frame):
    return wait_for(lambda: (tables(frame) or [None])[0], what="the list of the page")


def focus_row_by_keys(app, table, row, limit=40):
    """Moves the list's cursor to `row` with the arrow keys (the list has the focus)."""
    pyatspi = roles()
    t = table.queryTable()
    for _ in range(limit):
        for c in range(t.nColumns):
            cell = t.getAccessibleAt(row, c)
            if cell is not None and cell.getState().contains(pyatspi.STATE_FOCUSED):
                return
        app.key("Down")
        time.sleep(0.05)
    raise AssertionError("the cursor did not reach row %d" % row)


def main_window_geometry(s, app):
    """(x, y, width, height) of the program's largest showing window, which is the main one."""
    best = None
    for wid in s.xdotool("search", "--onlyvisible", "--pid", str(app.process.pid), "--name", ".").split():
        out = subprocess.run(["xwininfo", "-id", wid, "-display", s.display], capture_output=True,
                             text=True).stdout
        v = dict(line.strip().partition(":")[::2] for line in out.splitlines() if ":" in line)
        g = tuple(int(v[k].strip()) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
        if best is None or g[2] * g[3] > best[2] * best[3]:
            best = g
    return best


def shot(s, name, app=None):
    """A screenshot of the screen, cut to the program's window when `app` is given."""
    s.xdotool("mousemove", "0", "0")  # no tooltip over the picture
    time.sleep(0.3)  # let the last redraw land
    return s.screenshot("acceptance-" + name, main_window_geometry(s, app) if app is not None else None)


# --- the pages -------------------------------------------------------------------------------

def clean_up_a_cache(s, fx, app, frame):
    # The first start's notice comes first; the user reads it and closes it.
    notice = dialog(app)
    harness.click(button(notice, "Understood"))
    no_dialog(app)

    table = visible_table(frame)
    wait_for(lambda: cell_row(table, "Thumbnail cache") >= 0, timeout=30, what="the thumbnails group")
    row = cell_row(table, "Thumbnail cache")
    # Keyboard only: into the list, down to the group, Space ticks it.
    table.queryComponent().grabFocus()
    app.key("Home")
    focus_row_by_keys(app, table, row)
    app.key("space")
    wait_for(lambda: checked(toggle_cell(table, cell_row(table, "Thumbnail cache"))), what="the tick")
    clean = button(frame, "Clean up")
    wait_for(lambda: sensitive(clean), what="the Clean up button")
    shot(s, "clean", app)
    app.key("alt+c")

    confirm = dialog(app)
    assert any("cannot be undone" in n for n in labels(confirm)), labels(confirm)
    press(s, button(confirm, "Delete permanently"))
    wait_for(lambda: not os.path.exists(fx.thumbnail), what="the thumbnail to be deleted")
    # The progress dialog ends with the result and its Close button.
    result = dialog(app)
    wait_for(lambda: any("freed" in n for n in labels(result)), what="the result")
    press(s, button(result, "Close"))
    no_dialog(app)
    assert os.path.exists(fx.app_cache), "an item that was not ticked was deleted"


def read_while_refilled(read):
    """`read()`, or None when the list changed under it (its cells went with a refill)."""
    from gi.repository import GLib
    try:
        return read()
    except (GLib.GError, AttributeError):
        return None


def rows_named(table, names):
    """Which of `names` the list shows; None while the list changes under the question."""
    try:
        return [n for n in names if cell_row(table, n) >= 0]
    except Exception:
        return None


def search_packages(s, app, frame):
    show_page(frame, "Packages")
    pyatspi = roles()
    table = visible_table(frame)
    names = ["orchard-fixture-viewer", "orchard-fixture-tool", "liborchard-fixture1"]
    # At first: programs only, and only what the user installed.
    wait_for(lambda: rows_named(table, names) == ["orchard-fixture-viewer"], what="the fixture program")
    shot(s, "packages", app)
    search = harness.find(frame, pyatspi.ROLE_TEXT, "Search packages")
    search.queryComponent().grabFocus()
    s.xdotool("type", "--delay", "20", "tool")
    wait_for(lambda: rows_named(table, names) == [], what="the search to hide the program")
    show = harness.find(frame, pyatspi.ROLE_COMBO_BOX, "Show")
    show.querySelection().selectChild(2)  # everything
    wait_for(lambda: rows_named(table, names) == ["orchard-fixture-tool"], what="the tool under All")
    label_with(frame, "1 of 3 packages")
    for _ in range(4):
        app.key("BackSpace")
    wait_for(lambda: rows_named(table, names) == names[:2], what="both manual packages")
    press(s, harness.find(frame, pyatspi.ROLE_CHECK_BOX, "Only what I installed"))
    wait_for(lambda: rows_named(table, names) == names, what="the automatic library as well")


def add_and_undo_a_job(s, fx, app, frame):
    show_page(frame, "Cron jobs")
    before = fx.crontab()
    table = visible_table(frame)
    wait_for(lambda: rows_named(table, ["nightly"]) == ["nightly"], what="the fixture job")
    app.key("alt+a")
    form = dialog(app)
    assert form.name == "New scheduled job", form.name

    command = harness.find(form, roles().ROLE_TEXT, "Command")
    command.queryComponent().grabFocus()
    s.xdotool("type", "--delay", "10", "/usr/bin/true acceptance")
    save = button(form, "Save")
    wait_for(lambda: sensitive(save), what="Save")
    press(s, save)
    no_dialog(app)
    wait_for(lambda: "/usr/bin/true acceptance" in fx.crontab(), what="the new job in the crontab")
    assert fx.crontab().startswith(before), fx.crontab()
    wait_for(lambda: rows_named(table, ["acceptance"]) == ["acceptance"], what="the new job in the list")
    shot(s, "cron", app)

    undo = button(frame, "Undo")
    wait_for(lambda: sensitive(undo), what="Undo")
    press(s, undo)
    ask = dialog(app)
    press(s, button(ask, "Restore"))
    no_dialog(app)
    wait_for(lambda: fx.crontab() == before, what="the crontab as it was")
    wait_for(lambda: rows_named(table, ["acceptance", "nightly"]) == ["nightly"], what="the list as it was")


def switch_autostart_off_and_on(s, fx, app, frame):
    show_page(frame, "Autostart")
    table = visible_table(frame)
    wait_for(lambda: rows_named(table, ["Fixture Agent"]) == ["Fixture Agent"], what="the fixture entry")
    override = os.path.join(s.config_home, "autostart/fixture-agent.desktop")
    system_entry = os.path.join(fx.xdg_dirs, "autostart/fixture-agent.desktop")
    with open(system_entry) as f:
        system_text = f.read()

    def toggle():
        row = cell_row(table, "Fixture Agent")
        cell = toggle_cell(table, row)
        was = checked(cell)
        table.queryComponent().grabFocus()
        app.key("Home")
        focus_row_by_keys(app, table, row)
        app.key("space")
        def switched():
            from gi.repository import GLib
            try:
                return checked(toggle_cell(table, cell_row(table, "Fixture Agent"))) != was
            except (GLib.GError, AttributeError):
                return False  # read while the page fills the list again after the switch
        wait_for(switched, what="the switch to change")
        return not was

    assert toggle() is False
    wait_for(lambda: os.path.exists(override), what="the user's override")
    shot(s, "autostart", app)
    assert toggle() is True
    with open(system_entry) as f:
        assert f.read() == system_text, "the system's entry was changed"
    if os.path.exists(override):
        with open(override) as f:
            text = f.read()
        assert "Hidden=true" not in text and "X-GNOME-Autostart-enabled=false" not in text, text


def check_for_updates(s, fx, app, frame):
    show_page(frame, "Updates")
    table = visible_table(frame)
    names = ["fixture-snap", "org.fixture.Paint"]
    wait_for(lambda: rows_named(table, names) == names, timeout=30, what="the updates of the stand-ins")
    no_dialog(app)
    assert "snap refresh --list" in fx.calls() and "flatpak remote-ls" in fx.calls(), fx.calls()
    assert "pkexec" not in fx.calls(), fx.calls()
    shot(s, "updates", app)


def choose_language(s, app, native_name):
    pyatspi = roles()
    builds = s.log_count("Fenster wird aufgebaut")
    harness.click(harness.find(app.frame(), pyatspi.ROLE_RADIO_MENU_ITEM, native_name))
    wait_for(lambda: s.log_count("Fenster wird aufgebaut") == builds + 1, what="the window in " + native_name)
    frame = app.frame()
    wait_for(lambda: len(harness.descendants(frame, pyatspi.ROLE_RADIO_BUTTON)) >= 5, what="the pages")
    return frame


def switch_languages(s, app):
    pyatspi = roles()
    for code, native in (("ar", "العربية"), ("ja", "日本語")):
        frame = choose_language(s, app, native)
        assert '"language": "%s"' % code in s.read_config("settings.json")
        pages = [b.name for b in harness.descendants(frame, pyatspi.ROLE_RADIO_BUTTON)][:5]
        assert "Clean up" not in pages and all(pages), pages
        shot(s, "language-" + code, app)
    frame = choose_language(s, app, "English")
    pages = [b.name for b in harness.descendants(frame, pyatspi.ROLE_RADIO_BUTTON)][:5]
    assert pages == [title for _, title in PAGES], pages
    return frame


def quit_and_come_back(s, fx, app):
    wid = app.window_id()
    s.xdotool("windowmove", "--sync", wid, "60", "40")
    wait_for(lambda: app.geometry() != (250, 140, 1100, 720), what="the moved window")
    where = app.geometry()
    app.key("ctrl+q")
    assert app.wait_exit() == 0
    assert s.read_config("geometry.json"), "no geometry was stored"
    again = s.start_app(env=fx.env())
    again.frame()
    wait_for(lambda: again.geometry() == where, what="the window where it was, %s" % (where,))
    shot(s, "reopened")
    again.key("ctrl+q")
    assert again.wait_exit() == 0


def acceptance_walk_through_all_pages():
    with Session(window_manager=True) as s:
        fx = Fixture(s)
        started = time.monotonic()
        app = s.start_app(env=fx.env())
        frame = app.frame()
        try:
            clean_up_a_cache(s, fx, app, frame)
            search_packages(s, app, frame)
            add_and_undo_a_job(s, fx, app, frame)
            switch_autostart_off_and_on(s, fx, app, frame)
            check_for_updates(s, fx, app, frame)
            switch_languages(s, app)
            quit_and_come_back(s, fx, app)
        except Exception:
            shot(s, "failure")
            raise
        elapsed = time.monotonic() - started
        print("walk through all pages: %.1f s" % elapsed)
        assert elapsed < 90, "the walk took %.1f s" % elapsed


# --- uninstalling through the real PackageKit daemon -------------------------------------------

VIEWER = "orchardsweeper-acceptfix-viewer"
TOOL = "orchardsweeper-acceptfix-tool"
FIXTURE_PACKAGES = {
    VIEWER: ("picture viewer of the acceptance run",
             {"/usr/share/applications/%s.desktop" % VIEWER:
              "[Desktop Entry]\nType=Application\nName=Acceptance Viewer\nExec=%s\n" % VIEWER}, True),
    TOOL: ("command-line tool of the acceptance run",
           {"/usr/share/%s/README" % TOOL: "fixture\n"}, False),
}


def machine_env(fx):
    """The fixture's home and stand-ins, but this machine's system files and system bus."""
    env = fx.env()
    del env["ORCHARDSWEEPER_TEST_SYSROOT"]
    del env["DBUS_SYSTEM_BUS_ADDRESS"]
    return env


def showing_close(w):
    """Whether the dialog shows a Close button: the progress dialog has one, hidden until its result."""
    pyatspi = roles()
    return any(b.getState().contains(pyatspi.STATE_SHOWING)
               for b in harness.descendants(w, pyatspi.ROLE_PUSH_BUTTON, "Close"))


def steady(question):
    """`question` as a wait condition that asks again (None) when a window goes away under it."""
    def ask():
        try:
            return question()
        except Exception:
            return None
    return ask


def wait_for_progress(app, name):
    """The progress dialog while it works on `name`: a dialog with a label naming the package and
    no Close button yet."""
    def search():
        return next((w for w in harness.showing_dialogs(app_root(app)) if name in labels(w) and not showing_close(w)),
                    None)
    return wait_for(steady(search), timeout=60, interval=0.01, what="the progress dialog on " + name)


def dialog_closed_or_result(app):
    """None once no dialog shows; the labels of a result dialog (which has a Close button) if one
    comes instead."""
    def check():
        for w in harness.showing_dialogs(app_root(app)):
            return ("result", labels(w)) if showing_close(w) else None
        return ("closed", None)
    return wait_for(steady(check), timeout=180, what="the end of the removal")[1]


def selected_rows(table):
    t = table.queryTable()
    return [r for r in range(t.nRows) if t.isRowSelected(r)]


def uninstall_the_viewer(s, fx, debs, app, frame):
    pyatspi = roles()
    notice = dialog(app)
    harness.click(button(notice, "Understood"))
    no_dialog(app)
    show_page(frame, "Packages")
    table = visible_table(frame)
    search = harness.find(frame, pyatspi.ROLE_TEXT, "Search packages")
    search.queryComponent().grabFocus()
    s.xdotool("type", "--delay", "10", "orchardsweeper-acceptfix")
    # Under "Programs" only the package with a launcher; under everything both.
    wait_for(lambda: rows_named(table, [VIEWER, TOOL]) == [VIEWER], timeout=120, what="the fixture program")
    harness.find(frame, pyatspi.ROLE_COMBO_BOX, "Show").querySelection().selectChild(2)
    wait_for(lambda: rows_named(table, [VIEWER, TOOL]) == [VIEWER, TOOL], what="both fixture packages")

    table.queryComponent().grabFocus()
    app.key("Home")
    row = wait_for(lambda: read_while_refilled(lambda: cell_row(table, VIEWER) + 1), what="the viewer's row") - 1
    focus_row_by_keys(app, table, row)
    app.key("space")  # the cursor's row becomes the selection
    wait_for(lambda: read_while_refilled(lambda: selected_rows(table) == [cell_row(table, VIEWER)]),
             what="the viewer alone selected")
    uninstall = button(frame, "Uninstall")
    wait_for(lambda: sensitive(uninstall), what="the Uninstall button")
    shot(s, "uninstall-list-before", app)
    press(s, uninstall)

    # The confirmation waits for the daemon's answer on what else would go; the check runs behind
    # a progress dialog first.
    confirm = wait_for(steady(lambda: next((w for w in [dialog(app, timeout=60)]
                                            if "Uninstall this package?" in labels(w)), None)),
                       timeout=120, what="the confirmation")
    texts = labels(confirm)
    body = next((t for t in texts if "• " in t), "")
    assert "• %s\n" % VIEWER in body + "\n" and TOOL not in body, texts
    shot(s, "uninstall-confirm")
    press(s, button(confirm, "Uninstall"))

    # The viewer's removal waits for the gate: the progress dialog stays while it is shut.
    wait_for_progress(app, VIEWER)
    shot(s, "uninstall-progress")
    assert system_packages.status(VIEWER) == "install ok installed", "gone before the progress was seen"
    debs.open_gate()
    result = dialog_closed_or_result(app)
    assert result is None, "the removal ended in a result: %s" % result

    assert not system_packages.listed_installed(VIEWER), "dpkg -l still lists " + VIEWER
    assert system_packages.status(VIEWER) != "install ok installed"
    assert system_packages.status(TOOL) == "install ok installed", "the package not chosen went as well"
    assert s.log_count("'%s' ueber PackageKit entfernt" % VIEWER) == 1, s.log_lines()[-20:]
    assert "pkexec" not in fx.calls(), fx.calls()
    # The list is read again: the viewer is gone, the tool still there.
    wait_for(lambda: rows_named(table, [VIEWER, TOOL]) == [TOOL], timeout=120, what="the refreshed list")
    shot(s, "uninstall-list-after", app)


def report_program_state(s, app):
    """What a failure needs besides the screenshot: whether the program still runs (it ends with
    its system bus, should another test stop that bus), its error output and its last log lines."""
    status = app.process.poll()
    print("the program %s" % ("still runs" if status is None else "ended with status %s" % status))
    try:
        with open(os.path.join(s.tmp, "app-0.stderr"), errors="replace") as f:
            print("its error output:\n" + f.read()[-3000:])
    except OSError:
        pass
    print("its log:\n" + "\n".join(s.log_lines()[-25:]))


def acceptance_uninstall_through_packagekit():
    """Needs root, dpkg-deb, dbus-daemon and packagekitd; removes nothing but its own fixtures."""
    why = system_packages.missing()
    if why:
        raise harness.Skip(why)
    before = system_packages.installed_packages()
    with system_packages.SystemBus(), system_packages.FixturePackages(FIXTURE_PACKAGES) as debs:
        with Session(window_manager=True, system_bus=True) as s:
            fx = Fixture(s)
            started = time.monotonic()
            app = s.start_app(env=machine_env(fx))
            frame = app.frame()
            try:
                uninstall_the_viewer(s, fx, debs, app, frame)
            except Exception:
                shot(s, "uninstall-failure")
                report_program_state(s, app)
                raise
            print("search and uninstall through PackageKit: %.1f s" % (time.monotonic() - started))
    # Nothing of the machine went missing (fixtures of other tests, all orchardsweeper-*, may come and go).
    after = system_packages.installed_packages()
    lost = sorted(p for p in before - after if not p.startswith("orchardsweeper-"))
    assert not lost, "went missing: %s" % lost
    assert not any(p.startswith(VIEWER) or p.startswith(TOOL) for p in after), "a fixture stayed installed"


TESTS = [acceptance_walk_through_all_pages, acceptance_uninstall_through_packagekit]

if __name__ == "__main__":
    harness.run_tests(TESTS)
