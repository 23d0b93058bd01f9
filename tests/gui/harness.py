"""Harness for the GUI tests: a private desktop for one test and the real program in it.

A Session starts, all of its own:
  - Xvfb on a free display (Xvfb picks the number itself with -displayfd and holds
    its lock file, so sessions can run side by side),
  - a D-Bus session bus from a private configuration (nothing of the machine's can
    be activated on it),
  - the accessibility bus (at-spi2-core's bus launcher), so GTK exposes its widgets,
  - optionally the fake desktop portal (fake_portal.py) and a window manager,
and a temporary HOME with XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and
XDG_RUNTIME_DIR. Nothing of the developer's own display or session is used.

Every process started here carries a marker in its environment; leaving the
session (also on failure) ends the process groups it started, then any process
that still carries the marker, and removes the temporary folder.

Typical use:
    with harness.Session() as s:
        app = s.start_app()
        frame = app.frame()
        s.screenshot("startup")

A test that cannot run on this machine raises harness.Skip("why").
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MARKER = "ORCHARD_GUI_SESSION"
SCREEN_W, SCREEN_H = 1600, 1000

_libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    # Runs in the child before exec: if the test process dies, so does the child.
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def binary():
    path = os.environ.get("ORCHARD_BINARY")
    if not path or not os.access(path, os.X_OK):
        raise SystemExit("ORCHARD_BINARY must name the orchardsweeper program")
    return path


def output_dir():
    base = os.environ.get("ORCHARD_TEST_OUTPUT") or os.path.join(tempfile.gettempdir(), "orchard-test-output")
    path = os.path.join(base, "screenshots")
    os.makedirs(path, exist_ok=True)
    return path


def wait_for(cond, timeout=30.0, interval=0.02, what="condition"):
    end = time.monotonic() + timeout
    while True:
        value = cond()
        if value:
            return value
        if time.monotonic() > end:
            raise TimeoutError("timed out waiting for " + what)
        time.sleep(interval)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Session:
    def __init__(self, session_bus=True, accessibility=True, portal=None, window_manager=False,
                 system_bus=False, screen=(SCREEN_W, SCREEN_H)):
        """portal: None for no portal, or a list of arguments for fake_portal.py.
        screen: (width, height) of the private X screen.
        system_bus: False points the system bus address at nothing, so the program never meets a
        system bus that another test happens to run; True leaves it at the machine's own."""
        self.want_bus = session_bus
        self.want_system_bus = system_bus
        self.want_a11y = accessibility and session_bus
        self.portal_args = portal
        self.want_wm = window_manager
        self.screen = screen
        self.processes = []  # each the leader of a process group of its own
        self.apps = []
        self.tmp = None
        self.env = {}

    # --- set-up -----------------------------------------------------------------

    def __enter__(self):
        try:
            self._setup()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _setup(self):
        self.tmp = tempfile.mkdtemp(prefix="orchard-gui-")
        self.home = os.path.join(self.tmp, "home")
        self.config_home = os.path.join(self.home, ".config")
        self.runtime = os.path.join(self.tmp, "run")
        for d in (self.config_home, os.path.join(self.home, ".local/share"), os.path.join(self.home, ".cache"),
                  self.runtime, os.path.join(self.tmp, "services")):
            os.makedirs(d, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        self.env = {
            MARKER: self.tmp,
            "PATH": "/usr/local/bin:/usr/bin:/bin",
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config_home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local/share"),
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "XDG_RUNTIME_DIR": self.runtime,
            "LANG": "C.UTF-8",
            "GSETTINGS_BACKEND": "memory",
            "GDK_BACKEND": "x11",
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.tmp, "no-bus"),
        }
        if not self.want_system_bus:
            self.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(self.tmp, "no-system-bus")
        for keep in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
            if keep in os.environ:
                self.env[keep] = os.environ[keep]
        self._start_xvfb()
        if self.want_bus:
            self._start_bus()
        if self.want_a11y:
            self._start_accessibility()
        if self.portal_args is not None:
            self.start_portal(self.portal_args)
        if self.want_wm:
            self._start_window_manager()
        # This process talks to the same display and buses (pyatspi, dbus-send).
        for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
            os.environ[k] = self.env[k]
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)

    def spawn(self, argv, env=None, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=()):
        """Starts a process in a process group of its own, ended with the session."""
        full_env = dict(self.env)
        if env:
            full_env.update(env)
        p = subprocess.Popen(argv, env=full_env, stdout=stdout, stderr=stderr, stdin=subprocess.DEVNULL,
                             start_new_session=True, preexec_fn=_die_with_parent, pass_fds=pass_fds)
        self.processes.append(p)
        return p

    def _start_xvfb(self):
        r, w = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(w), "-screen", "0", "%dx%dx24" % self.screen,
                    "-nolisten", "tcp", "-noreset"], pass_fds=(w,))
        os.close(w)
        number = b""
        with os.fdopen(r, "rb") as pipe:
            while not number.endswith(b"\n"):
                c = pipe.read(1)
                if not c:
                    raise RuntimeError("Xvfb did not start")
                number += c
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.display

    def _start_bus(self):
        socket = os.path.join(self.tmp, "bus")
        config = os.path.join(self.tmp, "session.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(socket=socket, services=os.path.join(self.tmp, "services")))
        bus = self.spawn(["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        if not address:
            raise RuntimeError("the session bus did not start")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_accessibility(self):
        launcher = "/usr/libexec/at-spi-bus-launcher"
        if not os.path.exists(launcher):
            raise RuntimeError("at-spi2-core's bus launcher is missing")
        self.spawn([launcher, "--launch-immediately"])
        wait_for(lambda: self.name_has_owner("org.a11y.Bus"), timeout=30, what="the accessibility bus")

    def name_has_owner(self, name):
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                              "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                             env=self.env, capture_output=True, text=True)
        return "boolean true" in out.stdout

    def start_portal(self, args=()):
        portal = self.spawn(["/usr/bin/python3", os.path.join(HERE, "fake_portal.py")] + list(args),
                            stdout=subprocess.PIPE, stderr=None)
        if portal.stdout.readline().decode().strip() != "ready":
            raise RuntimeError("the fake portal did not start")
        return portal

    def portal_call(self, method, *args):
        """Calls the fake portal's control interface, e.g. ("SetColorScheme", "uint32:1", "boolean:true")."""
        out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.portal.Desktop",
                              "/org/freedesktop/portal/desktop", "org.orchardsweeper.test.PortalControl." + method]
                             + list(args), env=self.env, check=True, capture_output=True, text=True)
        return out.stdout

    def _start_window_manager(self):
        wm = shutil.which("openbox")
        if not wm:
            raise RuntimeError("openbox is not installed")
        self.spawn([wm, "--sm-disable"])
        wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in self.xprop("-root"), timeout=30,
                 what="the window manager")

    def xprop(self, *args):
        return subprocess.run(["xprop", "-display", self.display] + list(args), capture_output=True,
                              text=True).stdout

    # --- the program --------------------------------------------------------------

    def config_file(self, name):
        return os.path.join(self.config_home, "OrchardSweeper", name)

    def write_config(self, name, text):
        os.makedirs(os.path.dirname(self.config_file(name)), exist_ok=True)
        with open(self.config_file(name), "w") as f:
            f.write(text)

    def read_config(self, name):
        try:
            with open(self.config_file(name)) as f:
                return f.read()
        except FileNotFoundError:
            return None

    def log_lines(self):
        return (self.read_config("OrchardSweeper.log") or "").splitlines()

    def log_count(self, text):
        return sum(1 for line in self.log_lines() if text in line)

    def start_app(self, env=None, args=()):
        stderr = open(os.path.join(self.tmp, "app-%d.stderr" % len(self.apps)), "wb")
        p = self.spawn([binary()] + list(args), env=env, stderr=stderr)
        stderr.close()
        app = App(self, p)
        self.apps.append(app)
        return app

    # --- looking at it --------------------------------------------------------------

    def screenshot(self, name, region=None):
        """The screen into the test output's screenshots, or the part region = (x, y, width,
        height) of it; returns the file's path."""
        path = os.path.join(output_dir(), name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True,
                       env=self.env, capture_output=True)
        if region is not None:
            x, y, w, h = region
            subprocess.run(["convert", path, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", path], check=True)
        return path

    def pixel(self, x, y):
        """The (r, g, b) of one screen pixel."""
        out = subprocess.run(["import", "-display", self.display, "-window", "root", "-crop",
                              "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-"], check=True, env=self.env,
                             capture_output=True, text=True).stdout
        # "0,0: (246,245,244)  #F6F5F4  srgb(246,245,244)"
        values = out.splitlines()[-1].split("(")[1].split(")")[0].split(",")
        return tuple(int(float(v)) for v in values[:3])

    def xdotool(self, *args):
        return subprocess.run(["xdotool"] + list(args), env=self.env, capture_output=True, text=True).stdout

    def click_at(self, x, y, button=1):
        """Moves the pointer to (x, y) and clicks there. xdotool's "mousemove --sync" waits for a
        motion that never comes when the pointer is already there, so that move is left out."""
        if not self.xdotool("getmouselocation").startswith("x:%d y:%d " % (x, y)):
            self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    # --- clean-up ---------------------------------------------------------------------

    def close(self):
        for p in reversed(self.processes):
            _end_group(p)
        self.processes = []
        if self.tmp:
            _end_marked_processes(self.tmp)
            shutil.rmtree(self.tmp, ignore_errors=True)
            self.tmp = None


def _end_group(p, grace=3.0):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(p.pid, sig)
        except ProcessLookupError:
            pass
        try:
            p.wait(timeout=grace)
            if sig == signal.SIGTERM:
                # The leader is gone; what is left of its group goes at once.
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                return
        except subprocess.TimeoutExpired:
            pass
    if p.stdout:
        p.stdout.close()


def _end_marked_processes(marker_value):
    """Kills what is left of this session's processes, found by the marker in their environment."""
    needle = ("%s=%s" % (MARKER, marker_value)).encode() + b"\0"
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if needle in f.read() + b"\0":
                    os.kill(int(pid), signal.SIGKILL)
        except (OSError, ProcessLookupError):
            pass


class App:
    """The running program: its process, its X window and its accessible frame."""

    def __init__(self, session, process):
        self.session = session
        self.process = process

    def window_id(self, timeout=60):
        def search():
            out = self.session.xdotool("search", "--onlyvisible", "--pid", str(self.process.pid), "--name",
                                       "^OrchardSweeper")
            ids = out.split()
            return ids[0] if ids else None
        return wait_for(search, timeout=timeout, what="the main window")

    def geometry(self):
        """(x, y, width, height) of the main window as the X server has it."""
        out = subprocess.run(["xwininfo", "-id", self.window_id(), "-display", self.session.display],
                             capture_output=True, text=True).stdout
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def frame(self, timeout=60):
        """The accessible frame of the main window, once it is showing."""
        import pyatspi

        def search():
            desktop = pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                try:
                    if app is None or app.get_process_id() != self.process.pid:
                        continue
                    for j in range(app.childCount):
                        child = app.getChildAtIndex(j)
                        if (child.getRole() == pyatspi.ROLE_FRAME
                                and child.getState().contains(pyatspi.STATE_SHOWING)):
                            return child
                except Exception:
                    continue
            return None
        return wait_for(search, timeout=timeout, what="the main window on the accessibility bus")

    def wait_exit(self, timeout=30):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TimeoutError("the program did not end")

    def key(self, keys):
        wid = self.window_id()
        self.session.xdotool("windowfocus", "--sync", wid)
        self.session.xdotool("key", "--clearmodifiers", keys)

    def close_window(self):
        """Asks the window to close, as the title bar's close button does (WM_DELETE_WINDOW)."""
        send_delete_window(self.session.display, int(self.window_id()))


# --- accessibility helpers -------------------------------------------------------------

def program_node(process):
    """The program's node on the accessibility bus, whose children are its windows; None while
    it is not there."""
    import pyatspi
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        node = desktop.getChildAtIndex(i)
        try:
            if node is not None and node.get_process_id() == process.pid:
                return node
        except Exception:
            continue
    return None


# --- dialogs ----------------------------------------------------------------------------
# `program` is the program's node on the accessibility bus: program_node(), or a window's parent.

def showing_dialogs(program, roles=None):
    """The program's dialogs and alerts (or windows of the given roles) that are showing, in the
    order of its windows. A window that goes away while it is looked at is left out."""
    import pyatspi
    wanted = roles or (pyatspi.ROLE_DIALOG, pyatspi.ROLE_ALERT)
    found = []
    for i in range(program.childCount):
        try:
            w = program.getChildAtIndex(i)
            if w is not None and w.getRole() in wanted and w.getState().contains(pyatspi.STATE_SHOWING):
                found.append(w)
        except Exception:
            continue
    return found


def dialog(program, title=None, timeout=10, labels=None, roles=None):
    """Waits for the first showing dialog, or the first named `title`; with `labels` (a function
    giving a dialog's label texts) also one that shows `title` as a label, as a message dialog
    shows its primary text."""
    def search():
        for w in showing_dialogs(program, roles):
            if title is None or w.name == title or (labels is not None and title in labels(w)):
                return w
        return None
    return wait_for(search, timeout=timeout, what="the dialog '%s'" % title if title else "a dialog")


def no_dialog(program, timeout=15):
    """Waits until no dialog of the program shows."""
    wait_for(lambda: not showing_dialogs(program), timeout=timeout, what="the dialog to close")


def descendants(acc, role=None, name=None, limit=20000):
    """All accessible descendants in document order, optionally of one role and name."""
    found, stack, seen = [], [(acc, True)], 0
    while stack and seen < limit:
        node, is_root = stack.pop()
        seen += 1
        try:
            if not is_root and (role is None or node.getRole() == role) and (name is None or node.name == name):
                found.append(node)
            count = node.childCount
        except Exception:
            continue
        for i in reversed(range(count)):
            try:
                child = node.getChildAtIndex(i)
            except Exception:
                break  # the node went while it was read: a list being filled again
            if child is not None:
                stack.append((child, False))
    return found


def find(acc, role, name, timeout=30):
    return wait_for(lambda: (descendants(acc, role, name) or [None])[0], timeout=timeout,
                    what="%s '%s'" % (role, name))


def click(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("click", "press", "activate", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def key_binding(acc):
    """The accelerator part of an item's key binding, e.g. "<Control>q"."""
    action = acc.queryAction()
    return action.getKeyBinding(0).split(";")[-1] if action.nActions else ""


# --- X11: WM_DELETE_WINDOW as a window manager sends it ----------------------------------

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _x11():
    """libX11 with the signatures the senders below use."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def _send_client_message(display, window, message_type, data, to_root=False):
    """Sends a 32-bit ClientMessage about `window`. `data` lists atom names (interned here) or
    numbers. With `to_root` it goes to the root window with the mask a window manager listens to,
    otherwise to `window` itself."""
    x11 = _x11()
    dpy = x11.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError("cannot open display " + display)
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = window
        ev.xclient.message_type = x11.XInternAtom(dpy, message_type, 0)
        ev.xclient.format = 32
        for i, value in enumerate(data):
            ev.xclient.data[i] = x11.XInternAtom(dpy, value, 0) if isinstance(value, bytes) else value
        if to_root:
            mask = (1 << 19) | (1 << 20)  # SubstructureNotify | SubstructureRedirect
            x11.XSendEvent(dpy, x11.XDefaultRootWindow(dpy), 0, mask, ctypes.byref(ev))
        else:
            x11.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
        x11.XFlush(dpy)
    finally:
        x11.XCloseDisplay(dpy)


def send_delete_window(display, window):
    _send_client_message(display, window, b"WM_PROTOCOLS",
                         [b"WM_DELETE_WINDOW", 0])  # 0: CurrentTime


def send_maximize(display, window, on):
    """Asks the window manager to maximise the window or to restore it, as its title bar does
    (a _NET_WM_STATE message to the root window)."""
    _send_client_message(display, window, b"_NET_WM_STATE",
                         [1 if on else 0,  # _NET_WM_STATE_ADD or _REMOVE
                          b"_NET_WM_STATE_MAXIMIZED_VERT", b"_NET_WM_STATE_MAXIMIZED_HORZ",
                          1],  # from an application
                         to_root=True)


# --- running the test scripts ------------------------------------------------------------

class Skip(Exception):
    """Raised by a test that cannot run here; the reason is printed and the run counts as passed
    (CTest reports it as skipped from the printed line)."""


def run_tests(tests):
    """Runs the test functions named on the command line (all without names) and exits non-zero on a
    failure. The accessibility library keeps its first bus for the life of the process, so each test
    of several runs in a process of its own."""
    import traceback
    names = [t.__name__ for t in tests]
    only = sys.argv[1:] or names
    unknown = [n for n in only if n not in names]
    if unknown:
        raise SystemExit("no such test: " + ", ".join(unknown))
    passed = failed = 0
    for t in tests:
        if t.__name__ not in only:
            continue
        started = time.monotonic()
        if len(only) > 1:
            ok = subprocess.run([sys.executable, sys.argv[0], t.__name__]).returncode == 0
        else:
            verdict = "PASS"
            try:
                t()
            except Skip as why:
                verdict = "SKIPPED %s: %s" % (t.__name__, why)
            except Exception:
                traceback.print_exc()
                verdict = "FAIL"
            ok = verdict != "FAIL"
            if verdict.startswith("SKIPPED"):
                print(verdict, flush=True)
            else:
                print("%s %s (%.1f s)" % (verdict, t.__name__, time.monotonic() - started), flush=True)
        passed += ok
        failed += not ok
    if len(only) > 1:
        print("%d passed, %d failed" % (passed, failed), flush=True)
    sys.exit(1 if failed else 0)
