#!/usr/bin/python3
"""Benchmark (not a test): time from exec to the main window being mapped, for
orchardsweeper and for a minimal GTK 3 window (zenity --info) on the same private
Xvfb, alternating, and the ratio of the medians.

    ORCHARD_BINARY=build/test/orchardsweeper /usr/bin/python3 tests/gui/startup_bench.py [rounds]
"""

import ctypes
import ctypes.util
import os
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class _XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", _XMapEvent), ("pad", ctypes.c_long * 24)]


class MapWatcher:
    """Reports the first top-level window mapped after start()."""

    def __init__(self, display):
        x = ctypes.CDLL(ctypes.util.find_library("X11"))
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        x.XSelectInput(self.dpy, x.XDefaultRootWindow(self.dpy), SUBSTRUCTURE_NOTIFY_MASK)
        x.XFlush(self.dpy)
        self.fd = x.XConnectionNumber(self.dpy)

    def drain(self):
        ev = _XEvent()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, ctypes.byref(ev))

    def wait_map(self, timeout=30):
        ev = _XEvent()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(ev))
                if ev.type == MAP_NOTIFY and not ev.xmap.override_redirect:
                    return time.monotonic()
            select.select([self.fd], [], [], 0.05)
        raise TimeoutError("no window was mapped")


def time_to_map(session, watcher, argv, env=None):
    watcher.drain()
    started = time.monotonic()
    p = session.spawn(argv, env=env)
    mapped = watcher.wait_map()
    harness._end_group(p)
    return mapped - started


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    with harness.Session() as s:
        watcher = MapWatcher(s.display)
        ours, zenity = [], []
        for _ in range(rounds):
            ours.append(time_to_map(s, watcher, [harness.binary()]))
            zenity.append(time_to_map(s, watcher, ["zenity", "--info", "--text=OrchardSweeper"]))
        m_ours, m_zenity = statistics.median(ours), statistics.median(zenity)
        print("orchardsweeper: median %.1f ms (min %.1f, max %.1f)" % (m_ours * 1e3, min(ours) * 1e3,
                                                                       max(ours) * 1e3))
        print("zenity --info:  median %.1f ms (min %.1f, max %.1f)" % (m_zenity * 1e3, min(zenity) * 1e3,
                                                                       max(zenity) * 1e3))
        print("ratio: %.2fx (goal: at most 1.3x)" % (m_ours / m_zenity))


if __name__ == "__main__":
    main()
