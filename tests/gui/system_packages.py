"""This machine's dpkg database and system bus for a GUI test that uninstalls through the real
PackageKit daemon: tiny fixture packages built with dpkg-deb, installed with dpkg and purged
again, and a system bus that is used when it answers, otherwise started for the test and
stopped after it (the daemon is then activated by the bus).

Only packages named here by the test are ever installed or purged.
"""

import fcntl
import os
import shutil
import subprocess
import tempfile
import time

SOCKET = "/run/dbus/system_bus_socket"
PID_FILE = "/run/dbus/pid"
PACKAGEKITD = "/usr/libexec/packagekitd"
# The lock the C++ test programs that use the package database hold (tests/support/system_bus.h):
# the test programs of other checkouts or runs use the same bus and daemon.
MACHINE_LOCK = "/tmp/orchardsweeper-system-tests.lock"


def _machine_env():
    """This process's environment with the default system bus (no address of a test's own)."""
    env = dict(os.environ)
    env.pop("DBUS_SYSTEM_BUS_ADDRESS", None)
    return env


def _run(argv, timeout=60):
    return subprocess.run(argv, env=_machine_env(), capture_output=True, text=True, timeout=timeout)


def missing():
    """Empty when everything is there; otherwise why the test cannot run here."""
    if os.geteuid() != 0:
        return "needs root to install fixture packages"
    if not os.access(PACKAGEKITD, os.X_OK):
        return "packagekitd is not installed"
    for program in ("dpkg-deb", "dpkg", "dbus-daemon", "dbus-send"):
        if not shutil.which(program):
            return program + " is not installed"
    return ""


def _bus_call(*args, timeout=10):
    return _run(["dbus-send", "--system", "--print-reply", "--reply-timeout=5000"] + list(args), timeout=timeout)


def bus_answers():
    try:
        return _bus_call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.GetId").returncode == 0
    except subprocess.TimeoutExpired:
        return False


def name_has_owner(name):
    r = _bus_call("--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                  "string:" + name)
    return r.returncode == 0 and "boolean true" in r.stdout


class SystemBus:
    """Makes sure a system bus answers at the default socket; stops the one it started."""

    def __init__(self):
        self.process = None
        self.lock = None

    def __enter__(self):
        self.lock = open(MACHINE_LOCK, "a")
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        if not bus_answers():
            self._start()
        return self

    def __exit__(self, *exc):
        self.stop()
        self.lock.close()
        self.lock = None
        return False

    def _start(self):
        # A pid file without a bus behind it keeps dbus-daemon from starting.
        if os.path.exists(PID_FILE):
            os.unlink(PID_FILE)
        os.makedirs(os.path.dirname(SOCKET), mode=0o755, exist_ok=True)
        self.process = subprocess.Popen(["dbus-daemon", "--system", "--nofork"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        start_new_session=True, env=_machine_env())
        end = time.monotonic() + 10
        while not bus_answers():
            if self.process.poll() is not None or time.monotonic() > end:
                self.stop()
                raise RuntimeError("the system bus did not start")
            time.sleep(0.02)

    def stop(self):
        if self.process is None:
            return
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process = None
        # The bus started here leaves its files behind.
        for path in (PID_FILE, SOCKET):
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass


def let_packagekit_go(wait=10.0):
    """Asks a running packagekitd to quit, so it gives up the package manager's lock."""
    name = "org.freedesktop.PackageKit"
    if not bus_answers() or not name_has_owner(name):
        return
    _bus_call("--dest=" + name, "/org/freedesktop/PackageKit", name + ".SuggestDaemonQuit")
    end = time.monotonic() + wait
    while name_has_owner(name) and time.monotonic() < end:
        time.sleep(0.1)


def dpkg(args, tries=240):
    """dpkg with `args`; repeated while another program (packagekitd) holds the lock."""
    for _ in range(tries):
        r = _run(["dpkg"] + list(args), timeout=120)
        if r.returncode == 0 or "lock" not in r.stderr:
            break
        time.sleep(0.5)
    return r


def status(name):
    """dpkg's status of a package, e.g. "install ok installed"; empty when it does not know it."""
    r = _run(["dpkg-query", "-W", "-f", "${Status}", name])
    return r.stdout.strip() if r.returncode == 0 else ""


def listed_installed(name):
    """Whether `dpkg -l` lists the package as installed ("ii")."""
    out = _run(["dpkg", "-l", name]).stdout
    return any(line.split()[:2] == ["ii", name] for line in out.splitlines())


def installed_packages():
    out = _run(["dpkg-query", "-W", "-f", "${Package}:${Architecture} ${Status}\n"]).stdout
    return {line.split(" ", 1)[0] for line in out.splitlines() if line.endswith(" install ok installed")}


def build_deb(folder, name, summary, files=None, prerm=None):
    """A tiny architecture-independent package `name` with `files` ({absolute path: text}) and
    optionally a prerm script."""
    root = os.path.join(folder, name)
    os.makedirs(os.path.join(root, "DEBIAN"))
    with open(os.path.join(root, "DEBIAN/control"), "w") as f:
        f.write("Package: %s\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n"
                "Description: %s\n fixture of a test run\n" % (name, summary))
    if prerm:
        with open(os.path.join(root, "DEBIAN/prerm"), "w") as f:
            f.write(prerm)
        os.chmod(os.path.join(root, "DEBIAN/prerm"), 0o755)
    for path, text in (files or {}).items():
        target = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write(text)
    deb = root + ".deb"
    r = _run(["dpkg-deb", "--root-owner-group", "--build", root, deb])
    if r.returncode != 0:
        raise RuntimeError("dpkg-deb: " + r.stderr)
    return deb


# Holds the removal until the gate file exists (at most a minute), so a test can look at the
# program while the removal is under way. Once the gate's folder is gone (a run that was killed
# left the package behind), nothing holds it any more.
GATED_PRERM = """#!/bin/sh
i=0
while [ -d '{folder}' ] && [ ! -e '{folder}/gate' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i + 1)); done
exit 0
"""


class FixturePackages:
    """Builds and installs the given packages ({name: (summary, files, gated)}); purges them on
    leaving, also after a failure (and before installing, should a crashed run have left them).
    The removal of a gated package waits in its prerm script until open_gate()."""

    def __init__(self, packages):
        self.packages = packages
        self.names = list(packages)
        self.folder = None

    def __enter__(self):
        if not self.purge():
            raise RuntimeError("dpkg --purge: the package manager stays locked")
        self.folder = tempfile.mkdtemp(prefix="orchard-debs-")
        os.chmod(self.folder, 0o755)
        self.gate = os.path.join(self.folder, "gate")
        try:
            debs = [build_deb(self.folder, name, summary, files,
                              GATED_PRERM.format(folder=self.folder) if gated else None)
                    for name, (summary, files, gated) in self.packages.items()]
            r = dpkg(["-i"] + debs)
            if r.returncode != 0:
                raise RuntimeError("dpkg -i: " + r.stderr)
        except BaseException:
            self.__exit__()
            raise
        return self

    def open_gate(self):
        with open(self.gate, "w"):
            pass

    def __exit__(self, *exc):
        try:
            self.open_gate()
            if not self.purge(tries=1):
                # packagekitd may still hold the lock after its transaction.
                let_packagekit_go()
                if not self.purge():
                    raise RuntimeError("dpkg --purge: the package manager stayed locked")
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)
        return False

    def purge(self, tries=240):
        """False while the lock is still held after `tries`; any other failure raises."""
        r = dpkg(["--purge"] + self.names, tries)
        if r.returncode != 0 and "lock" in r.stderr:
            return False
        if r.returncode != 0:
            raise RuntimeError("dpkg --purge: " + r.stderr)
        return True
