// Update checks and installs with stand-in tools on PATH; PackageKit is either
// answered by the test hook or pointed at a bus that does not exist.
#include "core/packages/updates.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "core/environment.h"
#include "core/paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

class Updates : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::make_dirs(bin.path());
        paths_testing::set_system_root(root.path());
        // Flags and probe results are cached across tests, so they are dropped whenever the root
        // or the hook changes, here and in TearDown.
        paths_testing::reset_cached_flags();
        env_testing::set_packagekit_answer(false);
        env_testing::reset_cache();
    }
    void TearDown() override {
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
    }
    // A stand-in program that logs its arguments (one call per line) and runs `body`.
    void tool(const std::string& name, const std::string& body) {
        // The log line is written before the body runs, so a call is recorded even if the tool
        // then fails or hangs. The tools share one log, which shows their order too.
        write_file(bin / name,
                   "#!/bin/sh\necho \"" + name + " $*\" >> '" + (bin / "calls") + "'\n" + body + "\n");
        chmod((bin / name).c_str(), 0755);
    }
    std::string calls() { return read_file(bin / "calls").value_or(""); }
    TempDir bin, root;
    EnvGuard path{"PATH", bin.path()};
    // Where a test lets PackageKit count as present, calls to it find no bus at this address and
    // fail.
    EnvGuard bus{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/orchard-test-bus"};
    EnvGuard snap{"SNAP", std::nullopt};
};

TEST_F(Updates, NoSourceAtAllIsUnknownNotUpToDate) {
    updates::Result r = updates::check(nullptr);
    EXPECT_TRUE(r.items.empty());
    // An empty list alone would look like an up-to-date system. This flag tells the two apart: it
    // is false when no source could be asked.
    EXPECT_FALSE(r.any_source_answered);
}

TEST_F(Updates, SnapAndFlatpakWithNothingToDoMeanUpToDate) {
    // One line of plain text where a table would have a header; it must not become an update.
    tool("snap", "echo 'All snaps up to date.'");
    tool("flatpak", "exit 0");
    updates::Result r = updates::check(nullptr);
    EXPECT_TRUE(r.items.empty());
    EXPECT_TRUE(r.any_source_answered);
    EXPECT_EQ(r.error, "");
}

TEST_F(Updates, ArchWithoutPackageKitReadsCheckupdates) {
    // If it were run, this pacman would only fail. The last line of the test checks that it is
    // left alone when checkupdates gives a list.
    tool("pacman", "exit 1");
    tool("checkupdates",
         "printf 'linux 6.6.1-1 -> 6.6.2-1\\nbroken line\\nvim 9.0 => 9.1\\nfirefox 120.0-1 -> 121.0-1\\n'");
    updates::Result r = updates::check(nullptr);
    // Two of the four lines count. "broken line" has too few fields and "vim 9.0 => 9.1" has the
    // wrong arrow; both are passed over without spoiling the lines after them.
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[0].id, "linux");
    EXPECT_EQ(r.items[0].version_new, "6.6.2-1");
    EXPECT_EQ(r.items[1].name, "firefox");
    for (const auto& u : r.items) {
        EXPECT_EQ(u.severity, updates::Severity::Normal);
        EXPECT_EQ(u.source, PkgSource::System);
    }
    EXPECT_TRUE(r.any_source_answered);
    EXPECT_EQ(calls().find("pacman"), std::string::npos);
}

TEST_F(Updates, EmptyCheckupdatesFallsBackToPacman) {
    // Prints nothing and exits with 2, so there is no list to use and pacman -Qu is asked next.
    // That one exits with 1 but its line is still taken.
    tool("checkupdates", "exit 2");
    tool("pacman", "echo 'glibc 2.38-1 -> 2.38-2'; exit 1");
    updates::Result r = updates::check(nullptr);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].id, "glibc");
    EXPECT_NE(calls().find("pacman -Qu"), std::string::npos);
}

TEST_F(Updates, SnapAndFlatpakListsAreParsed) {
    tool("snap",
         "printf 'Name     Version  Rev   Size   Publisher  Notes\\n\\nfirefox  121.0    3600  250MB  "
         "mozilla    -\\n"
         "short line\\nvlc 3.0.20 3777 320MB videolan -\\n'");
    tool("flatpak",
         "printf 'org.gnome.Maps/x86_64/stable\\t45.1\\norg.freedesktop.Platform/x86_64/23.08\\n'");
    updates::Result r = updates::check(nullptr);
    // Two from each tool. From snap the header, the blank line and "short line" are dropped, and
    // runs of spaces count as one separator. flatpak separates its columns with a tab, and its
    // second row has none.
    ASSERT_EQ(r.items.size(), 4u);
    EXPECT_EQ(r.items[0].name, "firefox");
    EXPECT_EQ(r.items[0].version_new, "121.0");
    EXPECT_EQ(r.items[0].source, PkgSource::Snap);
    EXPECT_EQ(r.items[1].name, "vlc");
    EXPECT_EQ(r.items[2].id, "org.gnome.Maps/x86_64/stable");
    EXPECT_EQ(r.items[2].name, "org.gnome.Maps");
    EXPECT_EQ(r.items[2].version_new, "45.1");
    // A ref without a version column is still an update; only its new version stays empty.
    EXPECT_EQ(r.items[3].version_new, "");
    EXPECT_EQ(r.items[3].source, PkgSource::Flatpak);
    EXPECT_NE(calls().find("flatpak remote-ls --updates --columns=ref,version"), std::string::npos);
}

TEST_F(Updates, ACancelledCheckStopsAsking) {
    tool("snap", "echo header; echo 'a 1 2 3'");
    // Set before the check begins, so the snap tool, which would have offered one row, is never
    // run.
    std::atomic<bool> cancel{true};
    updates::Result r = updates::check(&cancel);
    EXPECT_TRUE(r.items.empty());
    EXPECT_EQ(calls(), "");
}

TEST_F(Updates, SeverityFromPackageKitInfo) {
    EXPECT_EQ(updates::severity_of(8), updates::Severity::Security);
    EXPECT_EQ(updates::severity_of(7), updates::Severity::Important);
    EXPECT_EQ(updates::severity_of(4), updates::Severity::Normal);
}

TEST_F(Updates, UpdateToolFollowsThePackageDatabase) {
    // The root is still empty, so there is no native tool to name.
    EXPECT_TRUE(updates::update_tool_argv().empty());
    write_file(root / "usr/bin/dnf", "");
    EXPECT_EQ(updates::update_tool_argv(), (std::vector<std::string>{"dnf", "upgrade", "-y"}));
    write_file(root / "var/lib/dpkg/status", "");
    // usr/bin/dnf is still there, so this also shows that a dpkg database wins over dnf. The
    // package names are not part of the result; the install appends them.
    EXPECT_EQ(updates::update_tool_argv(),
              (std::vector<std::string>{
                  "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-o", "Dpkg::Options::=--force-confdef",
                  "-o", "Dpkg::Options::=--force-confold", "install", "-y", "--only-upgrade"}));
}

updates::Update system_update(const std::string& name) {
    return {name + ";1.1;amd64;local", name, "", "1.1", "", -1, updates::Severity::Normal, PkgSource::System};
}

TEST_F(Updates, FailedPackageKitFallsBackToTheNativeToolThroughPkexec) {
    env_testing::set_packagekit_answer(true);
    // SetUp has already fixed the answer to false, and a cached value would hide the change made
    // above. The same pair of calls opens the next test.
    env_testing::reset_cache();
    write_file(root / "var/lib/dpkg/status", "");
    tool("pkexec", "exit 0");
    std::string error;
    std::vector<std::string> phases;
    // PackageKit counts as present but its bus does not exist, so the transaction fails for a
    // reason other than a refusal, and both packages go to apt-get in one call.
    bool ok = updates::install({system_update("hello"), system_update("world")}, error,
                               [&](const std::string& phase, int, int) { phases.push_back(phase); });
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(error, "");
    EXPECT_EQ(calls(),
              "pkexec env DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Options::=--force-confdef -o "
              "Dpkg::Options::=--force-confold install -y --only-upgrade hello world\n");
    ASSERT_FALSE(phases.empty());
    EXPECT_EQ(phases.back(), "updates.phase_wait_lock");
}

TEST_F(Updates, DismissingTheSecondAuthorisationSaysNotConfirmed) {
    env_testing::set_packagekit_answer(true);
    env_testing::reset_cache();
    write_file(root / "var/lib/dpkg/status", "");
    // pkexec exits with 126 when its dialog is dismissed. That becomes "not authorised" and not a
    // general install failure.
    tool("pkexec", "exit 126");
    std::string error;
    EXPECT_FALSE(updates::install({system_update("hello")}, error, nullptr));
    EXPECT_EQ(error, "updates.err_not_authorized");
    EXPECT_NE(calls().find("pkexec env DEBIAN_FRONTEND=noninteractive apt-get"), std::string::npos);
}

TEST_F(Updates, DismissedSnapRefreshSaysSoAndStillUpdatesFlatpaks) {
    tool("pkexec", "exit 126");
    tool("flatpak", "exit 0");
    updates::Update s{"vlc", "vlc", "", "3", "", -1, updates::Severity::Normal, PkgSource::Snap};
    updates::Update f{"org.x/x86_64/stable",     "org.x",           "", "1", "", -1,
                      updates::Severity::Normal, PkgSource::Flatpak};
    std::string error;
    EXPECT_FALSE(updates::install({s, f}, error, nullptr));
    EXPECT_EQ(error, "updates.err_not_authorized");
    // The refused snap decides the result and the error, but the Flatpak, which needs no pkexec,
    // is still updated.
    EXPECT_NE(calls().find("flatpak update --assumeyes org.x/x86_64/stable"), std::string::npos);
}

TEST_F(Updates, SnapAndFlatpakFailuresKeepTheFirstMessage) {
    tool("pkexec", "echo 'snap says no' >&2; exit 1");
    tool("flatpak", "exit 1");
    updates::Update s{"vlc", "vlc", "", "3", "", -1, updates::Severity::Normal, PkgSource::Snap};
    updates::Update f{"org.x/x86_64/stable",     "org.x",           "", "1", "", -1,
                      updates::Severity::Normal, PkgSource::Flatpak};
    std::string error;
    EXPECT_FALSE(updates::install({s, f}, error, nullptr));
    // The first failure keeps its text, trailing newline included, and the later flatpak failure
    // does not replace it.
    EXPECT_EQ(error, "snap says no\n");
    EXPECT_NE(calls().find("flatpak update --assumeyes org.x/x86_64/stable"), std::string::npos);
}

TEST_F(Updates, SandboxesAndMissingRoutesRefuse) {
    std::string error;
    // With neither PackageKit nor a package database there is no way to install, and can_install
    // and the reason below agree with that.
    EXPECT_FALSE(updates::install({system_update("a")}, error, nullptr));
    EXPECT_EQ(error, "limit.no_packagekit");
    EXPECT_FALSE(updates::can_install());
    EXPECT_STREQ(updates::cannot_install_reason(), "limit.no_packagekit");
    // This file in the root marks a Flatpak sandbox. The flags were already cached as "not
    // sandboxed" by the calls above, so they have to be reset before it is noticed.
    write_file(root / ".flatpak-info", "[Application]\n");
    paths_testing::reset_cached_flags();
    EXPECT_FALSE(updates::install({system_update("a")}, error, nullptr));
    EXPECT_EQ(error, "updates.limit_flatpak");
    EXPECT_STREQ(updates::cannot_install_reason(), "updates.limit_flatpak");
    // An empty list has nothing to install and succeeds even inside the sandbox, where a single
    // package was just refused.
    EXPECT_TRUE(updates::install({}, error, nullptr));
}

// A source that never answers is given up at its time-out, named in the error, and the
// other sources are still asked; a cancel stops the wait within a second.
TEST_F(Updates, HangingToolsAreGivenUpAndCancelStopsTheWait) {
    using namespace std::chrono_literals;
    // Shortens the 30 s query limit to 30 s * 0.01 = 0.3 s, the figure expected in the error text.
    EnvGuard scale("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.01");
    struct Case {
        const char* hanging;
        const char* other_body;
        const char* other;
    };
    const Case cases[] = {
        {"snap", "printf 'org.gnome.Maps/x86_64/stable\t45.1\n'", "flatpak"},
        {"flatpak", "printf 'Name Version Rev Publisher Notes\nhello 2.0 40 canonical -\n'", "snap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hanging);
        tool(c.hanging, "exec /bin/sleep 1000");
        // Each row rewrites both tools, so the one that hung in the first round answers in the
        // second.
        tool(c.other, c.other_body);
        auto start = std::chrono::steady_clock::now();
        updates::Result r = updates::check(nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(r.error, std::string(c.hanging) + " did not answer within 0.3 s");
        // The single item comes from the tool that answered, whether it is asked before or after
        // the hanging one.
        ASSERT_EQ(r.items.size(), 1u);
    }
    // Without this the tool would be given up after 0.3 s by itself and the cancel would prove
    // nothing. flatpak still hangs from the last row, so the check is waiting on it when the flag
    // is set.
    EnvGuard no_scale("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", std::nullopt);
    std::atomic<bool> cancel{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    auto start = std::chrono::steady_clock::now();
    updates::check(&cancel);
    setter.join();
    // 300 ms until the flag is set plus one second for the check to return.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1300ms);
}

}  // namespace
