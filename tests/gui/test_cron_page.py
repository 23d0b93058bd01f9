#!/usr/bin/python3
"""The cron page as a user meets it, over a stand-in crontab program: the list of jobs, switching
one off, deleting, undo, the job form and the text editor with its backups.

The program finds a stand-in `crontab` first on its PATH that keeps the table in a file of the
test's temporary folder; the crontab of the user running the tests is never touched.

Run one test:  ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/test_cron_page.py list_switch_delete_undo
"""

import os
import re
import stat
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402

MARKER = "#ORCHARDSWEEPER-OFF# "

# Behaves like the system's crontab for "-l" and for installing a file, with the table in one file.
FAKE_CRONTAB = r'''#!/usr/bin/python3
import os, pwd, re, sys
TABLE = %(table)r
RANGES = [("minute", 0, 59), ("hour", 0, 23), ("day-of-month", 1, 31), ("month", 1, 12),
          ("day-of-week", 0, 7)]
SHORTHANDS = ("@reboot", "@hourly", "@daily", "@midnight", "@weekly", "@monthly", "@yearly", "@annually")

def user():
    return pwd.getpwuid(os.getuid()).pw_name

def field_ok(field, lo, hi):
    for part in field.split(","):
        base, _, step = part.partition("/")
        if _ and not step.isdigit():
            return False
        if base == "*":
            continue
        a, dash, b = base.partition("-")
        if not a.isdigit() or (dash and not b.isdigit()):
            return False
        if not lo <= int(a) <= hi or (dash and not lo <= int(b) <= hi):
            return False
    return True

def problem(line):
    text = line.strip()
    if not text or text.startswith("#") or re.match(r"[A-Za-z_][A-Za-z0-9_]*\s*=", text):
        return None
    if text.startswith("@"):
        return None if text.split()[0] in SHORTHANDS and len(text.split()) > 1 else "bad time specifier"
    fields = text.split(None, 5)
    for (name, lo, hi), field in zip(RANGES, fields):
        if not field_ok(field, lo, hi):
            return "bad " + name
    return None if len(fields) == 6 else "bad command"

def install(path):
    with open(path, "rb") as f:
        data = f.read()
    if data and not data.endswith(b"\n"):
        sys.stderr.write("new crontab file is missing newline before EOF, can't install.\n")
        return 1
    # Like the real one, a refused line is named by the number of lines before it.
    for number, line in enumerate(data.decode("utf-8", "replace").split("\n")):
        why = problem(line)
        if why:
            sys.stderr.write('"%%s":%%d: %%s\nerrors in crontab file, can\'t install.\n' %% (path, number, why))
            return 1
    with open(TABLE + ".new", "wb") as f:
        f.write(data)
    os.replace(TABLE + ".new", TABLE)
    return 0

def main(args):
    if os.path.exists(TABLE + ".refuse"):
        sys.stderr.write("crontab: cannot open your crontab: Permission denied\n")
        return 1
    if args == ["-l"]:
        if not os.path.exists(TABLE):
            sys.stderr.write("no crontab for %%s\n" %% user())
            return 1
        with open(TABLE, "rb") as f:
            sys.stdout.buffer.write(f.read())
        return 0
    if len(args) == 1 and not args[0].startswith("-"):
        return install(args[0])
    sys.stderr.write("usage: crontab file | crontab -l\n")
    return 1

sys.exit(main(sys.argv[1:]))
'''

FIXTURE = ("# my jobs\n"
           "MAILTO=me@example.org\n"
           "30 2 * * 0 /usr/bin/backup --all\n"
           "*/15 * * * * /usr/bin/sync-mail\n"
           "0,15,30,45 9-17 * 1-6,9-12 1-5 /usr/bin/remind\n"
           + MARKER + "@reboot /usr/bin/old-thing\n")


class Cron:
    """A session with the stand-in crontab and the program on its cron page."""

    def __init__(self, s, table=FIXTURE, settings='{\n  "delete_notice_seen": true\n}\n'):
        import pyatspi
        self.s = s
        bin_dir = os.path.join(s.tmp, "bin")
        os.makedirs(bin_dir)
        self.table_path = os.path.join(s.tmp, "crontab-table")
        if table is not None:
            with open(self.table_path, "wb") as f:
                f.write(table if isinstance(table, bytes) else table.encode())
        program = os.path.join(bin_dir, "crontab")
        with open(program, "w") as f:
            f.write(FAKE_CRONTAB % {"table": self.table_path})
        os.chmod(program, stat.S_IRWXU)
        s.write_config("settings.json", settings)
        self.app = s.start_app(env={"PATH": bin_dir + ":" + s.env["PATH"]})
        self.frame = self.app.frame()
        press(s, find_role(self.frame, "radio button", "Cron jobs"))
        wait_for(lambda: find_role(self.frame, "button", "Add…").getState().contains(pyatspi.STATE_SHOWING),
                 what="the cron page")
        self.view = showing_table(self.frame)

    def table(self):
        with open(self.table_path) as f:
            return f.read()

    def table_bytes(self):
        with open(self.table_path, "rb") as f:
            return f.read()

    def backups(self):
        folder = self.s.config_file("crontab-backups")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def rows(self):
        from gi.repository import GLib
        try:
            return table_rows(self.view)
        except (GLib.GError, AttributeError):
            return None  # read while the page fills the list again after a save

    def wait_rows(self, want, what):
        return wait_for(lambda: self.rows() == want, what=what + " (rows: %r)" % (self.rows(),))

    def cell(self, command, column):
        return row_cells(self.view, command)[column]

    def footer(self):
        return [t for t in label_texts(self.frame) if t[:1].isdigit() and "scheduled job" in t]


# --- accessibility helpers ---------------------------------------------------------------

def combo_choosing(acc, text, timeout=10):
    """The combo box under `acc` whose current choice is `text` (its name says what it chooses)."""
    import pyatspi

    def choice(combo):
        try:
            picked = combo.querySelection()
            return picked.getSelectedChild(0).name if picked.nSelectedChildren else None
        except Exception:
            return None
    return wait_for(lambda: next((c for c in harness.descendants(acc, pyatspi.ROLE_COMBO_BOX) if choice(c) == text),
                                 None), timeout=timeout, what="a combo box choosing " + text)


def find_role(acc, role_name, name):
    import pyatspi
    role = {"radio button": pyatspi.ROLE_RADIO_BUTTON, "button": pyatspi.ROLE_PUSH_BUTTON}[role_name]
    return harness.find(acc, role, name)


def showing_table(frame):
    import pyatspi
    for t in harness.descendants(frame, pyatspi.ROLE_TABLE) + harness.descendants(frame, pyatspi.ROLE_TREE_TABLE):
        if t.getState().contains(pyatspi.STATE_SHOWING):
            return t
    return None


NEXT_RUN = 2  # the column of the next run, left out of table_rows


def table_rows(view):
    """Each row as (ticked, when, expression, command)."""
    import pyatspi
    table = view.queryTable()
    rows = []
    for r in range(table.nRows):
        cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
        ticked = cells[0].getState().contains(pyatspi.STATE_CHECKED)
        rows.append((ticked,) + tuple(c.name for i, c in enumerate(cells) if i not in (0, NEXT_RUN)))
    return rows


def next_runs(view):
    table = view.queryTable()
    return [table.getAccessibleAt(r, NEXT_RUN).name for r in range(table.nRows)]


def row_cells(view, last_text):
    table = view.queryTable()
    for r in range(table.nRows):
        cells = [table.getAccessibleAt(r, c) for c in range(table.nColumns)]
        if cells[-1].name == last_text or cells[1].name == last_text:
            return cells
    raise AssertionError("no row for %r" % last_text)


def text_fits(cell):
    """Whether the cell's text ends inside the cell (it is not cut off by a narrow column)."""
    import pyatspi
    box = cell.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    text = cell.queryText()
    x, _, width, _ = text.getCharacterExtents(text.characterCount - 1, pyatspi.DESKTOP_COORDS)
    return x + width <= box.x + box.width


def empty_band(upper, lower):
    """The height in pixels of the space between the bottom of one widget and the top of another."""
    import pyatspi
    a = upper.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    b = lower.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return b.y - (a.y + a.height)


def label_texts(acc):
    import pyatspi
    return [label.name for label in harness.descendants(acc, pyatspi.ROLE_LABEL)]


def press(s, acc):
    """Clicks the middle of a widget with the pointer (a modal dialog opened from an accessible
    action would hold up the accessibility bus until it closes)."""
    import pyatspi
    wait_for(lambda: acc.getState().contains(pyatspi.STATE_SHOWING), what="'%s' to show" % acc.name)
    e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    s.click_at(e.x + e.width // 2, e.y + e.height // 2)


def dialog(frame, title, timeout=10):
    """The showing dialog of the program with this title (message dialogs: with this primary text)."""
    return harness.dialog(frame.parent, title, timeout=timeout, labels=label_texts)


def gone(acc):
    import pyatspi
    try:
        return not acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return True


def set_text(acc, text):
    acc.queryEditableText().setTextContents(text)


def sensitive(acc):
    import pyatspi
    return acc.getState().contains(pyatspi.STATE_SENSITIVE)


def press_footer(s, c, name):
    """Presses a button of the page once it takes presses: after a change the page reads the
    crontab back and keeps its changing buttons off until the answer."""
    button = find_role(c.frame, "button", name)
    wait_for(lambda: sensitive(button), what="'%s' to take presses" % name)
    press(s, button)


def key_to(s, acc, keys):
    """Focuses a widget with a click and sends it keys, as the keyboard would."""
    press(s, acc)
    s.xdotool("key", "--clearmodifiers", *keys)


def key_to_row(s, c, command, column, keys):
    """Clicks a job's cell and, once its row is the selected one, sends it keys (on a loaded
    machine a click can land while the list is still being filled again and select nothing)."""
    from gi.repository import GLib

    def selected():
        try:
            table = c.view.queryTable()
            return [r for r in range(table.nRows) if table.isRowSelected(r)
                    and command in [table.getAccessibleAt(r, k).name for k in range(table.nColumns)]]
        except (GLib.GError, AttributeError):
            return []

    for _ in range(3):
        press(s, c.cell(command, column))
        try:
            wait_for(selected, timeout=3, what="the row of %r selected" % command)
            break
        except TimeoutError:
            continue
    s.xdotool("key", "--clearmodifiers", *keys)


# --- the tests -----------------------------------------------------------------------------

ROWS = [
    (True, "Every Sunday at 02:30", "30 2 * * 0", "/usr/bin/backup --all"),
    (True, "Every 15 minutes", "*/15 * * * *", "/usr/bin/sync-mail"),
    (True, "Custom schedule", "0,15,30,45 9-17 * 1-6,9-12 1-5", "/usr/bin/remind"),
    (False, "At every start-up", "@reboot", "/usr/bin/old-thing"),
]


def list_switch_delete_undo():
    import pyatspi
    with Session(window_manager=True) as s:
        c = Cron(s)
        c.wait_rows(ROWS, "the fixture's jobs")
        assert c.footer() == ["4 scheduled jobs  ·  1 switched off"], c.footer()
        assert not sensitive(find_role(c.frame, "button", "Delete")), "Delete without a selection"
        assert text_fits(c.cell("/usr/bin/remind", 3)), "the expression is cut off"
        s.screenshot("cron-page")
        # The clean-up scan clears the status line when it ends; the checks of it below wait for that.
        wait_for(lambda: "Looking through your system…" not in label_texts(c.frame), timeout=120,
                 what="the clean-up scan to end")

        # Unticking writes the marker line at once; every other line stays as it was.
        press(s, c.cell("/usr/bin/sync-mail", 0))
        off = FIXTURE.replace("*/15 * * * *", MARKER + "*/15 * * * *")
        wait_for(lambda: c.table() == off, what="the switched-off job in the crontab")
        c.wait_rows([ROWS[0], (False,) + ROWS[1][1:]] + ROWS[2:], "the switched-off row")
        assert len(c.backups()) == 1, c.backups()
        assert harness.find(c.frame, pyatspi.ROLE_LABEL, "Schedule saved · can be undone")
        # The status line is this page's: another page does not show it.
        press(s, find_role(c.frame, "radio button", "Autostart"))
        wait_for(lambda: "Schedule saved · can be undone" not in label_texts(c.frame),
                 what="the cron status to go with its page")
        press(s, find_role(c.frame, "radio button", "Cron jobs"))
        wait_for(lambda: showing_table(c.frame) is not None, what="the cron page again")
        c.view = showing_table(c.frame)

        # Delete asks; Return takes the default answer, which keeps the job.
        press(s, c.cell("/usr/bin/backup --all", 4))
        delete = find_role(c.frame, "button", "Delete")
        wait_for(lambda: sensitive(delete), what="Delete to become sensitive")
        press(s, delete)
        ask = dialog(c.frame, "Delete this scheduled job?")
        assert "/usr/bin/backup --all" in label_texts(ask), label_texts(ask)
        cancel = find_role(ask, "button", "Cancel")
        assert cancel.getState().contains(pyatspi.STATE_IS_DEFAULT), "Cancel is not the default"
        key_to(s, harness.find(ask, pyatspi.ROLE_LABEL, "/usr/bin/backup --all"), ["Return"])
        wait_for(lambda: gone(ask), what="the question to close")
        assert c.table() == off and len(c.backups()) == 1

        press(s, delete)
        ask = dialog(c.frame, "Delete this scheduled job?")
        press(s, find_role(ask, "button", "Delete"))
        deleted = off.replace("30 2 * * 0 /usr/bin/backup --all\n", "")
        wait_for(lambda: c.table() == deleted, what="the job to be deleted")
        c.wait_rows([(False,) + ROWS[1][1:]] + ROWS[2:], "the list without the deleted job")

        # Undo brings the job back, after asking.
        press_footer(s, c, "Undo")
        ask = dialog(c.frame, "Undo the last change?")
        press(s, find_role(ask, "button", "Restore"))
        wait_for(lambda: c.table() == off, what="the restored crontab")
        c.wait_rows([ROWS[0], (False,) + ROWS[1][1:]] + ROWS[2:], "the restored list")
        assert harness.find(c.frame, pyatspi.ROLE_LABEL, "Schedules restored.")


def form_and_text_editor():
    import pyatspi
    with Session(window_manager=True) as s:
        settings = '{\n  "delete_notice_seen": true,\n  "cron_last_frequency": "2"\n}\n'
        c = Cron(s, table=None, settings=settings)
        wait_for(lambda: "No schedules yet" in label_texts(c.frame), what="the empty state")
        s.screenshot("cron-empty")

        # The form opens on the stored "Every week" and refuses to save without a command.
        press_footer(s, c, "Add…")
        form = dialog(c.frame, "New scheduled job")
        save = find_role(form, "button", "Save")
        assert "Please enter a command." in label_texts(form), label_texts(form)
        assert not sensitive(save)
        command = [t for t in harness.descendants(form, pyatspi.ROLE_TEXT)
                   if t.getState().contains(pyatspi.STATE_SHOWING)][-1]
        set_text(command, "/usr/bin/true")
        wait_for(lambda: "Every Monday at 03:30" in label_texts(form), what="the preview in words")
        assert "30 3 * * 1" in label_texts(form), label_texts(form)
        assert "Please enter a command." not in label_texts(form)
        wait_for(lambda: sensitive(save), what="Save to become sensitive")
        band = empty_band(harness.find(form, pyatspi.ROLE_LABEL, "30 3 * * 1"), save)
        assert band < 60, "%d pixels of nothing above the buttons" % band
        s.screenshot("cron-form")

        # Fewer rows for another frequency: the dialog shrinks to them.
        frequency = combo_choosing(form, "Every week")
        frequency.querySelection().selectChild(5)
        wait_for(lambda: "@reboot" in label_texts(form), what="the start-up preview")
        assert "At every start-up" in label_texts(form), label_texts(form)
        wait_for(lambda: empty_band(harness.find(form, pyatspi.ROLE_LABEL, "@reboot"), save) < 60,
                 what="the dialog to shrink")
        frequency.querySelection().selectChild(2)
        wait_for(lambda: "30 3 * * 1" in label_texts(form), what="the weekly preview again")
        press(s, save)
        wait_for(lambda: os.path.exists(c.table_path) and c.table() == "30 3 * * 1 /usr/bin/true\n",
                 what="the new job in the crontab")
        c.view = wait_for(lambda: showing_table(c.frame), what="the list instead of the empty state")
        c.wait_rows([(True, "Every Monday at 03:30", "30 3 * * 1", "/usr/bin/true")], "the new row")
        assert s.read_config("settings.json") == settings, "the frequency had not changed"

        # The text editor saves what is typed into it.
        press_footer(s, c, "Edit as text…")
        editor = dialog(c.frame, "Crontab as text")
        text = [t for t in harness.descendants(editor, pyatspi.ROLE_TEXT)
                if t.getState().contains(pyatspi.STATE_SHOWING)][0]
        assert text.queryText().getText(0, -1) == "30 3 * * 1 /usr/bin/true\n"
        key_to(s, text, ["ctrl+a", "Delete"])
        for line in ("# typed", "5 4 * * * /usr/bin/typed"):
            s.xdotool("type", "--delay", "5", line)
            s.xdotool("key", "Return")
        wait_for(lambda: text.queryText().getText(0, -1) == "# typed\n5 4 * * * /usr/bin/typed\n",
                 what="the typed text (%r)" % text.queryText().getText(0, -1))
        s.screenshot("cron-editor")
        press(s, find_role(editor, "button", "Save"))
        wait_for(lambda: c.table() == "# typed\n5 4 * * * /usr/bin/typed\n", what="the typed crontab")
        c.wait_rows([(True, "Every day at 04:05", "5 4 * * *", "/usr/bin/typed")], "the typed job")

        # The backup tab shows the newest copy and restores it; the editor stays open.
        press_footer(s, c, "Edit as text…")
        editor = dialog(c.frame, "Crontab as text")
        press(s, harness.find(editor, pyatspi.ROLE_PAGE_TAB, "Backups"))
        shown = wait_for(lambda: [t for t in harness.descendants(editor, pyatspi.ROLE_TEXT)
                                  if t.getState().contains(pyatspi.STATE_SHOWING)], what="the backup view")
        assert shown[0].queryText().getText(0, -1) == "30 3 * * 1 /usr/bin/true\n"
        s.screenshot("cron-editor-backups")
        press(s, find_role(editor, "button", "Restore this one"))
        done = dialog(c.frame, "Schedules restored.")
        wait_for(lambda: c.table() == "30 3 * * 1 /usr/bin/true\n", what="the restored crontab")
        press(s, find_role(done, "button", "Close"))
        wait_for(lambda: gone(done), what="the note to close")
        assert editor.getState().contains(pyatspi.STATE_SHOWING), "the editor closed"
        press(s, find_role(editor, "button", "Cancel"))
        wait_for(lambda: gone(editor), what="the editor to close")
        c.wait_rows([(True, "Every Monday at 03:30", "30 3 * * 1", "/usr/bin/true")], "the restored row")
        assert c.table() == "30 3 * * 1 /usr/bin/true\n"


def text_editor_bytes_and_rejected_line():
    import pyatspi
    latin1 = b"# caf\xe9 au lait\n0 6 * * * /usr/bin/brew --name=caf\xe9\n"
    alike = b"# t\xe8a\n# t\xe9a\n"  # the same once repaired: these cannot go back
    with Session(window_manager=True) as s:
        c = Cron(s, table=latin1 + alike)
        c.view = wait_for(lambda: showing_table(c.frame), what="the job list")
        c.wait_rows([(True, "Every day at 06:00", "0 6 * * *", "/usr/bin/brew --name=caf\ufffd")], "the job")

        # The editor shows such lines repaired; saving puts back the bytes of every line left as it was.
        press_footer(s, c, "Edit as text…")
        editor = dialog(c.frame, "Crontab as text")
        text = [t for t in harness.descendants(editor, pyatspi.ROLE_TEXT)
                if t.getState().contains(pyatspi.STATE_SHOWING)][0]
        assert text.queryText().getText(0, -1) == (latin1 + alike).decode("utf-8", "replace")
        key_to(s, text, ["ctrl+End"])
        s.xdotool("type", "--delay", "5", "5 4 * * * /usr/bin/typed")
        s.xdotool("key", "Return")
        press(s, find_role(editor, "button", "Save"))
        wait_for(lambda: c.table_bytes() == latin1 + alike + b"5 4 * * * /usr/bin/typed\n",
                 what="the crontab with its own bytes (%r)" % c.table_bytes())

        # A line the crontab program rejects: its complaint and the line are shown in the editor,
        # which stays open with what was typed, and the crontab stays.
        saved = c.table_bytes()
        press_footer(s, c, "Edit as text…")
        editor = dialog(c.frame, "Crontab as text")
        text = [t for t in harness.descendants(editor, pyatspi.ROLE_TEXT)
                if t.getState().contains(pyatspi.STATE_SHOWING)][0]
        key_to(s, text, ["ctrl+End"])
        s.xdotool("type", "--delay", "5", "hello world")
        # xdotool returns before the editor has taken the last keys in; wait for them.
        typed = wait_for(lambda: (lambda t: t.endswith("hello world") and t)(text.queryText().getText(0, -1)),
                         what="the typed line in the editor")
        press(s, find_role(editor, "button", "Save"))
        said = wait_for(lambda: [t for t in label_texts(editor) if ":5: bad minute" in t],
                        what="the complaint in the editor (%r)" % label_texts(editor))
        assert said[0].endswith("\nLine 6: hello world"), said
        assert editor.getState().contains(pyatspi.STATE_SHOWING), "the editor closed"
        assert text.queryText().getText(0, -1) == typed
        assert c.table_bytes() == saved
        s.screenshot("cron-save-failed")

        # A line of this program's own checks names its line as well, before anything is installed.
        key_to(s, text, ["ctrl+a", "Delete"])
        for line in ("# fine", "61 * * * * /usr/bin/x"):
            s.xdotool("type", "--delay", "5", line)
            s.xdotool("key", "Return")
        press(s, find_role(editor, "button", "Save"))
        wait_for(lambda: "Line 2: The minute field is not valid (0–59)." in label_texts(editor),
                 what="the line and its problem (%r)" % label_texts(editor))
        assert c.table_bytes() == saved
        press(s, find_role(editor, "button", "Cancel"))
        wait_for(lambda: gone(editor), what="the editor to close")


def keyboard_form_reopening_next_run_and_filter():
    import pyatspi
    with Session(window_manager=True) as s:
        c = Cron(s)
        c.wait_rows(ROWS, "the fixture's jobs")
        runs = next_runs(c.view)
        assert runs[3] == "at start-up", runs
        assert all(re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", r) for r in runs[:3]), runs

        # The filter looks through the commands and the comment above a job.
        search = harness.find(c.frame, pyatspi.ROLE_TEXT, "Filter by command or comment")
        for typed, want in (("SYNC", [ROWS[1]]), ("my jobs", [ROWS[0]]), ("nothing like it", []), ("", ROWS)):
            set_text(search, typed)
            c.wait_rows(want, "the rows for %r" % typed)

        # Enter opens the job under the cursor; it never switches it.
        before = c.table()
        key_to_row(s, c, "/usr/bin/backup --all", 4, ["Return"])
        form = dialog(c.frame, "Edit scheduled job")
        # The form opens in the frequency that made the job, with its fields filled.
        assert combo_choosing(form, "Every week"), "not reopened as weekly"
        assert "Every Sunday at 02:30" in label_texts(form), label_texts(form)
        assert c.table() == before, "Enter switched the job"

        # An invalid expression is never put into words, and the form stays open saying why.
        combo_choosing(form, "Every week").querySelection().selectChild(6)
        custom = wait_for(lambda: [t for t in harness.descendants(form, pyatspi.ROLE_TEXT)
                                   if t.name == "Expression" and t.getState().contains(pyatspi.STATE_SHOWING)],
                          what="the expression field")[0]
        set_text(custom, "61 * * * *")
        wait_for(lambda: "The minute field is not valid (0–59)." in label_texts(form),
                 what="the minute problem (%r)" % label_texts(form))
        assert not [t for t in label_texts(form) if ":61" in t], label_texts(form)
        assert not sensitive(find_role(form, "button", "Save"))
        set_text(custom, "*/5 * * * *")
        wait_for(lambda: "Every 5 minutes" in label_texts(form), what="the valid preview")
        press(s, find_role(form, "button", "Cancel"))
        wait_for(lambda: gone(form), what="the form to close")

        key_to_row(s, c, "/usr/bin/sync-mail", 4, ["Return"])
        form = dialog(c.frame, "Edit scheduled job")
        assert combo_choosing(form, "Every few minutes"), "not reopened as every 15 minutes"
        assert "Every 15 minutes" in label_texts(form), label_texts(form)
        press(s, find_role(form, "button", "Cancel"))
        wait_for(lambda: gone(form), what="the form to close")

        # A click on the On column switches the job and leaves the cursor on it: Enter opens that job.
        press(s, c.cell("/usr/bin/remind", 0))
        wait_for(lambda: MARKER + "0,15,30,45" in c.table(), what="the switched-off job")
        c.wait_rows(ROWS[:2] + [(False,) + ROWS[2][1:], ROWS[3]], "the switched-off row")
        # The switch reads the crontab back; until that answer the page opens nothing, as Edit… shows.
        wait_for(lambda: sensitive(find_role(c.frame, "button", "Edit…")), what="the crontab read back")
        s.xdotool("key", "Return")
        form = dialog(c.frame, "Edit scheduled job")
        assert "/usr/bin/remind" in [t.queryText().getText(0, -1) for t in
                                     harness.descendants(form, pyatspi.ROLE_TEXT)], "another job opened"
        press(s, find_role(form, "button", "Cancel"))
        wait_for(lambda: gone(form), what="the form to close")


def backups_tab_reads_the_disk_when_shown():
    import pyatspi
    with Session(window_manager=True) as s:
        folder = s.config_file("crontab-backups")
        os.makedirs(os.path.join(folder, "crontab_2000-01-02_00-00-00.txt"))  # cannot be read as a file
        with open(os.path.join(folder, "crontab_2000-01-01_00-00-00.txt"), "w"):
            pass
        c = Cron(s)
        c.wait_rows(ROWS, "the fixture's jobs")
        press_footer(s, c, "Edit as text…")
        editor = dialog(c.frame, "Crontab as text")
        # Written after the editor opened: the tab lists it once shown.
        with open(os.path.join(folder, "crontab_2001-01-01_00-00-00.txt"), "w") as f:
            f.write("# later\n")
        press(s, harness.find(editor, pyatspi.ROLE_PAGE_TAB, "Backups"))

        def shown_text():
            views = [t for t in harness.descendants(editor, pyatspi.ROLE_TEXT)
                     if t.getState().contains(pyatspi.STATE_SHOWING)]
            return views[0].queryText().getText(0, -1) if views else None
        wait_for(lambda: shown_text() == "# later\n", what="the newest backup (%r)" % shown_text())
        pick = [b for b in harness.descendants(editor, pyatspi.ROLE_COMBO_BOX)
                if b.getState().contains(pyatspi.STATE_SHOWING)][0]
        pick.querySelection().selectChild(1)
        wait_for(lambda: (shown_text() or "").startswith("(this backup cannot be read: "),
                 what="the unreadable backup (%r)" % shown_text())
        pick.querySelection().selectChild(2)
        wait_for(lambda: shown_text() == "(this backup is empty — there were no schedules)",
                 what="the empty backup (%r)" % shown_text())
        press(s, find_role(editor, "button", "Cancel"))
        wait_for(lambda: gone(editor), what="the editor to close")


def unreadable_crontab_locks_the_page():
    import pyatspi
    with Session(window_manager=True) as s:
        refuse = os.path.join(s.tmp, "crontab-table.refuse")
        with open(refuse, "w"):
            pass
        c = Cron(s)
        wait_for(lambda: [t for t in label_texts(c.frame) if "could not be read" in t and "Permission denied" in t],
                 what="the read error (%r)" % label_texts(c.frame))
        assert "No schedules yet" not in label_texts(c.frame)
        for name in ("Add…", "Edit as text…", "Undo", "Delete", "Edit…"):
            assert not sensitive(find_role(c.frame, "button", name)), name + " while the crontab is unreadable"
        s.screenshot("cron-unreadable")
        os.remove(refuse)
        press(s, find_role(c.frame, "button", "Reload"))
        c.view = wait_for(lambda: showing_table(c.frame), what="the job list")
        c.wait_rows(ROWS, "the jobs after a read that worked")
        assert sensitive(find_role(c.frame, "button", "Add…"))
        assert not [t.name for t in harness.descendants(c.frame, pyatspi.ROLE_LABEL)
                    if "could not be read" in t.name and t.getState().contains(pyatspi.STATE_SHOWING)]
        assert c.table() == FIXTURE


def ready_command_cleans_the_safe_categories():
    """The form's ready command fills in this program's scheduled clean-up by its absolute path,
    and the page shows such a job in words."""
    import pyatspi
    with Session(window_manager=True) as s:
        settings = '{\n  "delete_notice_seen": true,\n  "cron_last_frequency": "2"\n}\n'
        c = Cron(s, table=None, settings=settings)
        press_footer(s, c, "Add…")
        form = dialog(c.frame, "New scheduled job")
        frequency = combo_choosing(form, "Every week")
        press(s, find_role(form, "button", "Ready command: clean up the safe categories"))
        command = [t for t in harness.descendants(form, pyatspi.ROLE_TEXT)
                   if t.getState().contains(pyatspi.STATE_SHOWING)][-1]
        want = "'%s' --clean --safe" % os.path.realpath(harness.binary())
        wait_for(lambda: command.queryText().getText(0, -1) == want,
                 what="the ready command (%r)" % command.queryText().getText(0, -1))
        assert combo_choosing(form, "Every week") == frequency, "the ready command changed the frequency"
        s.screenshot("cron-ready-command")
        press(s, find_role(form, "button", "Save"))
        wait_for(lambda: os.path.exists(c.table_path) and c.table() == "30 3 * * 1 %s\n" % want,
                 what="the clean-up job in the crontab")
        c.view = wait_for(lambda: showing_table(c.frame), what="the job list")
        c.wait_rows([(True, "Clean up the safe categories — Every Monday at 03:30", "30 3 * * 1", want)],
                    "the job in words")


if __name__ == "__main__":
    harness.run_tests([list_switch_delete_undo, form_and_text_editor, text_editor_bytes_and_rejected_line,
                       keyboard_form_reopening_next_run_and_filter, backups_tab_reads_the_disk_when_shown,
                       unreadable_crontab_locks_the_page, ready_command_cleans_the_safe_categories])
