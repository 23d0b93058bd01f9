#!/usr/bin/python3
"""A stand-in PackageKit daemon on the bus that DBUS_SYSTEM_BUS_ADDRESS names (a private one).

Resolve answers every name given with --installed NAME as an installed package
(NAME;1.0;all;installed:fixture) and finishes. RemovePackages with the simulate flag is
answered but never finished (--hang-simulation), or finishes with nothing else removed.
A real removal finishes successfully. Cancel finishes the transaction as cancelled, as
the daemon does.

Every call on a transaction is appended to the file given with --log, one line each
("Resolve", "RemovePackages simulate", "Cancel"). Prints "ready" once the name is owned.
"""

import argparse
import sys

from gi.repository import Gio, GLib

SERVICE = "org.freedesktop.PackageKit"
MANAGER = "/org/freedesktop/PackageKit"
TRANSACTION = "org.freedesktop.PackageKit.Transaction"
FLAG_SIMULATE = 4
EXIT_SUCCESS, EXIT_CANCELLED = 1, 3

MANAGER_XML = """
<node><interface name="org.freedesktop.PackageKit">
  <method name="CreateTransaction"><arg type="o" direction="out"/></method>
  <method name="SuggestDaemonQuit"/>
  <property name="VersionMajor" type="u" access="read"/>
  <property name="NetworkState" type="u" access="read"/>
</interface></node>
"""

TRANSACTION_XML = """
<node><interface name="org.freedesktop.PackageKit.Transaction">
  <method name="SetHints"><arg type="as" direction="in"/></method>
  <method name="Resolve"><arg type="t" direction="in"/><arg type="as" direction="in"/></method>
  <method name="GetPackages"><arg type="t" direction="in"/></method>
  <method name="GetUpdates"><arg type="t" direction="in"/></method>
  <method name="RemovePackages"><arg type="t" direction="in"/><arg type="as" direction="in"/>
    <arg type="b" direction="in"/><arg type="b" direction="in"/></method>
  <method name="Cancel"/>
  <signal name="Package"><arg type="u"/><arg type="s"/><arg type="s"/></signal>
  <signal name="Finished"><arg type="u"/><arg type="u"/></signal>
</interface></node>
"""


class Daemon:
    def __init__(self, args):
        self.args = args
        self.connection = None
        self.next = 1
        self.transaction = Gio.DBusNodeInfo.new_for_xml(TRANSACTION_XML).interfaces[0]

    def log(self, line):
        if self.args.log:
            with open(self.args.log, "a") as f:
                f.write(line + "\n")

    def emit(self, path, name, signature, values):
        self.connection.emit_signal(None, path, TRANSACTION, name, GLib.Variant(signature, values))

    def on_manager(self, connection, sender, path, interface, method, params, invocation):
        if method == "CreateTransaction":
            tid = "/%d_fake" % self.next
            self.next += 1
            connection.register_object(tid, self.transaction, self.on_transaction, None, None)
            invocation.return_value(GLib.Variant("(o)", (tid,)))
        else:
            invocation.return_value(None)

    def on_property(self, connection, sender, path, interface, name):
        return GLib.Variant("u", 1 if name == "VersionMajor" else 2)

    def on_transaction(self, connection, sender, path, interface, method, params, invocation):
        if method == "SetHints":
            invocation.return_value(None)
            return
        if method == "Resolve":
            self.log("Resolve")
            invocation.return_value(None)
            for name in params.unpack()[1]:
                if name in self.args.installed:
                    self.emit(path, "Package", "(uss)", (1, "%s;1.0;all;installed:fixture" % name, "fixture"))
            self.emit(path, "Finished", "(uu)", (EXIT_SUCCESS, 5))
            return
        if method == "RemovePackages":
            flags = params.unpack()[0]
            simulate = bool(flags & FLAG_SIMULATE)
            self.log("RemovePackages simulate" if simulate else "RemovePackages")
            invocation.return_value(None)
            if not (simulate and self.args.hang_simulation):
                self.emit(path, "Finished", "(uu)", (EXIT_SUCCESS, 5))
            return
        if method == "Cancel":
            self.log("Cancel")
            invocation.return_value(None)
            self.emit(path, "Finished", "(uu)", (EXIT_CANCELLED, 5))
            return
        invocation.return_value(None)
        self.emit(path, "Finished", "(uu)", (EXIT_SUCCESS, 5))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--installed", action="append", default=[])
    parser.add_argument("--hang-simulation", action="store_true")
    parser.add_argument("--log")
    args = parser.parse_args()

    daemon = Daemon(args)
    manager = Gio.DBusNodeInfo.new_for_xml(MANAGER_XML).interfaces[0]
    loop = GLib.MainLoop()

    def on_bus(connection, name):
        daemon.connection = connection
        connection.register_object(MANAGER, manager, daemon.on_manager, daemon.on_property, None)

    def on_name(connection, name):
        print("ready", flush=True)

    def on_lost(connection, name):
        print("could not own " + name, file=sys.stderr, flush=True)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SYSTEM, SERVICE, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
