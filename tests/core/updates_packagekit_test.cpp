// Update checks and installs against a scripted PackageKit service on a private
// bus, with stand-in snap, flatpak, pacman and pkexec on PATH.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/environment.h"
#include "core/packages/updates.h"
#include "fake_packagekit.h"
#include "packages_fixture.h"

namespace {

using namespace std::chrono_literals;
using fakepk::finished;
using fakepk::package;
using testing_support::EnvGuard;
using testing_support::TempDir;

fakepk::Service* g_service = nullptr;
// BusEnvironment gets the address of g_service and can fill it in before the tests run; a pointer
// that is still null makes the fixture skip. gtest owns the registered environment, so nothing
// deletes it here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fakepk::BusEnvironment(&g_service));

class UpdatesPk : public pkgtest::SysRoot {
  protected:
    void SetUp() override {
        // TearDown runs after a skip as well, so it repeats this test before undoing a SetUp that
        // never happened.
        if (!g_service) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        SysRoot::SetUp();
        testing_support::make_dirs(bin.path());
        // An empty dpkg status file is enough to make apt-get the native tool for the fallback.
        // The offline test deletes it to take that second way away.
        put("var/lib/dpkg/status", "");
        // The service outlives each test, so recorded calls, network state and the quit hook of
        // the test before are cleared here.
        pk().clear_calls();
        pk().set_network_state(2);
        pk().on_quit({});
        env_testing::set_packagekit_answer(true);
        env_testing::reset_cache();
    }
    void TearDown() override {
        if (!g_service) return;
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
        SysRoot::TearDown();
    }
    static fakepk::Service& pk() { return *g_service; }
    // Calls are recorded as the method followed by its arguments, so the prefix may be a bare
    // "GetUpdates" or a whole call such as "UpdatePackages(uint64 2, [...])".
    static bool pk_called(const std::string& method) {
        auto c = pk().calls();
        return std::any_of(c.begin(), c.end(), [&](const std::string& x) { return x.rfind(method, 0) == 0; });
    }
    // A stand-in program that logs its arguments (one call per line) and runs `body`.
    void tool(const std::string& name, const std::string& body) {
        pkgtest::write_exec(
            bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> '" + (bin / "calls") + "'\n" + body + "\n");
    }
    std::string calls() { return testing_support::read_file(bin / "calls").value_or(""); }
    // The id has PackageKit's form name;version;arch;data. Old version and size are left unknown,
    // as "" and -1.
    static updates::Update system_update(const std::string& name) {
        return {name + ";2;amd64;debian", name, "", "2", "", -1, updates::Severity::Normal,
                PkgSource::System};
    }

    // Declared before path, whose initialiser needs the directory. Members are destroyed in
    // reverse order, so PATH is restored before the directory goes.
    TempDir bin;
    EnvGuard path{"PATH", bin.path()};
    EnvGuard snap_env{"SNAP", std::nullopt};
};

TEST_F(UpdatesPk, SeverityAndOrderOfTheSources) {
    // The two empty strings mean that the method call itself succeeds; the list holds the signals
    // sent afterwards. finished(1) ends the transaction successfully.
    pk().script("GetUpdates", {"",
                               "",
                               {package(8, "openssl;3.0.13;amd64;debian-security", "TLS library"),
                                package(2, "bash;5.2.21;amd64;debian", "shell"),
                                package(7, "linux-image-amd64;6.1.90;amd64;debian", "kernel"), finished(1)}});
    // Would add a package called "never" if it were run. The last expectation of the test shows
    // that it is not once PackageKit has answered.
    tool("pacman", "echo 'never 1 -> 2'");
    tool("snap", "printf 'Name Version Rev Size Publisher Notes\\nvlc 3.0.20 3777 320MB videolan -\\n'");
    tool("flatpak", "printf 'app/org.gnome.Maps/x86_64/stable\\t45.1\\n'");
    updates::Result r = updates::check(nullptr);
    EXPECT_EQ(r.error, "");
    EXPECT_TRUE(r.any_source_answered);
    // Three system packages, one snap and one Flatpak. They stay in the order in which the sources
    // are asked and are not sorted by severity: bash with info 2 is Normal and still comes before
    // the kernel with info 7, which is Important.
    ASSERT_EQ(r.items.size(), 5u);
    EXPECT_EQ(r.items[0].id, "openssl;3.0.13;amd64;debian-security");
    EXPECT_EQ(r.items[0].name, "openssl");
    EXPECT_EQ(r.items[0].version_new, "3.0.13");
    EXPECT_EQ(r.items[0].summary, "TLS library");
    EXPECT_EQ(r.items[0].severity, updates::Severity::Security);
    EXPECT_EQ(r.items[1].severity, updates::Severity::Normal);
    EXPECT_EQ(r.items[2].severity, updates::Severity::Important);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.items[i].source, PkgSource::System);
    EXPECT_EQ(r.items[3].source, PkgSource::Snap);
    EXPECT_EQ(r.items[4].source, PkgSource::Flatpak);
    EXPECT_EQ(r.items[4].id, "app/org.gnome.Maps/x86_64/stable");
    // The leading "app/" belongs to the ref and not to the name, so the name is the part between
    // the first two slashes. The id keeps the full ref, which is what the install passes to
    // flatpak.
    EXPECT_EQ(r.items[4].name, "org.gnome.Maps");
    for (const auto& u : r.items) {
        EXPECT_EQ(u.version_old, "");
        EXPECT_EQ(u.size, -1);
    }
    EXPECT_EQ(calls().find("pacman"), std::string::npos) << "PackageKit answered";
}

TEST_F(UpdatesPk, FailedPackageKitCheckKeepsItsErrorWhenPacmanAnswers) {
    pk().script("GetUpdates", {"", "", {fakepk::error_code(5, "cache is broken"), finished(2)}});
    // pacman prints a valid line but exits with 1; the line counts all the same.
    tool("pacman", "echo 'glibc 2.38-1 -> 2.38-2'; exit 1");
    updates::Result r = updates::check(nullptr);
    // The list is filled from pacman, yet the daemon's message is still reported, so a result can
    // carry items and an error together.
    EXPECT_EQ(r.error, "cache is broken");
    EXPECT_TRUE(r.any_source_answered);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].name, "glibc");
}

// The stand-in snap blocks until the test has set the flag, so the cancel
// arrives while the check is running, after PackageKit's answer.
TEST_F(UpdatesPk, CancelDuringTheCheckKeepsWhatWasCollected) {
    pk().script(
        "GetUpdates",
        {"", "", {package(2, "a;1;amd64;debian", ""), package(2, "b;1;amd64;debian", ""), finished(1)}});
    // Opening a FIFO blocks until the other end is opened too, which orders the two sides without
    // sleeps: the snap tool announces itself through "started" and then waits on "go".
    std::string started = bin / "started", go = bin / "go";
    ASSERT_EQ(mkfifo(started.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(go.c_str(), 0600), 0);
    tool("snap", "echo x > '" + started + "'; read x < '" + go +
                     "'; printf 'Name Version Rev Size Publisher Notes\\nvlc 3 1 1MB v -\\n'");
    tool("flatpak", "printf 'app/org.x/x86_64/stable\\t1\\n'");
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        int in = open(started.c_str(), O_RDONLY);  // returns once the snap tool runs
        char c;
        // Reads up to end of file, so the tool has finished its echo before this end is closed.
        while (read(in, &c, 1) > 0) {
        }
        close(in);
        // The flag is set before "go" is opened. The snap tool therefore cannot get past its read
        // while the flag is still false.
        cancel = true;
        int out = open(go.c_str(), O_WRONLY);
        ssize_t ignored = write(out, "go\n", 3);
        (void)ignored;
        close(out);
    });
    updates::Result r = updates::check(&cancel);
    canceller.join();
    // Both packages from PackageKit's finished answer are kept. The row the snap tool would print
    // is not among them, and flatpak is not asked at all.
    ASSERT_EQ(r.items.size(), 2u);
    EXPECT_EQ(r.items[1].name, "b");
    EXPECT_EQ(calls().find("flatpak"), std::string::npos);
}

// A daemon that starts the query and never finishes it: the check's Cancel reaches PackageKit,
// asks it to cancel the transaction and ends the wait within a second.
TEST_F(UpdatesPk, CancelStopsAQueryThatNeverFinishes) {
    // Lowers the limit from the 600000 ms restored below, so a cancel that has no effect shows up
    // as a failed time bound after seconds, not minutes.
    pkg_pk_testing::set_run_limit_ms(8000);
    // The script has no finished signal, so the transaction stays open after its one package.
    pk().script("GetUpdates", {"", "", {package(2, "a;1;amd64;debian", "")}});
    pk().script("Cancel", {"", "", {}});
    std::atomic<bool> cancel{false};
    std::chrono::steady_clock::time_point cancelled_at;
    std::thread canceller([&] {
        // Waits up to 500 * 10 ms = 5 s for the query to reach the daemon, and 200 ms more so that
        // the check is in its wait. A flag set earlier would stop the check before there was a
        // transaction to cancel.
        for (int i = 0; i < 500 && !pk_called("GetUpdates"); ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(200ms);
        // Stored before the atomic flag is set, so a check that returns because of the flag finds
        // the time already written, even before the join.
        cancelled_at = std::chrono::steady_clock::now();
        cancel = true;
    });
    updates::Result r = updates::check(&cancel);
    auto waited = std::chrono::steady_clock::now() - cancelled_at;
    canceller.join();
    pkg_pk_testing::set_run_limit_ms(600000);
    EXPECT_LT(waited, 1s);
    EXPECT_TRUE(r.cancelled);
    // Package "a" was announced, but its query never finished, so it is dropped. A query that
    // finished before the cancel keeps its items, as in the test above.
    EXPECT_TRUE(r.items.empty());
    // The Cancel call may reach the daemon after the check has returned, so up to 2 s are allowed
    // for it.
    for (int i = 0; i < 200 && !pk_called("Cancel"); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(pk_called("Cancel")) << "the daemon was not asked to cancel the transaction";
}

// Ends in a space so that the expected package names can be appended directly. The two dpkg
// options settle questions about changed configuration files without a prompt, keeping the
// installed file where there is no default.
constexpr const char* kAptUpgrade =
    "pkexec env DEBIAN_FRONTEND=noninteractive apt-get -o Dpkg::Options::=--force-confdef -o "
    "Dpkg::Options::=--force-confold install -y --only-upgrade ";

TEST_F(UpdatesPk, FailedPackageKitFallsBackToAptThroughPkexecButADismissedPromptDoesNot) {
    std::string comm = put("proc/4242/comm", "packagekitd\n");
    // Deleting the faked /proc entry makes the daemon look ended once it has been asked to quit,
    // which is what the wait for the package lock has to see.
    pk().on_quit([comm] { std::remove(comm.c_str()); });
    struct Case {
        guint32 pk_error;  // 48: not authorised (the prompt dismissed or refused)
        const char* pkexec;
        // Whether the native tool is expected to run. A refused authorisation, code 48, must not
        // lead to a second password prompt; the other codes here do lead to pkexec.
        bool fallback;
        bool ok;
        const char* error;
    };
    const Case cases[] = {
        {48, "exit 0", false, false, "updates.err_not_authorized"},
        {12, "exit 0", true, true, ""},  // group-list-invalid: a failure like any other
        {5, "echo 'E: Unable to locate package' >&2; exit 100", true, false, "E: Unable to locate package\n"},
        {5, "exit 0", true, true, ""},
        {5, "exit 126", true, false, "updates.err_not_authorized"},  // the fallback's prompt dismissed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pk_error) + " / " + c.pkexec);
        // The quit hook deletes this file in each case that falls back, so it is put back for the
        // next one.
        put("proc/4242/comm", "packagekitd\n");
        std::remove((bin / "calls").c_str());
        pk().clear_calls();
        pk().script("UpdatePackages",
                    {"", "", {fakepk::error_code(c.pk_error, "conflicting files"), finished(2)}});
        tool("pkexec", c.pkexec);
        // Rows that succeed expect an empty error, which shows that the install clears old text
        // itself.
        std::string error = "stale";
        std::vector<std::string> phases;
        bool ok = updates::install({system_update("hello"), system_update("world")}, error,
                                   [&](const std::string& p, int, int) { phases.push_back(p); });
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(pk_called("UpdatePackages(uint64 2, ['hello;2;amd64;debian', 'world;2;amd64;debian'])"));
        if (!c.fallback) {
            EXPECT_EQ(calls(), "") << "a second password prompt";
            continue;
        }
        // apt-get gets bare names, not ids: "hello;2;amd64;debian" becomes "hello". Both packages
        // go into one call, so there is one prompt.
        EXPECT_EQ(calls(), std::string(kAptUpgrade) + "hello world\n");
        EXPECT_TRUE(pk_called("SuggestDaemonQuit")) << "the lock is asked for before apt-get runs";
        EXPECT_NE(std::find(phases.begin(), phases.end(), "updates.phase_wait_lock"), phases.end());
    }
}

TEST_F(UpdatesPk, SuccessNeedsNoFallbackAndACancelSaysSo) {
    tool("pkexec", "exit 0");
    struct Case {
        const char* what;
        // Not const, because the script is moved out of its row in the loop below.
        fakepk::Script script;
        bool ok;
        const char* error;
    } cases[] = {
        {"done", {"", "", {finished(1)}}, true, ""},
        {"cancelled", {"", "", {finished(3)}}, false, "updates.err_cancelled"},
        {"call refused",
         {"org.freedesktop.PackageKit.Transaction.NotAuthorized", "no", {}},
         false,
         "updates.err_not_authorized"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove((bin / "calls").c_str());
        pk().script("UpdatePackages", std::move(c.script));
        std::string error = "stale";
        EXPECT_EQ(updates::install({system_update("hello")}, error, nullptr), c.ok);
        EXPECT_EQ(error, c.error);
        // Neither a cancel nor a refusal leads to the native tool, even though pkexec would
        // succeed here. A refusal of the method call itself gives the same error key as error code
        // 48 inside a transaction.
        EXPECT_EQ(calls(), "");
    }
}

TEST_F(UpdatesPk, ADismissedSystemPromptStillTriesSnapsAndFlatpaks) {
    pk().script("UpdatePackages", {"", "", {fakepk::error_code(48, "not authorised"), finished(2)}});
    tool("pkexec", "exit 0");
    tool("flatpak", "exit 0");
    updates::Update snap{"vlc", "vlc", "", "3", "", -1, updates::Severity::Normal, PkgSource::Snap};
    updates::Update flat{"app/org.x/x86_64/stable", "org.x",           "", "1", "", -1,
                         updates::Severity::Normal, PkgSource::Flatpak};
    std::string error;
    // The result is false because the system part was refused, although the snap and the Flatpak
    // both go through.
    EXPECT_FALSE(updates::install({system_update("hello"), snap, flat}, error, nullptr));
    EXPECT_EQ(error, "updates.err_not_authorized");
    // The snap refresh needs pkexec, the flatpak update runs directly. There is no apt-get line,
    // so the refused system part was not tried a second way.
    EXPECT_EQ(calls(), "pkexec snap refresh vlc\nflatpak update --assumeyes app/org.x/x86_64/stable\n");
}

TEST_F(UpdatesPk, OfflineNetworkSkipsPackageKitWhenTheFallbackCan) {
    pk().set_network_state(1);
    pk().script("UpdatePackages", {"", "", {finished(1)}});
    tool("pkexec", "exit 0");
    std::string error;
    EXPECT_TRUE(updates::install({system_update("hello")}, error, nullptr)) << error;
    // Checked separately because the install would also have succeeded through PackageKit, whose
    // script ends with finished(1).
    EXPECT_FALSE(pk_called("UpdatePackages"));
    EXPECT_EQ(calls(), std::string(kAptUpgrade) + "hello\n");

    // Without a second way PackageKit is the only chance, offline or not.
    std::remove((root / "var/lib/dpkg/status").c_str());
    std::remove((bin / "calls").c_str());
    // The network state is still 1 here; only the dpkg database is gone, and with it the apt-get
    // route.
    EXPECT_TRUE(updates::install({system_update("hello")}, error, nullptr)) << error;
    EXPECT_TRUE(pk_called("UpdatePackages"));
    EXPECT_EQ(calls(), "");
}

TEST_F(UpdatesPk, SnapAndFlatpakFailuresAfterTheSystemUpdate) {
    pk().script("UpdatePackages", {"", "", {finished(1)}});
    updates::Update snap{"vlc", "vlc", "", "3", "", -1, updates::Severity::Normal, PkgSource::Snap};
    updates::Update flat{"app/org.x/x86_64/stable", "org.x",           "", "1", "", -1,
                         updates::Severity::Normal, PkgSource::Flatpak};
    struct Case {
        const char* pkexec;
        const char* flatpak;
        bool ok;
        const char* error;
    };
    // In the first row both tools fail and the snap's stderr is the error that stays. In the
    // second only flatpak fails and prints nothing, so a general message key takes its place.
    const Case cases[] = {
        {"echo 'error: snap \"vlc\" has running apps' >&2; exit 1", "exit 1", false,
         "error: snap \"vlc\" has running apps\n"},
        {"exit 0", "exit 1", false, "updates.err_install_failed"},
        {"exit 0", "exit 0", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pkexec) + " / " + c.flatpak);
        std::remove((bin / "calls").c_str());
        tool("pkexec", c.pkexec);
        tool("flatpak", c.flatpak);
        std::string error;
        EXPECT_EQ(updates::install({system_update("hello"), snap, flat}, error, nullptr), c.ok);
        EXPECT_EQ(error, c.error);
        // The same two calls are expected in each row: a failed snap refresh does not keep the
        // Flatpak from being updated.
        EXPECT_EQ(calls(), "pkexec snap refresh vlc\nflatpak update --assumeyes app/org.x/x86_64/stable\n");
    }
}

}  // namespace
