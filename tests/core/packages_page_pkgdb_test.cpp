// Runs the RealDb cases of packages_page_gui_test against this machine's dpkg
// database and the real packagekitd, with three fixture packages built here.
// This program holds the package database while they run; it installs the
// fixtures before, purges them afterwards (also after a failure) and checks
// that no other package of the machine went missing.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <set>
#include <sstream>

#include "core/packages/packages_internal.h"
#include "system_bus.h"
#include "test_support.h"

namespace {

using testing_support::run;
using testing_support::TempDir;

constexpr const char* kSingle = "orchardsweeper-pagefix-single";
constexpr const char* kBase = "orchardsweeper-pagefix-base";
constexpr const char* kDependent = "orchardsweeper-pagefix-dependent";
constexpr const char* kProgram = "orchardsweeper-pagefix-program";
constexpr const char* kLibrary = "orchardsweeper-pagefix-library";
constexpr const char* kShared = "orchardsweeper-pagefix-shared";
// Only the fixture packages are ever purged here.
void purge_fixtures() {
    for (int i = 0; i < 20; ++i) {
        auto r = run({"dpkg", "--purge", kProgram, kDependent, kLibrary, kShared, kBase, kSingle});
        if (r.exit_status == 0) return;
        g_usleep(250000);  // packagekitd may still hold the lock for a moment
    }
}

std::set<std::string> installed_packages() {
    std::set<std::string> out;
    std::istringstream in(run({"dpkg-query", "-W", "-f", "${Package}:${Architecture} ${Status}\n"}).out);
    for (std::string line; std::getline(in, line);)
        if (line.find(" install ok installed") != std::string::npos)
            out.insert(line.substr(0, line.find(' ')));
    return out;
}

std::string self_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/'));
}

class PackagesPageRealDatabase : public ::testing::Test {
  protected:
    void SetUp() override {
        m_child = self_dir() + "/packages_page_gui_test";
        if (!testing_support::is_root()) GTEST_SKIP() << "needs root to install fixture packages";
        if (access("/usr/libexec/packagekitd", X_OK) != 0) GTEST_SKIP() << "packagekitd is not installed";
        if (!testing_support::have_program("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
        if (!testing_support::have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        if (access(m_child.c_str(), X_OK) != 0) GTEST_SKIP() << "no " << m_child;
        if (!m_bus.ensure()) GTEST_SKIP() << "no system bus and none could be started";
        purge_fixtures();
        m_ready = true;
    }
    void TearDown() override {
        if (!m_ready) return;
        // packagekitd may hold the dpkg lock after the removal.
        pkg_pk::release_backend_lock(5);
        purge_fixtures();
        m_bus.stop();
    }

    void install_fixtures() {
        TempDir dir;
        auto build = [&](const char* name, const std::string& extra, const char* summary) {
            testing_support::make_dirs(dir / (std::string(name) + "/DEBIAN"));
            testing_support::write_file(
                dir / (std::string(name) + "/DEBIAN/control"),
                std::string("Package: ") + name +
                    "\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <t@example.org>\n" + extra +
                    "Description: " + summary + "\n fixture of a test run\n");
            auto r = run({"dpkg-deb", "--build", dir / name, dir / (std::string(name) + ".deb")});
            ASSERT_EQ(r.exit_status, 0) << r.err;
        };
        build(kSingle, "", "Terminal stand-in of the OrchardSweeper page test");
        build(kBase, "", "base of the OrchardSweeper page test");
        build(kShared, "Installed-Size: 700\n", "library the program and the dependent use");
        build(kDependent, std::string("Depends: ") + kBase + ", " + kShared + "\n",
              "needs the base of the page test");
        build(kLibrary, "Installed-Size: 3000\n", "library only the program uses");
        build(kProgram, std::string("Depends: ") + kLibrary + ", " + kShared + "\n",
              "program of the page test with its libraries");
        std::vector<std::string> args = {"dpkg", "-i"};
        for (const char* name : {kSingle, kBase, kShared, kDependent, kLibrary, kProgram})
            args.push_back(dir / (std::string(name) + ".deb"));
        auto r = sysbus::dpkg(args);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Installed as dependencies are: automatically.
        r = run({"apt-mark", "auto", kLibrary, kShared});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    std::string m_child;
    bool m_ready = false;
    sysbus::Bus m_bus;
};

TEST_F(PackagesPageRealDatabase, PageAndUninstallFlowAgainstTheRealDaemon) {
    std::set<std::string> before = installed_packages();
    ASSERT_NO_FATAL_FAILURE(install_fixtures());

    testing_support::EnvGuard child("ORCHARD_PKGDB_CHILD", "1");
    auto r = run({m_child, "--gtest_filter=RealDb.*"});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 6 tests."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SKIPPED"), std::string::npos) << r.out;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);)
        if (line.rfind("[ FIGURES", 0) == 0 || line.rfind("[ OFFER", 0) == 0)
            std::printf("%s\n", line.c_str());

    std::set<std::string> after = installed_packages();
    // The fixtures removed on purpose are gone; everything of the machine is still there.
    for (const char* gone : {kSingle, kProgram, kLibrary})
        EXPECT_EQ(after.count(std::string(gone) + ":all"), 0u);
    EXPECT_EQ(after.count(std::string(kShared) + ":all"), 1u) << "still needed, never offered";
    // (Fixtures of other test programs, all named orchardsweeper-*, may come and go meanwhile.)
    for (const auto& p : before) {
        if (p.rfind("orchardsweeper-", 0) == 0) continue;
        EXPECT_EQ(after.count(p), 1u) << p << " went missing";
    }
}

}  // namespace
