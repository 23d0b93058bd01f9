// The machine's system bus for tests that talk to the real PackageKit daemon:
// used when it answers, otherwise started for the test run and stopped after it.
#pragma once

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "test_support.h"

namespace sysbus {

constexpr const char* kSocket = "/run/dbus/system_bus_socket";
// Held by every test program that changes this machine's package database or starts and stops
// its system bus. ctest keeps its own runs apart, but the test programs of other checkouts or
// runs use the same fixture names, bus and daemon: one purging the fixtures of another, or
// stopping the bus it started while the other still talks to the daemon, fails that other.
constexpr const char* kMachineLock = "/tmp/orchardsweeper-system-tests.lock";

// Waits until no other such test program runs; held until this process ends.
inline void hold_machine_lock() {
    static const int fd = [] {
        int f = open(kMachineLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (f < 0) return f;
        if (flock(f, LOCK_EX | LOCK_NB) != 0) {
            std::fprintf(stderr, "waiting for another test program that uses the package database (%s)\n",
                         kMachineLock);
            while (flock(f, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
        return f;
    }();
    (void)fd;
}

inline bool answers() {
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        (std::string("unix:path=") + kSocket).c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!c) return false;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return true;
}

// Empty when root, packagekitd and dpkg are there; otherwise why a test must skip.
inline std::string packagekit_missing() {
    if (!testing_support::is_root()) return "needs root to install fixture packages";
    if (access("/usr/libexec/packagekitd", X_OK) != 0) return "packagekitd is not installed";
    if (!testing_support::have_program("dpkg-deb") || !testing_support::have_program("dpkg"))
        return "dpkg-deb is not installed";
    return "";
}

// dpkg refuses while packagekitd still holds the package manager's lock after
// a transaction (or another apt run); the run is repeated for up to two minutes.
inline testing_support::RunResult dpkg(const std::vector<std::string>& args) {
    testing_support::RunResult r;
    for (int i = 0; i < 240; ++i) {
        r = testing_support::run(args);
        if (r.exit_status == 0 || r.err.find("lock") == std::string::npos) break;
        g_usleep(500000);
    }
    return r;
}

// Builds a tiny package from `work` (a fresh folder) into `deb`, architecture-independent
// unless `arch` names one.
inline bool build_deb(const std::string& work, const std::string& name, const std::string& version,
                      const std::string& extra_fields, const std::string& deb,
                      const std::string& arch = "all") {
    testing_support::make_dirs(work + "/DEBIAN");
    testing_support::write_file(work + "/DEBIAN/control",
                                "Package: " + name + "\nVersion: " + version + "\nArchitecture: " + arch +
                                    "\nMaintainer: Test <t@example.org>\n" + extra_fields +
                                    "Description: test fixture of OrchardSweeper\n");
    auto r = testing_support::run({"dpkg-deb", "--build", work, deb});
    if (r.exit_status != 0) ADD_FAILURE() << "dpkg-deb: " << r.err;
    return r.exit_status == 0;
}

// The bus a test suite started, if the machine had none.
class Bus {
  public:
    // Makes sure a system bus answers and this process talks to it.
    bool ensure() {
        hold_machine_lock();
        if (!answers() && !start()) return false;
        g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        return true;
    }
    void stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int st = 0;
        waitpid(m_pid, &st, 0);
        g_spawn_close_pid(m_pid);
        m_pid = 0;
        // The bus this test started leaves its files behind.
        unlink("/run/dbus/pid");
        unlink(kSocket);
    }

  private:
    bool start() {
        if (!testing_support::have_program("dbus-daemon")) return false;
        struct stat st {};
        // A pid file without a bus behind it keeps dbus-daemon from starting.
        if (stat("/run/dbus/pid", &st) == 0) unlink("/run/dbus/pid");
        mkdir("/run/dbus", 0755);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--system"),
                        const_cast<char*>("--nofork"), nullptr};
        if (!g_spawn_async(nullptr, argv, nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &m_pid, nullptr))
            return false;
        for (int i = 0; i < 500; ++i) {
            if (answers()) return true;
            g_usleep(10000);
        }
        return false;
    }
    GPid m_pid = 0;
};

}  // namespace sysbus
