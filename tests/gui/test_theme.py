#!/usr/bin/python3
"""The theme setting "auto" follows the desktop portal's colour scheme, falls back on the
toolkit's own settings, and never waits long for a portal that is missing or silent."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Session, wait_for  # noqa: E402

AUTO = '{\n  "language": "auto",\n  "theme": "auto",\n  "delete_notice_seen": true\n}\n'


def appearance(s, app):
    """"dark" or "light" by the empty page in the middle of the window; None while it is
    still unpainted (black)."""
    x, y, w, h = app.geometry()
    level = sum(s.pixel(x + w // 2, y + h // 2)) / 3
    if level < 20:
        return None
    return "dark" if level < 128 else "light"


def looks_dark(s, app):
    return appearance(s, app) == "dark"


def wait_appearance(s, app, dark, what):
    want = "dark" if dark else "light"
    wait_for(lambda: appearance(s, app) == want, timeout=30, interval=0.05, what=what)


def toolkit_prefers_dark(s, dark):
    """The toolkit's own preference, as a desktop's settings.ini gives it."""
    path = os.path.join(s.config_home, "gtk-3.0")
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-theme-name=Adwaita\ngtk-application-prefer-dark-theme=%d\n" % dark)


def read_count(s):
    return int(s.portal_call("ReadCount").split()[-1])


def portal_scheme_and_its_changes():
    with Session(portal=["--color-scheme", "1"]) as s:
        s.write_config("settings.json", AUTO)
        app = s.start_app()
        app.window_id()
        wait_appearance(s, app, True, "dark from the portal")
        s.screenshot("theme-portal-dark")

        s.portal_call("SetColorScheme", "uint32:2", "boolean:true")
        wait_appearance(s, app, False, "light after the portal changed")
        s.screenshot("theme-portal-light")

        # The portal now prefers dark but says so only for another key: nothing happens.
        s.portal_call("SetColorScheme", "uint32:1", "boolean:false")
        reads = read_count(s)
        s.portal_call("EmitChanged", "string:org.freedesktop.appearance", "string:accent-color",
                      "variant:uint32:3")
        s.portal_call("EmitChanged", "string:org.freedesktop.appearance", "string:color-scheme",
                      "variant:uint32:1")
        wait_appearance(s, app, True, "dark after the colour-scheme signal")
        assert read_count(s) == reads + 1, "another setting's change made the program ask again"


def explicit_theme_ignores_the_portal():
    with Session(portal=["--color-scheme", "2"]) as s:
        s.write_config("settings.json", '{\n  "theme": "dark",\n  "delete_notice_seen": true\n}\n')
        app = s.start_app()
        app.window_id()
        wait_appearance(s, app, True, "dark as set")
        s.portal_call("SetColorScheme", "uint32:2", "boolean:true")
        time.sleep(0.5)  # nothing is to change
        assert looks_dark(s, app)


def no_preference_falls_back_on_the_toolkit():
    for dark in (False, True):
        with Session(portal=["--color-scheme", "0"]) as s:
            s.write_config("settings.json", AUTO)
            toolkit_prefers_dark(s, dark)
            app = s.start_app()
            app.window_id()
            wait_appearance(s, app, dark, "the toolkit's choice, dark=%s" % dark)
            assert read_count(s) >= 1, "the portal was not asked"


def nested_variants_and_other_types():
    for args, dark in ((["--nesting", "1"], True), (["--nesting", "3"], True),
                       (["--value-type", "s"], False)):
        with Session(portal=["--color-scheme", "1"] + args) as s:
            s.write_config("settings.json", AUTO)
            app = s.start_app()
            app.window_id()
            wait_appearance(s, app, dark, " ".join(args))


def missing_or_silent_portal_does_not_hold_up_the_start():
    cases = (
        ("no session bus", dict(session_bus=False), True),
        ("no session bus", dict(session_bus=False), False),
        ("silent portal", dict(portal=["--hang", "--color-scheme", "1"]), False),
    )
    for name, options, dark in cases:
        with Session(**options) as s:
            s.write_config("settings.json", AUTO)
            toolkit_prefers_dark(s, dark)
            started = time.monotonic()
            app = s.start_app()
            app.window_id(timeout=60)
            # D-Bus's own time-out would be 25 s: well below that shows the half-second limit at work.
            elapsed = time.monotonic() - started
            assert elapsed < 15, "%s: the window took %.1f s" % (name, elapsed)
            wait_appearance(s, app, dark, name)
            s.screenshot("theme-%s-%s" % (name.replace(" ", "-"), "dark" if dark else "light"))


TESTS = [
    portal_scheme_and_its_changes,
    explicit_theme_ignores_the_portal,
    no_preference_falls_back_on_the_toolkit,
    nested_variants_and_other_types,
    missing_or_silent_portal_does_not_hold_up_the_start,
]

if __name__ == "__main__":
    harness.run_tests(TESTS)
