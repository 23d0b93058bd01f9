// Checking and installing a system update through the real packagekitd: a
// fixture package at 1.0 is installed, 1.1 lies in a local apt repository that
// is a source only while the test runs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "core/environment.h"
#include "core/packages/packages_internal.h"
#include "core/packages/updates.h"
#include "system_bus.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::EnvGuard;
using testing_support::run;
using testing_support::TempDir;

constexpr const char* kPkg = "orchardsweeper-fixture-update";
constexpr const char* kSourceFile = "/etc/apt/sources.list.d/orchardsweeper-test-updates.list";
constexpr const char* kLists = "/var/lib/apt/lists";

// dpkg-query prints for example "install ok installed 1.0", of which "1.0" is returned. A package
// that is unknown, or removed with its configuration left behind, does not match the prefix and
// gives "".
std::string installed_version() {
    auto r = run({"dpkg-query", "-W", "-f", "${Status} ${Version}", kPkg});
    if (r.exit_status != 0 || r.out.rfind("install ok installed ", 0) != 0) return "";
    return r.out.substr(std::string("install ok installed ").size());
}

// Every file below /etc/apt with its content.
std::map<std::string, std::string> apt_config() {
    // Directories are recorded as "<dir>" and unreadable files as "?", so entries that appear or
    // vanish are noticed even where there is no content to compare.
    std::map<std::string, std::string> files;
    for (const auto& e :
         fs::recursive_directory_iterator("/etc/apt", fs::directory_options::skip_permission_denied))
        files[e.path()] = e.is_regular_file() ? testing_support::read_file(e.path()).value_or("?") : "<dir>";
    return files;
}

std::set<std::string> list_files() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(kLists)) names.insert(e.path().filename());
    return names;
}

// Runs argv in `dir`; the index tool writes paths relative to where it runs.
bool run_in(const std::string& dir, std::vector<std::string> args, const std::string& out_file) {
    // The pointers refer to the strings in args, which is why args is a copy of its own and must
    // not change before the spawn has returned. The closing null ends the list for GLib.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    if (!g_spawn_sync(dir.c_str(), argv.data(), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
                      nullptr, &out, nullptr, &status, nullptr))
        return false;
    testing_support::write_file(out_file, out ? out : "");
    g_free(out);
    // True only for a normal exit with status 0. The output file has been written by then even if
    // the tool failed, so callers must go by the return value.
    return g_spawn_check_wait_status(status, nullptr);
}

// Works on the machine's real dpkg and apt state. The suite decides once whether the needed tools
// and a system bus are there; each test then installs 1.0, offers 1.1 and afterwards has to leave
// /etc/apt, the apt lists and the package database as it found them.
class RealUpdates : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Keeps the first reason found. Each later step runs only while there is none, so a bus is
        // started only after the needed programs have been found.
        s_skip = sysbus::packagekit_missing();
        if (s_skip.empty() && !testing_support::have_program("dpkg-scanpackages"))
            s_skip = "dpkg-scanpackages (dpkg-dev) is not installed";
        if (s_skip.empty() && !testing_support::have_program("apt-get")) s_skip = "apt-get is not installed";
        if (s_skip.empty() && !s_bus.ensure()) s_skip = "no system bus and none could be started";
    }
    static void TearDownTestSuite() {
        if (!s_skip.empty()) return;
        pkg_pk::release_backend_lock(5);
        s_bus.stop();
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        std::remove(kSourceFile);  // left by a run that crashed
        // Taken after a leftover source file is gone, so TearDown compares with a state that does
        // not contain it.
        m_config = apt_config();
        m_lists = list_files();
        // Set before the package database is touched, so a SetUp that fails halfway is still
        // cleaned up, while a skipped test leaves the system alone.
        m_active = true;
        // The same crashed run may have left the package installed, possibly at 1.1, and then no
        // update would be offered.
        sysbus::dpkg({"dpkg", "--purge", kPkg});
        // No fixed answer here: the probe has to find the real daemon.
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();

        std::string old_deb = work / "old.deb";
        ASSERT_TRUE(sysbus::build_deb(work / "v1.0", kPkg, "1.0", "", old_deb));
        auto r = sysbus::dpkg({"dpkg", "-i", old_deb});
        ASSERT_EQ(r.exit_status, 0) << r.err;
        testing_support::make_dirs(repo);
        // apt reads the repository as its unprivileged download user.
        chmod(work.path().c_str(), 0755);
        chmod(repo.c_str(), 0755);
        // Only 1.1 goes into the repository. The 1.0 file stays outside it in the work directory,
        // so the index has a single version to offer.
        ASSERT_TRUE(sysbus::build_deb(work / "v1.1", kPkg, "1.1", "", repo + "/" + kPkg + "_1.1_all.deb"));
        ASSERT_TRUE(run_in(repo, {"dpkg-scanpackages", "--multiversion", "."}, repo + "/Packages"));
        chmod((repo + "/Packages").c_str(), 0644);
        chmod((repo + "/" + kPkg + "_1.1_all.deb").c_str(), 0644);
        // "./" names a flat repository, with the index next to the packages. trusted=yes is needed
        // because nothing signs this index and apt would otherwise reject it.
        testing_support::write_file(kSourceFile, "deb [trusted=yes] file:" + repo + " ./\n");
        // Only this source is read again; the lists of the others stay as they are.
        r = run({"apt-get", "update", "-qq", std::string("-o=Dir::Etc::sourcelist=") + kSourceFile,
                 "-o=Dir::Etc::sourceparts=-", "-o=APT::Get::List-Cleanup=0"});
        ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    }

    void TearDown() override {
        if (!m_active) return;
        // The source goes first and its downloaded lists after it. The comparisons come last, when
        // the clean-up is complete.
        std::remove(kSourceFile);
        // Removes only names that were not there before the test, so the lists of the machine's
        // own sources are kept.
        for (const auto& name : list_files())
            if (!m_lists.count(name)) fs::remove_all(fs::path(kLists) / name);
        auto r = sysbus::dpkg({"dpkg", "--purge", kPkg});
        EXPECT_EQ(installed_version(), "") << "fixture package left installed: " << r.err;
        // Compared inside EXPECT_TRUE, so a failure prints only the message and not the contents
        // of /etc/apt.
        EXPECT_TRUE(apt_config() == m_config) << "/etc/apt is not as it was";
        EXPECT_EQ(list_files(), m_lists);
        env_testing::reset_cache();
    }

    static inline std::string s_skip;
    static inline sysbus::Bus s_bus;
    TempDir work;
    std::string repo = work / "repo";
    // flatpak and pkexec must not reach the real user or the real administrator.
    testing_support::FakeHome home;
    EnvGuard flatpak_system{"FLATPAK_SYSTEM_DIR", work / "flatpak"};
    TempDir bin;
    std::map<std::string, std::string> m_config;
    std::set<std::string> m_lists;
    bool m_active = false;
};

TEST_F(RealUpdates, ChecksAndInstallsThroughPackageKit) {
    // Anything that tried the second way would meet this pkexec and fail.
    testing_support::write_file(bin / "pkexec", "#!/bin/sh\necho \"$@\" >> " + bin / "log" + "\nexit 127\n");
    chmod((bin / "pkexec").c_str(), 0755);
    EnvGuard path("PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin");
    env_testing::reset_cache();
    ASSERT_EQ(installed_version(), "1.0");
    // Without the daemon the check could only take another route, and the rest of the test would
    // say nothing about PackageKit.
    ASSERT_TRUE(env::packagekit_reachable());

    updates::Result r = updates::check(nullptr);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.any_source_answered);
    // The machine may have updates of its own. Only the fixture package is passed to the install,
    // so nothing else on the system is upgraded.
    std::vector<updates::Update> ours;
    for (const auto& u : r.items)
        if (u.name == kPkg) ours.push_back(u);
    ASSERT_EQ(ours.size(), 1u) << r.items.size() << " updates, none of them ours";
    EXPECT_EQ(ours[0].version_new, "1.1");
    // rfind with position 0 tests for a prefix. The last field of the id names the origin and is
    // left open.
    EXPECT_EQ(ours[0].id.rfind(std::string(kPkg) + ";1.1;all;", 0), 0u) << ours[0].id;
    EXPECT_EQ(ours[0].source, PkgSource::System);
    EXPECT_EQ(ours[0].summary, "test fixture of OrchardSweeper");

    std::string error;
    EXPECT_TRUE(updates::install(ours, error, nullptr)) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(installed_version(), "1.1");
    EXPECT_FALSE(testing_support::exists(bin / "log")) << "pkexec was asked";

    updates::Result after = updates::check(nullptr);
    for (const auto& u : after.items) EXPECT_NE(u.name, kPkg) << "still offered after the install";
}

}  // namespace
