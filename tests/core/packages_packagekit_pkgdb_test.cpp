// The PackageKit client and the facade against the real packagekitd on the
// system bus, with two small fixture packages installed by dpkg for the test.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "core/environment.h"
#include "core/packages/packages_internal.h"
#include "core/paths.h"
#include "system_bus.h"
#include "test_support.h"

namespace {

using testing_support::run;
using testing_support::TempDir;

// The dependent package needs the base one, so removing the base has to take the dependent along.
// Both names are handed to dpkg --purge, so they must never be changed to the name of a real
// package.
constexpr const char* kBase = "orchardsweeper-fixture-base";
constexpr const char* kDependent = "orchardsweeper-fixture-dependent";

// The exit status alone is not enough: dpkg-query also succeeds for a package that was removed but
// left its configuration behind, whose status reads "deinstall ok config-files". The comparison is
// with the start of the output.
bool installed(const char* name) {
    auto r = run({"dpkg-query", "-W", "-f", "${Status}", name});
    return r.exit_status == 0 && r.out.rfind("install ok installed", 0) == 0;
}

// Only the two fixture packages are ever removed here.
void purge_fixtures() {
    auto r = sysbus::dpkg({"dpkg", "--purge", kDependent, kBase});
    // A failure is recorded without stopping, as this also runs from the suite's teardown, where
    // the remaining steps still have to happen.
    if (r.exit_status != 0) ADD_FAILURE() << "fixture packages left installed: " << r.err;
}

// The bus and the reason for skipping belong to the whole suite, while the fixture packages are
// checked before each test and installed again if one is missing. Tests may therefore remove them,
// but have to ask dpkg about the state they rely on.
class RealPackageKit : public ::testing::Test {
  protected:
    // The first obstacle found becomes the skip reason, and no bus is started when PackageKit is
    // missing. The purge clears away what an interrupted earlier run may have left, so the tests
    // begin with freshly built packages.
    static void SetUpTestSuite() {
        s_skip = sysbus::packagekit_missing();
        if (s_skip.empty() && !s_bus.ensure()) s_skip = "no system bus and none could be started";
        if (!s_skip.empty()) return;
        purge_fixtures();
    }
    // The daemon is asked to let go of the package database first, because dpkg cannot work while
    // another process holds its lock. The bus stops last, since that request travels over it.
    static void TearDownTestSuite() {
        if (!s_skip.empty()) return;
        pkg_pk::release_backend_lock(5);
        purge_fixtures();
        s_bus.stop();
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        env_testing::reset_cache();
        if (!installed(kBase) || !installed(kDependent)) install_fixtures();
    }
    void TearDown() override { env_testing::reset_cache(); }

    // A failed assertion here returns from this function alone. That suffices because SetUp does
    // nothing after the call, and GoogleTest does not run the test body after a fatal failure in
    // SetUp.
    void install_fixtures() {
        TempDir dir;
        std::string base = dir / "base.deb", dependent = dir / "dependent.deb";
        ASSERT_TRUE(sysbus::build_deb(dir / "b", kBase, "1.0", "", base));
        ASSERT_TRUE(sysbus::build_deb(dir / "d", kDependent, "1.0", std::string("Depends: ") + kBase + "\n",
                                      dependent));
        // Both files go to one dpkg call, so the dependency of the second is met by the first.
        auto r = run({"dpkg", "-i", base, dependent});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    // The id is the bare name and not a full PackageKit id of four parts, so the client has to
    // resolve it before it can act.
    static PackageInfo named(const char* name) {
        PackageInfo p{};
        p.id = p.name = name;
        return p;
    }
    static bool has(const std::vector<PackageInfo>& v, const char* name) {
        return std::any_of(v.begin(), v.end(), [&](const PackageInfo& p) { return p.name == name; });
    }

    static inline std::string s_skip;
    static inline sysbus::Bus s_bus;
};

TEST_F(RealPackageKit, ListsInstalledPackages) {
    auto list = pkg_pk::list(nullptr);
    ASSERT_FALSE(list.empty());
    auto it = std::find_if(list.begin(), list.end(), [](const PackageInfo& p) { return p.name == kBase; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->version, "1.0");
    // The id has the form name;version;architecture;data. The last part depends on the system, so
    // the comparison ends at the third semicolon.
    EXPECT_EQ(it->id.rfind(std::string(kBase) + ";1.0;all;", 0), 0u) << it->id;
    EXPECT_EQ(it->source, PkgSource::System);
    EXPECT_EQ(it->size, -1);
    EXPECT_TRUE(has(list, kDependent));
    EXPECT_TRUE(has(list, "dpkg"));
}

TEST_F(RealPackageKit, ResolveAndSimulate) {
    EXPECT_EQ(pkg_pk_testing::resolve_id(kBase).rfind(std::string(kBase) + ";1.0;all;", 0), 0u);
    EXPECT_EQ(pkg_pk_testing::resolve_id("orchardsweeper-fixture-absent"), "");
    std::string error = "stale";
    auto impact = pkg_pk::simulate_remove({named(kBase)}, error);
    EXPECT_EQ(error, "");
    EXPECT_TRUE(has(impact, kDependent));
    // The package chosen for removal is not its own collateral; the impact lists what would go in
    // addition.
    EXPECT_FALSE(has(impact, kBase));
    EXPECT_TRUE(installed(kBase) && installed(kDependent)) << "a simulation removed something";

    // The facade has more than one way to work, so the test first makes sure that PackageKit can
    // be reached. Without this, the equal result below could come from elsewhere.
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
    chmod((bin / "pkexec").c_str(), 0755);
    testing_support::EnvGuard path("PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin");
    // PATH has changed since SetUp emptied the cache, so it is emptied again to make the pkexec
    // above the one that would be found.
    env_testing::reset_cache();
    std::string error;
    EXPECT_TRUE(packages::remove(named(kDependent), error)) << error;
    EXPECT_FALSE(installed(kDependent));
    EXPECT_TRUE(installed(kBase));
    EXPECT_FALSE(testing_support::exists(bin / "log"));
    // The package is gone by now, so a second removal must end as not found and not as a general
    // failure.
    EXPECT_FALSE(pkg_pk::remove(named(kDependent), error));
    EXPECT_EQ(error, "error.package_not_found");
}

// While this program uses the package database, test programs of other runs wait.
TEST_F(RealPackageKit, OtherTestProgramsWaitMeanwhile) {
    // A flock belongs to the open file description. The child opens the file anew and so competes
    // with the lock of its parent; through an inherited descriptor it would share that lock and
    // always succeed. It answers 0 if the lock is refused with EWOULDBLOCK, and 1 if it gets the
    // lock or cannot open the file.
    pid_t pid = fork();
    if (pid == 0) {
        int f = open(sysbus::kMachineLock, O_RDWR | O_CLOEXEC);
        // The child leaves through _exit, so that it neither goes on with the remaining tests nor
        // writes the parent's buffered output a second time.
        _exit(f >= 0 && flock(f, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another test program got the lock";
}

// A program with automatic libraries: one only it needs (with one of its own), one another
// program needs too, and one that nothing needed even before.
constexpr const char* kProgram = "orchardsweeper-fixture-program";
constexpr const char* kLibrary = "orchardsweeper-fixture-library";
constexpr const char* kLibraryBase = "orchardsweeper-fixture-library-base";
constexpr const char* kShared = "orchardsweeper-fixture-shared";
constexpr const char* kOther = "orchardsweeper-fixture-other";
constexpr const char* kStale = "orchardsweeper-fixture-stale";

// Each test gets all six packages freshly installed and marked, because the results depend on the
// marks as much as on the dependencies. The bus is shared by the suite, and the packages are
// purged after every test.
class RealPackageKitUnneeded : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_skip = sysbus::packagekit_missing();
        if (s_skip.empty() && !testing_support::have_program("apt-mark"))
            s_skip = "apt-mark is not installed";
        if (s_skip.empty() && !s_bus.ensure()) s_skip = "no system bus and none could be started";
    }
    static void TearDownTestSuite() {
        if (!s_skip.empty()) return;
        pkg_pk::release_backend_lock(5);
        s_bus.stop();
    }
    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        env_testing::reset_cache();
        purge();
        TempDir dir;
        struct Fixture {
            const char* name;
            std::string depends;
        } fixtures[] = {{kLibraryBase, ""},
                        {kLibrary, std::string("Depends: ") + kLibraryBase + "\n"},
                        {kShared, ""},
                        {kStale, ""},
                        {kOther, std::string("Depends: ") + kShared + "\n"},
                        {kProgram, std::string("Depends: ") + kLibrary + ", " + kShared + "\n"}};
        std::vector<std::string> install = {"dpkg", "-i"};
        for (const auto& f : fixtures) {
            std::string deb = dir / (std::string(f.name) + ".deb");
            ASSERT_TRUE(sysbus::build_deb(dir / f.name, f.name, "1.0", f.depends, deb));
            // All packages are collected for a single dpkg call, so none of them is configured
            // without its dependencies being at hand.
            install.push_back(deb);
        }
        auto r = sysbus::dpkg(install);
        ASSERT_EQ(r.exit_status, 0) << r.err;
        // Packages installed directly by dpkg count as wanted by the user, and apt never calls
        // those unneeded. Only these four are marked automatic; the two programs keep their
        // libraries in use.
        r = run({"apt-mark", "auto", kLibrary, kLibraryBase, kShared, kStale});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    void TearDown() override {
        // GoogleTest calls TearDown even if SetUp skipped the test. Without this line a machine
        // without the needed tools would still be sent through the purge.
        if (IsSkipped()) return;
        pkg_pk::release_backend_lock(5);
        purge();
        env_testing::reset_cache();
    }
    // Only the fixture packages are ever removed here.
    static void purge() {
        auto r = sysbus::dpkg({"dpkg", "--purge", kProgram, kOther, kLibrary, kLibraryBase, kShared, kStale});
        if (r.exit_status != 0) ADD_FAILURE() << "fixture packages left installed: " << r.err;
    }
    static PackageInfo named(const char* name) {
        PackageInfo p{};
        p.id = p.name = name;
        return p;
    }
    // A set makes the comparison independent of the order in which PackageKit reports the
    // packages.
    static std::set<std::string> names(const std::vector<PackageInfo>& pkgs) {
        std::set<std::string> out;
        for (const auto& p : pkgs) out.insert(p.name);
        return out;
    }

    static inline std::string s_skip;
    static inline sysbus::Bus s_bus;
};

TEST_F(RealPackageKitUnneeded, WhatARemovalLeavesUnneededIsExactlyThat) {
    ASSERT_TRUE(env::packagekit_reachable());
    struct Case {
        const char* chosen;
        std::set<std::string> along, unneeded;
    } cases[] = {
        // Its own libraries; not the one the other program uses, not the one unneeded already.
        {kProgram, {}, {kLibrary, kLibraryBase}},
        // The program goes along with its library: no news, and not offered again.
        {kLibrary, {kProgram}, {kLibraryBase}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        std::string error = "stale";
        auto along = packages::removal_impact({named(c.chosen)}, error);
        EXPECT_EQ(error, "");
        EXPECT_EQ(names(along), c.along);
        // This needs the collateral from the call above, as the packages that go along shape what
        // is left over. It also notes what is unneeded already; that is how the stale package
        // stays out of the result of unneeded_after.
        auto before = packages::unneeded_before({named(c.chosen)}, along, nullptr);
        EXPECT_TRUE(before.known) << before.error;
        auto after = packages::unneeded_after(before, nullptr);
        EXPECT_TRUE(after.known);
        EXPECT_EQ(names(after.pkgs), c.unneeded);
        for (const char* name : {kProgram, kLibrary, kLibraryBase, kShared, kStale, kOther})
            EXPECT_TRUE(installed(name)) << name << ": a simulation removed something";
    }
}

// One name in two architectures, the foreign one added for the test and taken away again.
constexpr const char* kMulti = "orchardsweeper-fixture-multi";

class RealPackageKitMultiArch : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_skip = sysbus::packagekit_missing();
        if (s_skip.empty() && !s_bus.ensure()) s_skip = "no system bus and none could be started";
        if (!s_skip.empty()) return;
        s_native = trimmed(run({"dpkg", "--print-architecture"}).out);
        if (s_native != "amd64") {
            s_skip = "needs an amd64 machine for the i386 fixture";
            return;
        }
        // True if i386 was not yet a foreign architecture. The teardown takes it away only in that
        // case, so a machine that uses i386 itself keeps it.
        s_added_i386 =
            trimmed(run({"dpkg", "--print-foreign-architectures"}).out).find("i386") == std::string::npos;
        if (s_added_i386) {
            auto r = run({"dpkg", "--add-architecture", "i386"});
            if (r.exit_status != 0) s_skip = "dpkg --add-architecture i386: " + r.err;
        }
    }
    static void TearDownTestSuite() {
        // The architecture is noted only once the bus is up, so an empty value means that there is
        // nothing to undo.
        if (s_native.empty()) return;
        pkg_pk::release_backend_lock(5);
        // The packages have to go before the architecture, since dpkg refuses to drop one that
        // still has packages installed. The lock is released ahead of both.
        purge();
        if (s_added_i386) {
            auto r = sysbus::dpkg({"dpkg", "--remove-architecture", "i386"});
            if (r.exit_status != 0) ADD_FAILURE() << "i386 left as a foreign architecture: " << r.err;
        }
        s_bus.stop();
    }
    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        env_testing::reset_cache();
        TempDir dir;
        std::string amd64 = dir / "amd64.deb", i386 = dir / "i386.deb";
        // "Multi-Arch: same" is what lets dpkg install one name for two architectures side by
        // side; both packages need it, with the same version.
        ASSERT_TRUE(sysbus::build_deb(dir / "a", kMulti, "1.0", "Multi-Arch: same\n", amd64, "amd64"));
        ASSERT_TRUE(sysbus::build_deb(dir / "i", kMulti, "1.0", "Multi-Arch: same\n", i386, "i386"));
        auto r = sysbus::dpkg({"dpkg", "-i", amd64, i386});
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }
    void TearDown() override { env_testing::reset_cache(); }

    // Each name carries its architecture, because the bare name would not say which of the two is
    // meant.
    static void purge() {
        auto r =
            sysbus::dpkg({"dpkg", "--purge", std::string(kMulti) + ":amd64", std::string(kMulti) + ":i386"});
        if (r.exit_status != 0) ADD_FAILURE() << "fixture packages left installed: " << r.err;
    }
    static bool installed_as(const std::string& arch) {
        auto r = run({"dpkg-query", "-W", "-f", "${Status}", std::string(kMulti) + ":" + arch});
        return r.exit_status == 0 && r.out.rfind("install ok installed", 0) == 0;
    }
    static std::string trimmed(std::string s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        return s;
    }

    static inline std::string s_skip, s_native;
    static inline bool s_added_i386 = false;
    static inline sysbus::Bus s_bus;
};

TEST_F(RealPackageKitMultiArch, RemovingTheI386RowLeavesTheAmd64One) {
    TempDir bin;
    testing_support::write_file(bin / "pkexec", "#!/bin/sh\necho \"$@\" >> " + bin / "log" + "\nexit 127\n");
    chmod((bin / "pkexec").c_str(), 0755);
    testing_support::EnvGuard path("PATH", bin.path() + ":/usr/sbin:/usr/bin:/sbin:/bin");
    env_testing::reset_cache();

    auto list = packages::list_system(nullptr);
    packages::mark_shared_names(list);
    std::vector<PackageInfo> rows;
    for (const auto& p : list)
        if (p.name == kMulti) rows.push_back(p);
    ASSERT_EQ(rows.size(), 2u);
    // If the first row is not i386 the second is taken unseen; the assertion that follows catches
    // the case where neither is.
    const PackageInfo& i386 = rows[0].arch == "i386" ? rows[0] : rows[1];
    ASSERT_EQ(i386.arch, "i386");
    for (const auto& p : rows) {
        EXPECT_TRUE(p.shares_name);
        EXPECT_EQ(packages::distinction(p), p.arch);
    }

    std::string error = "stale";
    auto impact = packages::removal_impact({i386}, error);
    EXPECT_EQ(error, "");
    for (const auto& p : impact)
        EXPECT_NE(p.name, kMulti) << p.id << ": the other architecture as collateral";
    EXPECT_TRUE(installed_as("i386") && installed_as("amd64")) << "a simulation removed something";

    EXPECT_TRUE(packages::remove(i386, error)) << error;
    // Both checks are needed: the chosen architecture is gone, and its twin of the same name and
    // version is still there.
    EXPECT_FALSE(installed_as("i386"));
    EXPECT_TRUE(installed_as("amd64"));
    EXPECT_FALSE(testing_support::exists(bin / "log")) << "the second way ran";
}

}  // namespace
