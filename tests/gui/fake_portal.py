#!/usr/bin/python3
"""A stand-in for the desktop portal's settings interface on a private session bus.

It answers org.freedesktop.portal.Settings.Read for org.freedesktop.appearance /
color-scheme with the value a test chose, and emits SettingChanged when asked
through its control interface (org.orchardsweeper.test.PortalControl):

  SetColorScheme(u value, b emit)   store a new value, emit SettingChanged if emit
  EmitChanged(s namespace, s key, v value)   emit SettingChanged as given
  SetHang(b hang)                   stop (or resume) answering Read

Prints "ready" on stdout once the bus name is owned.
"""

import argparse
import sys

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.portal.Desktop"
OBJECT = "/org/freedesktop/portal/desktop"
SETTINGS = "org.freedesktop.portal.Settings"
CONTROL = "org.orchardsweeper.test.PortalControl"

XML = f"""
<node>
  <interface name="{SETTINGS}">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="{CONTROL}">
    <method name="SetColorScheme">
      <arg type="u" name="value" direction="in"/>
      <arg type="b" name="emit" direction="in"/>
    </method>
    <method name="EmitChanged">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="in"/>
    </method>
    <method name="SetHang">
      <arg type="b" name="hang" direction="in"/>
    </method>
    <method name="ReadCount">
      <arg type="u" name="count" direction="out"/>
    </method>
  </interface>
</node>
"""


class Portal:
    def __init__(self, args):
        self.scheme = args.color_scheme
        self.nesting = args.nesting
        self.value_type = args.value_type
        self.hang = args.hang
        self.reads = 0
        self.connection = None
        self.pending = []  # unanswered invocations while hanging

    def value(self):
        if self.value_type == "s":
            inner = GLib.Variant("s", str(self.scheme))
        else:
            inner = GLib.Variant("u", self.scheme)
        for _ in range(self.nesting - 1):
            inner = GLib.Variant("v", inner)
        return inner

    def emit(self, namespace, key, value):
        self.connection.emit_signal(None, OBJECT, SETTINGS, "SettingChanged",
                                    GLib.Variant("(ssv)", (namespace, key, value)))

    def on_call(self, connection, sender, path, interface, method, params, invocation):
        if interface == SETTINGS and method == "Read":
            self.reads += 1
            namespace, key = params.unpack()
            if self.hang:
                self.pending.append(invocation)
                return
            if (namespace, key) != ("org.freedesktop.appearance", "color-scheme") or self.scheme is None:
                invocation.return_dbus_error("org.freedesktop.portal.Error.NotFound",
                                             "Requested setting not found")
                return
            invocation.return_value(GLib.Variant.new_tuple(GLib.Variant("v", self.value())))
        elif method == "SetColorScheme":
            self.scheme, emit = params.unpack()
            invocation.return_value(None)
            if emit:
                self.emit("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", self.scheme))
        elif method == "EmitChanged":
            namespace, key = params.unpack()[:2]
            invocation.return_value(None)
            self.emit(namespace, key, params.get_child_value(2).get_variant())
        elif method == "SetHang":
            (self.hang,) = params.unpack()
            invocation.return_value(None)
        elif method == "ReadCount":
            invocation.return_value(GLib.Variant("(u)", (self.reads,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def on_get_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--color-scheme", type=int, default=None)
    parser.add_argument("--nesting", type=int, default=2, help="variant levels around the value")
    parser.add_argument("--value-type", default="u", choices=["u", "s"])
    parser.add_argument("--hang", action="store_true", help="never answer Read")
    args = parser.parse_args()

    portal = Portal(args)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()

    def on_bus(connection, name):
        portal.connection = connection
        for iface in node.interfaces:
            connection.register_object(OBJECT, iface, portal.on_call, portal.on_get_property, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        print("could not own " + name, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, SERVICE, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
