// The PackageKit client and the facade against the real packagekitd on the
// system bus, with two small fixture packages installed by dpkg for the test.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "environment.h"
#include "packages_internal.h"
#include "paths.h"
#include "test_support.h"

namespace {

using testing_support::run;
using testing_support::TempDir;

// Checks listing, resolving, simulated and real removal with two packages, of which the dependent
// one needs the base one: removing the base takes both, removing the dependent leaves the base.
// SetUpTestSuite decides once whether the suite can run, starts a system bus if none answers and
// clears old fixtures. SetUp then installs the packages whenever one is missing, since a test may
// have removed it. TearDownTestSuite purges them and stops the bus only if the suite started it.
constexpr const char* kBase = "orchardsweeper-fixture-base";
constexpr const char* kDependent = "orchardsweeper-fixture-dependent";
constexpr const char* kSocket = "/run/dbus/system_bus_socket";

// Connects as a bus client instead of looking for the socket file, because that file can outlast
// its daemon. The connection is private to this call, so closing it disturbs no other user of the
// bus.
bool system_bus_answers() {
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

bool installed(const char* name) {
    auto r = run({"dpkg-query", "-W", "-f", "${Status}", name});
    // dpkg-query also succeeds for a removed package whose configuration files remain, so the
    // status text has to start with "install ok installed".
    return r.exit_status == 0 && r.out.rfind("install ok installed", 0) == 0;
}

// dpkg refuses while packagekitd still holds the package manager's lock after
// a transaction (or another apt run); the run is repeated for up to two minutes.
testing_support::RunResult dpkg(const std::vector<std::string>& args) {
    testing_support::RunResult r;
    for (int i = 0; i < 240; ++i) {
        r = run(args);
        // Only a failure that mentions a lock is worth repeating; 240 rounds with half a second
        // between them make the two minutes.
        if (r.exit_status == 0 || r.err.find("lock") == std::string::npos) break;
        g_usleep(500000);
    }
    return r;
}

// Only the two fixture packages are ever removed here.
void purge_fixtures() {
    // Both names go into one command so that dpkg can take the dependent package away with its
    // base. Packages that are not installed only cause a warning, so this also works on a clean
    // system.
    auto r = dpkg({"dpkg", "--purge", kDependent, kBase});
    if (r.exit_status != 0) ADD_FAILURE() << "fixture packages left installed: " << r.err;
}

class RealPackageKit : public ::testing::Test {
  protected:
    // The first reason that applies is kept in s_skip, and a bus is started only after the other
    // conditions hold and none answers.
    static void SetUpTestSuite() {
        if (!testing_support::is_root()) {
            s_skip = "needs root to install fixture packages";
        } else if (access("/usr/libexec/packagekitd", X_OK) != 0) {
            s_skip = "packagekitd is not installed";
        } else if (!testing_support::have_program("dpkg-deb") || !testing_support::have_program("dpkg")) {
            s_skip = "dpkg-deb is not installed";
        } else if (!system_bus_answers() && !start_system_bus()) {
            s_skip = "no system bus and none could be started";
        }
        if (!s_skip.empty()) return;
        // A set address could lead GIO clients to a different bus from the one probed at kSocket.
        g_unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        purge_fixtures();
    }
    static void TearDownTestSuite() {
        if (!s_skip.empty()) return;
        // Comes before the purge, because dpkg cannot work while the package manager's lock is
        // held.
        pkg_pk::release_backend_lock(5);
        purge_fixtures();
        if (s_bus_pid > 0) {
            kill(s_bus_pid, SIGTERM);
            int st = 0;
            // Possible because the bus was spawned with G_SPAWN_DO_NOT_REAP_CHILD. The wait also
            // makes sure the daemon has ended before its files are unlinked.
            waitpid(s_bus_pid, &st, 0);
            g_spawn_close_pid(s_bus_pid);
            s_bus_pid = 0;
            // The bus this test started leaves its files behind.
            unlink("/run/dbus/pid");
            unlink(kSocket);
        }
    }
    static bool start_system_bus() {
        if (!testing_support::have_program("dbus-daemon")) return false;
        struct stat st {};
        // A pid file without a bus behind it keeps dbus-daemon from starting.
        if (stat("/run/dbus/pid", &st) == 0) unlink("/run/dbus/pid");
        mkdir("/run/dbus", 0755);
        // With --nofork the daemon stays the spawned process, so s_bus_pid is the one to signal
        // and wait for.
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--system"),
                        const_cast<char*>("--nofork"), nullptr};
        if (!g_spawn_async(nullptr, argv, nullptr,
                           static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                    G_SPAWN_STDERR_TO_DEV_NULL),
                           nullptr, nullptr, &s_bus_pid, nullptr))
            return false;
        // The socket appears some time after the spawn: 500 tries with 10 ms between them allow
        // about five seconds.
        for (int i = 0; i < 500; ++i) {
            if (system_bus_answers()) return true;
            g_usleep(10000);
        }
        return false;
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        env_testing::reset_cache();
        if (!installed(kBase) || !installed(kDependent)) install_fixtures();
    }
    void TearDown() override { env_testing::reset_cache(); }

    void install_fixtures() {
        TempDir dir;
        // Each line passed in extra must end with a newline, as it is placed directly before the
        // Description field.
        auto control = [&](const char* name, const char* extra) {
            testing_support::make_dirs(dir / (std::string(name) + "/DEBIAN"));
            testing_support::write_file(
                dir / (std::string(name) + "/DEBIAN/control"),
                std::string("Package: ") + name +
                    "\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n" + extra +
                    "Description: test fixture of OrchardSweeper\n");
            auto r = run({"dpkg-deb", "--build", dir / name, dir / (std::string(name) + ".deb")});
            ASSERT_EQ(r.exit_status, 0) << r.err;
        };
        control(kBase, "");
        control(kDependent, (std::string("Depends: ") + kBase + "\n").c_str());
        auto r = run(
            {"dpkg", "-i", dir / (std::string(kBase) + ".deb"), dir / (std::string(kDependent) + ".deb")});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    // The id is the bare name, not a full PackageKit id such as "name;1.0;all;...", so the calls
    // under test have to find the installed package by themselves.
    static PackageInfo named(const char* name) {
        PackageInfo p{};
        p.id = p.name = name;
        return p;
    }
    static bool has(const std::vector<PackageInfo>& v, const char* name) {
        return std::any_of(v.begin(), v.end(), [&](const PackageInfo& p) { return p.name == name; });
    }

    static inline std::string s_skip;
    static inline GPid s_bus_pid = 0;
};

TEST_F(RealPackageKit, ListsInstalledPackages) {
    auto list = pkg_pk::list(nullptr);
    ASSERT_FALSE(list.empty());
    auto it = std::find_if(list.begin(), list.end(), [](const PackageInfo& p) { return p.name == kBase; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->version, "1.0");
    // The last part of the id, after the architecture, is left open; only name, version and
    // architecture are compared.
    EXPECT_EQ(it->id.rfind(std::string(kBase) + ";1.0;all;", 0), 0u) << it->id;
    EXPECT_EQ(it->source, PkgSource::System);
    EXPECT_EQ(it->size, -1);
    EXPECT_TRUE(has(list, kDependent));
    EXPECT_TRUE(has(list, "dpkg"));
}

TEST_F(RealPackageKit, ResolveAndSimulate) {
    EXPECT_EQ(pkg_pk_testing::resolve_id(kBase).rfind(std::string(kBase) + ";1.0;all;", 0), 0u);
    EXPECT_EQ(pkg_pk_testing::resolve_id("orchardsweeper-fixture-absent"), "");
    // Starts non-empty to show that a successful call clears it.
    std::string error = "stale";
    auto impact = pkg_pk::simulate_remove({named(kBase)}, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(has(impact, kDependent));
    // The impact lists what else would go, not the package that was asked for.
    EXPECT_FALSE(has(impact, kBase));
    EXPECT_TRUE(installed(kBase) && installed(kDependent)) << "a simulation removed something";

    ASSERT_TRUE(env::packagekit_reachable());
    auto facade = packages::removal_impact({named(kBase)}, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(has(facade, kDependent));
    EXPECT_EQ(facade.size(), impact.size());
}

TEST_F(RealPackageKit, RemovesThroughPackageKit) {
    // Anything that tried the second way would meet this pkexec and fail.
    TempDir bin;
    testing_support::write_file(bin / "pkexec", "#!/bin/sh\necho \"$@\" >> " + bin / "log" + "\nexit 127\n");
    // Without the execute bit the search along PATH would pass over this file and could reach a
    // real pkexec.
    chmod((bin / "pkexec").c_str(), 0755);
    testing_support::EnvGuard path("PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin");
    env_testing::reset_cache();
    std::string error;
    EXPECT_TRUE(packages::remove(named(kDependent), error)) << error;
    EXPECT_FALSE(installed(kDependent));
    EXPECT_TRUE(installed(kBase));
    EXPECT_FALSE(testing_support::exists(bin / "log"));
    // The package is gone by now, so a second removal finds nothing to resolve and reports that by
    // its message key.
    EXPECT_FALSE(pkg_pk::remove(named(kDependent), error));
    EXPECT_EQ(error, "error.package_not_found");
}

}  // namespace
