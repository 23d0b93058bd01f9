// The package facade with fixture databases, a scripted PackageKit on a
// private bus and stand-in pkexec and flatpak tools.
#include <fcntl.h>

#include <algorithm>
#include <thread>

#include "core/environment.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/strutil.h"
#include "fake_packagekit.h"
#include "packages_fixture.h"

namespace {

using fakepk::finished;
using testing_support::read_file;

// Stays null when the environment cannot start a private bus. SetUp tests for that and skips, so
// the rest of the fixture may dereference it through pk() without a check.
fakepk::Service* g_service = nullptr;
// Registered during static initialisation, which is before the tests run. GoogleTest takes
// ownership of the environment, so the new has no matching delete; the variable exists to give the
// call a place at namespace scope.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fakepk::BusEnvironment(&g_service));

class Facade : public pkgtest::SysRoot {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp here and the test body is not run, but GoogleTest still
        // calls TearDown.
        if (!g_service) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        SysRoot::SetUp();
        // The service is shared by the whole program, so calls recorded by an earlier test would
        // spoil checks such as pk().calls().empty().
        g_service->clear_calls();
        pkexec_log = bin / "pkexec.log";
        flatpak_log = bin / "flatpak.log";
        pkgtest::write_exec(bin / "pkexec", "#!/bin/sh\nprintf '[%s]' \"$@\" >> " + pkexec_log +
                                                "\necho >> " + pkexec_log + "\ncat " + bin.path() +
                                                "/pkexec_err >&2 2>/dev/null\nexit $(cat " + bin.path() +
                                                "/pkexec_rc)\n");
        // Prints nothing on stdout and succeeds, which the facade sees as no Flatpaks installed.
        // The log file comes into being with the first call, so its absence proves that flatpak
        // was not started.
        pkgtest::write_exec(bin / "flatpak", "#!/bin/sh\nprintf '[%s]' \"$@\" >> " + flatpak_log +
                                                 "\necho >> " + flatpak_log + "\n");
        pkexec_exit(0);
        packagekit(false);
        // The log is a singleton too; without this, log_lines would also return entries of earlier
        // tests.
        Log::instance().clear();
    }
    // Withdraws the forced PackageKit answer and drops what was detected under this test's root,
    // so that neither reaches the next test.
    void TearDown() override {
        env_testing::set_packagekit_answer(std::nullopt);
        env_testing::reset_cache();
        SysRoot::TearDown();
    }
    void pkexec_exit(int rc) { testing_support::write_file(bin / "pkexec_rc", std::to_string(rc) + "\n"); }
    // Drops cached detection before forcing the answer, so a test can switch PackageKit on or off
    // halfway through.
    void packagekit(bool reachable) {
        env_testing::reset_cache();
        env_testing::set_packagekit_answer(reachable);
    }
    static fakepk::Service& pk() { return *g_service; }
    // Id and name are the same and the other fields keep their defaults: no architecture, not
    // held, not essential. Tests set what they need on the copy.
    static PackageInfo rec(const std::string& name, PkgSource source = PkgSource::System) {
        PackageInfo p{};
        p.id = p.name = name;
        p.source = source;
        return p;
    }
    // A log that was never written reads as "", so comparing with "" means pkexec was not started
    // at all.
    std::string pkexec_calls() { return read_file(pkexec_log).value_or(""); }
    static std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        for (const auto& e : Log::instance().recent()) out.push_back(e.text);
        return out;
    }
    // Most removal tests want this file for its presence, which makes apt-get the native tool.
    // They remove gimp although the database lists just sys1.
    void dpkg_status() { put("var/lib/dpkg/status", "Package: sys1\nStatus: install ok installed\n\n"); }

    // Must stay above path, whose initialiser uses bin.path(); members are initialised in the
    // order of their declaration.
    testing_support::TempDir bin;
    std::string pkexec_log, flatpak_log;
    testing_support::EnvGuard path{"PATH", bin.path() + ":/usr/bin:/bin"};
};

// No questions and kept configuration files, so dpkg cannot stop halfway.
constexpr const char* kAptRemove =
    "[env][DEBIAN_FRONTEND=noninteractive][apt-get][-o][Dpkg::Options::=--force-confdef][-o]"
    "[Dpkg::Options::=--force-confold][remove][-y]";

// All three sources are present at the start and are taken away one by one, so each listing shows
// which comes next: dpkg, pacman's local database, PackageKit. A list of one entry each time also
// shows that sources are not merged.
TEST_F(Facade, SystemListComesFromDpkgBeforePackageKit) {
    dpkg_status();
    put("var/lib/pacman/local/p-1/desc", "%NAME%\npacpkg\n");
    packagekit(true);
    // Scripted before the first listing, so PackageKit could have answered; the empty call record
    // below therefore means that dpkg was preferred.
    pk().script("GetPackages", {"", "", {fakepk::package(1, "pkpkg;1;x;r", ""), finished(1)}});
    auto list = packages::list_system(nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "sys1");
    EXPECT_TRUE(pk().calls().empty()) << "PackageKit was asked";

    testing_support::remove_tree(root / "var/lib/dpkg");
    list = packages::list_system(nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "pacpkg");

    testing_support::remove_tree(root / "var/lib/pacman");
    list = packages::list_system(nullptr);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "pkpkg");

    // With no source left the result is an empty list, not a failure.
    packagekit(false);
    EXPECT_TRUE(packages::list_system(nullptr).empty());
}

TEST_F(Facade, ListAllAppendsSnapsThenFlatpaks) {
    dpkg_status();
    put("var/lib/snapd/snaps/hello_3.snap", "x");
    pkgtest::make_dirs(root / "snap/hello");
    // Snapd keeps the active revision as the target of the current link; 3 matches the revision in
    // hello_3.snap.
    ASSERT_EQ(symlink("3", (root / "snap/hello/current").c_str()), 0);
    pkgtest::write_exec(
        bin / "flatpak",
        "#!/bin/sh\ncase \"$2\" in --app) printf 'org.a.A/x86_64/stable\\tA\\t1\\t1 kB\\tuser\\n';; "
        "--runtime) printf 'org.r.R/x86_64/1\\tR\\t\\t1 kB\\tuser\\n';; esac\n");
    // The launcher, named after the snap, is what makes hello an application in the checks below.
    put("var/lib/snapd/desktop/applications/hello_hello.desktop", "[Desktop Entry]\nIcon=hello\n");
    auto list = packages::list_all(nullptr);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].source, PkgSource::System);
    EXPECT_EQ(list[1].source, PkgSource::Snap);
    EXPECT_TRUE(list[1].is_app);
    EXPECT_EQ(list[2].id, "org.a.A/x86_64/stable");
    EXPECT_EQ(list[3].id, "org.r.R/x86_64/1");
    // One of four entries counts as a program, the snap with its launcher. The second scan shows
    // this: the flatpak tool still answers the same, yet without the snap the count is 0.
    EXPECT_EQ(packages::program_count(list), 1);
    // A later scan of a machine without programs leaves this scan's figure alone.
    testing_support::remove_tree(root / "var/lib/snapd");
    testing_support::remove_tree(root / "snap");
    EXPECT_EQ(packages::program_count(packages::list_all(nullptr)), 0);
    // The count is taken from the list passed in, not from state left by the latest scan.
    EXPECT_EQ(packages::program_count(list), 1);
    for (const auto& p : list) EXPECT_FALSE(p.orphan);
}

// A named pipe stands in for the file list of the first package, so the cancel falls at a known
// point in the listing without any sleep. The first package is kept, the second is not reached,
// and neither snaps nor flatpak are looked at.
TEST_F(Facade, CancelDuringTheSystemListingSkipsSnapsAndFlatpaks) {
    put("var/lib/dpkg/status",
        "Package: first\nStatus: install ok installed\n\nPackage: second\nStatus: install ok installed\n\n");
    put("var/lib/snapd/snaps/hello_3.snap", "x");
    pkgtest::make_dirs(root / "snap/hello");
    ASSERT_EQ(symlink("3", (root / "snap/hello/current").c_str()), 0);
    std::string fifo = root / "var/lib/dpkg/info/first.list";
    pkgtest::make_dirs(root / "var/lib/dpkg/info");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> cancel{false};
    // The listing blocks opening first.list; the flag is set right then, and a
    // plain file takes the pipe's place for the launcher search that follows.
    std::string plain = put("first.list.new", "");
    std::thread writer([&] {
        // Opening a pipe for writing blocks until someone opens it for reading, so this returns at
        // the moment the listing has reached first.list.
        int fd = open(fifo.c_str(), O_WRONLY);
        // Must come before close: the reader waits for the end of the pipe, so by the time it goes
        // on the flag is already set.
        cancel = true;
        // The listing keeps reading the old pipe through its open descriptor, while a later open
        // of the same path finds an empty file. Left in place, the pipe would block that open for
        // want of a writer.
        std::rename(plain.c_str(), fifo.c_str());
        if (fd >= 0) close(fd);
    });
    auto list = packages::list_all(&cancel);
    // Joined before the first ASSERT, which may return from the test; destroying a thread that is
    // still joinable ends the program.
    writer.join();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "first");
    EXPECT_FALSE(testing_support::exists(flatpak_log));
}

// The bytes ff and fe cannot occur in UTF-8 at all. Package databases may hold them, and the
// listing must deliver valid text in every field checked here.
TEST_F(Facade, ListedTextsAreValidUtf8) {
    put("var/lib/dpkg/status",
        "Package: bad\nStatus: install ok installed\nVersion: 1\xff\n"
        "Description: \xff\xfe summary <b>&amp;\n\n");
    pkgtest::write_exec(bin / "flatpak",
                        "#!/bin/sh\ncase \"$2\" in --app) printf "
                        "'org.a.A/x86_64/stable\\tA\\xc3\\tv\\xe2\\x82\\t1 kB\\tuser\\n';; "
                        "esac\n");
    auto list = packages::list_all(nullptr);
    ASSERT_EQ(list.size(), 2u);
    for (const auto& p : list) {
        SCOPED_TRACE(p.id);
        for (const std::string* text : {&p.name, &p.summary, &p.version, &p.installation})
            EXPECT_TRUE(su::is_valid_utf8(*text)) << *text;
    }
    // Only the invalid bytes may change. Markup characters are neither escaped nor dropped at this
    // level.
    EXPECT_NE(list[0].summary.find(" summary <b>&amp;"), std::string::npos) << "the rest is kept as it is";
    EXPECT_EQ(list[1].id, "org.a.A/x86_64/stable");
    // Checks that the name begins with A and leaves open what stands in for the bytes after it.
    EXPECT_EQ(list[1].name.rfind("A", 0), 0u);
}

// Each step adds a marker and leaves the earlier ones in place, so every new answer also shows
// precedence: zypper over dnf, pacman over zypper, apt-get over pacman.
TEST_F(Facade, RemoveCommand) {
    EXPECT_EQ(packages::remove_command({rec("gimp")}), "") << "no native tool";
    put("usr/bin/dnf", "");
    EXPECT_EQ(packages::remove_command({rec("gimp")}), "dnf remove gimp");
    put("usr/bin/zypper", "");
    EXPECT_EQ(packages::remove_command({rec("gimp")}), "zypper remove gimp");
    put("var/lib/pacman/local/x", "");
    EXPECT_EQ(packages::remove_command({rec("gimp"), rec("vlc")}), "pacman -R gimp vlc");
    dpkg_status();
    // Snaps and Flatpaks have no part in the native command. A selection of nothing else gives an
    // empty string, and a mixed one names the system packages alone.
    EXPECT_EQ(packages::remove_command({rec("a", PkgSource::Snap), rec("b", PkgSource::Snap)}), "");
    EXPECT_EQ(packages::remove_command({rec("gimp"), rec("org.x.Y", PkgSource::Flatpak)}),
              "apt-get remove gimp");
    EXPECT_EQ(packages::remove_command({}), "");
}

// Names are compared within one source: the two multi packages share theirs, the snap multi does
// not. System packages are told apart by architecture and Flatpaks by installation, but a
// Flatpak's qualified name stays as it is.
TEST_F(Facade, RowsSharingANameAndTheCommandLineTellThemApart) {
    PackageInfo amd64 = rec("multi"), i386 = rec("multi"), all = rec("doc"), user = rec("org.x.Y"),
                sys = rec("org.x.Y"), snap = rec("multi", PkgSource::Snap);
    amd64.arch = "amd64";
    i386.arch = "i386";
    all.arch = "all";
    user.source = sys.source = PkgSource::Flatpak;
    user.installation = "user";
    sys.installation = "system";
    // The vector holds copies, so mark_shared_names leaves the local i386 unmarked. The last
    // remove_command below relies on that.
    std::vector<PackageInfo> list{amd64, i386, all, user, sys, snap};
    packages::mark_shared_names(list);
    struct Case {
        std::size_t index;
        bool shares;
        const char* distinction;
        const char* qualified;
    } cases[] = {
        {0, true, "amd64", "multi:amd64"}, {1, true, "i386", "multi:i386"}, {2, false, "", "doc"},
        {3, true, "user", "org.x.Y"},      {4, true, "system", "org.x.Y"},  {5, false, "", "multi"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(list[c.index].shares_name, c.shares);
        EXPECT_EQ(packages::distinction(list[c.index]), c.distinction);
        EXPECT_EQ(packages::qualified_name(list[c.index]), c.qualified);
    }
    dpkg_status();
    // The suffix follows shares_name, not the architecture field: doc has the architecture "all"
    // and gets none, and neither does the unmarked i386 record.
    EXPECT_EQ(packages::remove_command({list[1], list[2]}), "apt-get remove multi:i386 doc");
    EXPECT_EQ(packages::remove_command({i386}), "apt-get remove multi") << "the only one of its name";

    // The fallback removes exactly that architecture.
    std::string error;
    EXPECT_TRUE(packages::remove(list[1], error)) << error;
    EXPECT_EQ(pkexec_calls(), std::string(kAptRemove) + "[multi:i386]\n");
}

// Both ways of removal are available here, so the empty call records mean that the hold is checked
// before either is tried. The error carries the command that lifts the hold.
TEST_F(Facade, AHeldPackageIsNotRemovedAndSaysWhy) {
    dpkg_status();
    packagekit(true);
    PackageInfo held = rec("pinned");
    held.held = true;
    std::string error;
    EXPECT_FALSE(packages::remove(held, error));
    EXPECT_NE(error.find("pinned is held"), std::string::npos) << error;
    EXPECT_NE(error.find("sudo apt-mark unhold pinned"), std::string::npos) << error;
    EXPECT_TRUE(pk().calls().empty());
    EXPECT_EQ(pkexec_calls(), "");
    // In a job the same refusal counts as a failure of that package, not as a cancel.
    auto job = packages::remove_all({held}, nullptr, {});
    EXPECT_FALSE(job.cancelled);
    EXPECT_EQ(job.failed, std::vector<std::string>{"pinned"});
}

TEST_F(Facade, GuardStopsProtectedRecordsBeforeAnyPackageSystem) {
    dpkg_status();
    packagekit(true);
    // gimp is refused for its flag alone; the three other records carry no flag and are recognised
    // by name.
    PackageInfo essential = rec("gimp");
    essential.essential = true;
    struct Case {
        PackageInfo pkg;
        const char* key;
    } cases[] = {{essential, "guard.essential"},
                 {rec("libc6"), "guard.system_critical"},
                 {rec("gnome-shell"), "guard.desktop_session"},
                 {rec("linux"), "guard.running_kernel"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pkg.name);
        std::string error;
        EXPECT_FALSE(packages::remove(c.pkg, error));
        EXPECT_EQ(error, c.key);
    }
    EXPECT_TRUE(pk().calls().empty());
    EXPECT_EQ(pkexec_calls(), "");

    // The same record as a snap goes through: the essential flag guards system packages and does
    // not hold back a snap of that name.
    essential.source = PkgSource::Snap;
    std::string error;
    EXPECT_TRUE(packages::remove(essential, error)) << error;
    EXPECT_EQ(pkexec_calls(), "[snap][remove][gimp]\n");
}

// The name is first resolved to a full package id of the form name;version;architecture;data,
// which RemovePackages then takes. When that succeeds pkexec is not started, so the user sees no
// second prompt.
TEST_F(Facade, RemoveThroughPackageKitFirst) {
    dpkg_status();
    packagekit(true);
    pk().resolve("gimp", {"gimp;2;amd64;installed:debian"});
    pk().script("RemovePackages", {"", "", {finished(1)}});
    std::string error;
    EXPECT_TRUE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(pkexec_calls(), "");
    auto lines = log_lines();
    // The log is compared as literal text, so a change of wording in the facade has to be made
    // here as well.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "entferne 'gimp' (System) — Weg 1: PackageKit"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "'gimp' ueber PackageKit entfernt"), lines.end());
}

// A failure in PackageKit leads to a second attempt with apt-get under pkexec, and the success of
// that attempt is the result of the whole call.
TEST_F(Facade, SecondWayThroughPkexec) {
    dpkg_status();
    packagekit(true);
    pk().resolve("gimp", {"gimp;2;amd64;installed:debian"});
    pk().script("RemovePackages", {"", "", {fakepk::error_code(5, "backend busy"), finished(2)}});
    std::string error;
    EXPECT_TRUE(packages::remove(rec("gimp"), error)) << error;
    EXPECT_EQ(pkexec_calls(), std::string(kAptRemove) + "[gimp]\n");
    auto lines = log_lines();
    for (const char* want : {"PackageKit konnte 'gimp' nicht entfernen: backend busy",
                             "Weg 2 fuer 'gimp': pkexec apt-get", "'gimp' ueber pkexec entfernt"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;

    Log::instance().clear();
    // The scripted answer stays in force for the second removal, so PackageKit fails again before
    // this prompt is dismissed.
    pkexec_exit(126);
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(error, "backend busy") << "a dismissed prompt keeps PackageKit's message";
    lines = log_lines();
    // A dismissed prompt brings no text of its own; the log writes "(abgebrochen)" in that place.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "pkexec konnte 'gimp' nicht entfernen: (abgebrochen)"),
              lines.end());
}

// When both ways end in a real failure the message joins the two reasons, PackageKit's first. The
// expected text is built with trf from the same key, so it does not depend on the wording.
TEST_F(Facade, WhenTheSecondWayFailsTooBothReasonsAreShown) {
    dpkg_status();
    packagekit(true);
    pk().resolve("gimp", {"gimp;2;amd64;installed:debian"});
    pk().script("RemovePackages",
                {"", "", {fakepk::error_code(5, "gimp-data is needed by gimp-help"), finished(2)}});
    // Ends in a newline, as tool output does; the expected message below has it trimmed.
    testing_support::write_file(bin / "pkexec_err", "E: dpkg was interrupted\n");
    pkexec_exit(100);
    std::string error;
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(pkexec_calls(), std::string(kAptRemove) + "[gimp]\n");
    EXPECT_EQ(error, trf("error.both_ways", "gimp-data is needed by gimp-help", "E: dpkg was interrupted"));

    // Without pkexec the second way never ran; the daemon's reason is still the first one given.
    pkexec_exit(127);
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(error, trf("error.both_ways", "gimp-data is needed by gimp-help", tr("limit.no_pkexec")));
}

// Without a native tool there is no second way, so PackageKit's reason stands alone. Once dpkg
// exists a second way would be possible, and a cancel must still not lead to it.
TEST_F(Facade, PackageKitRefusalWithoutNativeToolOrCancelled) {
    packagekit(true);
    pk().resolve("gimp", {"gimp;2;amd64;installed:debian"});
    pk().script("RemovePackages", {"", "", {fakepk::error_code(5, "held by policy"), finished(2)}});
    std::string error;
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(error, "held by policy");

    dpkg_status();
    pk().script("RemovePackages", {"", "", {finished(3)}});
    // Filled beforehand to prove that remove clears it. False together with an empty error is how
    // a cancel reaches the caller.
    error = "stale";
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(pkexec_calls(), "") << "no second way after a cancel";
    auto lines = log_lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), "PackageKit konnte 'gimp' nicht entfernen: (abgebrochen)"),
        lines.end());
}

TEST_F(Facade, WithoutPackageKit) {
    std::string error;
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(error, "limit.no_packagekit");
    EXPECT_EQ(pkexec_calls(), "");

    put("var/lib/pacman/local/x", "");
    // The first removal may have left detection results in the cache, from before pacman's
    // database existed. The answer is then forced again.
    env_testing::reset_cache();
    env_testing::set_packagekit_answer(false);
    EXPECT_TRUE(packages::remove(rec("gimp"), error)) << error;
    EXPECT_EQ(pkexec_calls(), "[pacman][-R][--noconfirm][gimp]\n");
    pkexec_exit(126);
    error = "stale";
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(error, "") << "a dismissed prompt is a cancel";
    // This failure prints nothing on stderr. The error must be filled all the same, since an empty
    // one would read as a cancel.
    pkexec_exit(1);
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_FALSE(error.empty());
    pkexec_exit(127);
    EXPECT_FALSE(packages::remove(rec("gimp"), error));
    EXPECT_EQ(error, "limit.no_pkexec");
}

// Matches from the start of the call text: "RemovePackages" counts every call of that method, and
// the name with its arguments counts one exact form.
int count_of(const std::vector<std::string>& calls, const std::string& prefix) {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                          [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
}

// A refusal can arrive as an error code within the transaction, as a D-Bus error on the call
// itself or as a cancelled finish. All three must end the job at gimp, with no further package, no
// pkexec and no error text.
TEST_F(Facade, ADismissedPromptEndsTheWholeJobQuietly) {
    dpkg_status();
    packagekit(true);
    pk().resolve("gimp", {"gimp;2;amd64;installed:debian"});
    // vlc can be resolved too, so a job that went on would show up as a second RemovePackages
    // call.
    pk().resolve("vlc", {"vlc;3;amd64;installed:debian"});
    struct Case {
        const char* what;
        fakepk::Script script;
    } cases[] = {
        {"not authorised (48)", {"", "", {fakepk::error_code(48, "Not authorized"), finished(2)}}},
        {"call refused", {"org.freedesktop.PackageKit.Transaction.NotAuthorized", "no", {}}},
        {"cancelled", {"", "", {finished(3)}}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        pk().clear_calls();
        pk().script("RemovePackages", std::move(c.script));
        std::vector<std::string> started;
        // The callback runs as each package is started, so it reports gimp although gimp is not
        // removed.
        auto job = packages::remove_all({rec("gimp"), rec("vlc")}, nullptr,
                                        [&](const PackageInfo& p) { started.push_back(p.name); });
        EXPECT_TRUE(job.cancelled);
        EXPECT_EQ(job.removed, 0);
        EXPECT_EQ(job.error, "");
        EXPECT_EQ(started, std::vector<std::string>{"gimp"}) << "the next package was tried";
        EXPECT_EQ(count_of(pk().calls(), "RemovePackages"), 1);
        EXPECT_EQ(pkexec_calls(), "") << "a second password prompt";
    }

    // Without PackageKit a dismissed pkexec prompt ends the job the same way.
    packagekit(false);
    pkexec_exit(126);
    auto job = packages::remove_all({rec("gimp"), rec("vlc")}, nullptr, {});
    EXPECT_TRUE(job.cancelled);
    EXPECT_EQ(job.error, "");
    // One line in the log: neither gimp again nor vlc was tried after the dismissed prompt.
    EXPECT_EQ(pkexec_calls(), std::string(kAptRemove) + "[gimp]\n");

    // A flag that is already set ends the job before it removes anything.
    std::atomic<bool> stop{true};
    job = packages::remove_all({rec("gimp")}, &stop, {});
    EXPECT_TRUE(job.cancelled);
    EXPECT_EQ(job.removed, 0);
}

// A package PackageKit cannot find as installed has reached the state the user wanted. Two
// packages therefore count as removed with one RemovePackages call, and the second does not fall
// through to pkexec.
TEST_F(Facade, APackageAlreadyGoneCountsAsRemovedWithoutPkexec) {
    dpkg_status();
    packagekit(true);
    pk().resolve("libgimp", {"libgimp;2;amd64;installed:debian"});
    pk().script("RemovePackages", {"", "", {finished(1)}});
    // gimp-plugins went with libgimp: PackageKit no longer finds it.
    auto job = packages::remove_all({rec("libgimp"), rec("gimp-plugins")}, nullptr, {});
    EXPECT_FALSE(job.cancelled);
    EXPECT_EQ(job.removed, 2);
    EXPECT_EQ(job.error, "");
    EXPECT_EQ(pkexec_calls(), "");
    EXPECT_EQ(count_of(pk().calls(), "RemovePackages"), 1);
}

// Both ways fail for both packages. Exit code 1 is an ordinary failure, unlike 126, so the job
// goes on and collects the names in order.
TEST_F(Facade, AFailureDoesNotStopTheJob) {
    dpkg_status();
    packagekit(true);
    pk().resolve("gimp", {"gimp;2;amd64;installed:debian"});
    pk().resolve("vlc", {"vlc;3;amd64;installed:debian"});
    pk().script("RemovePackages", {"", "", {fakepk::error_code(5, "dep broken"), finished(2)}});
    pkexec_exit(1);
    auto job = packages::remove_all({rec("gimp"), rec("vlc")}, nullptr, {});
    EXPECT_FALSE(job.cancelled);
    EXPECT_EQ(job.removed, 0);
    EXPECT_EQ(job.failed, (std::vector<std::string>{"gimp", "vlc"}));
    EXPECT_EQ(count_of(pk().calls(), "RemovePackages"), 2);
}

// The list names what would go beyond the chosen packages. An empty list has two meanings and the
// error tells them apart: an empty error means nothing else goes, a filled one that it could not
// be found out.
TEST_F(Facade, RemovalImpact) {
    std::string error = "stale";
    EXPECT_TRUE(
        packages::removal_impact({rec("a", PkgSource::Snap), rec("b", PkgSource::Flatpak)}, error).empty());
    EXPECT_EQ(error, "");
    EXPECT_TRUE(packages::removal_impact({rec("gimp")}, error).empty());
    EXPECT_EQ(error, "guard.impact_unknown");

    packagekit(true);
    pk().resolve("libgimp", {"libgimp;2;amd64;installed:debian"});
    // The answer names the chosen libgimp as well; it is left out of the impact, which leaves
    // gimp. The Flatpak in the selection is ignored.
    pk().script("RemovePackages", {"",
                                   "",
                                   {fakepk::package(1, "libgimp;2;amd64;installed:debian", ""),
                                    fakepk::package(1, "gimp;2;amd64;installed:debian", ""), finished(1)}});
    auto impact = packages::removal_impact({rec("libgimp"), rec("x.y", PkgSource::Flatpak)}, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(impact.size(), 1u);
    EXPECT_EQ(impact[0].name, "gimp");
}

// Writes "libgimp:amd64", or the bare name where no architecture is known, so one comparison
// covers names, architectures and order.
std::vector<std::string> names_of(const std::vector<PackageInfo>& pkgs) {
    std::vector<std::string> out;
    for (const auto& p : pkgs) out.push_back(p.name + (p.arch.empty() ? "" : ":" + p.arch));
    return out;
}

// What a removal leaves unneeded is PackageKit's simulation with autoremove, less what
// the same removal takes anyway.
TEST_F(Facade, UnneededAfterARemovalThroughPackageKit) {
    dpkg_status();
    packagekit(true);
    pk().resolve("gimp", {"gimp;2;amd64;installed:debian"});
    // A script can be keyed by the whole argument list, so this answer is given to exactly this
    // call. The last true asks PackageKit for autoremove.
    pk().script("RemovePackages(uint64 4, ['gimp;2;amd64;installed:debian'], true, true)",
                {"",
                 "",
                 {fakepk::package(1, "gimp;2;amd64;installed:debian", ""),
                  fakepk::package(1, "gimp-plugins;2;amd64;installed:debian", ""),
                  fakepk::package(1, "libgimp;2;amd64;installed:debian", ""),
                  fakepk::package(1, "libgegl;0.4;amd64;installed:debian", ""), finished(1)}});
    // Stands for a package the removal takes along anyway. Of the four reported, gimp is chosen
    // and gimp-plugins is this one, which leaves libgimp and libgegl.
    PackageInfo along = rec("gimp-plugins");
    along.id = "gimp-plugins;2;amd64;installed:debian";
    auto before = packages::unneeded_before({rec("gimp")}, {along}, nullptr);
    EXPECT_TRUE(before.known);
    EXPECT_EQ(before.error, "");
    auto after = packages::unneeded_after(before, nullptr);
    EXPECT_TRUE(after.known);
    EXPECT_EQ(names_of(after.pkgs), (std::vector<std::string>{"libgimp:amd64", "libgegl:amd64"}));
    // Still one call after unneeded_after: on this way the answer is settled before the removal
    // and is not asked for again.
    EXPECT_EQ(
        count_of(pk().calls(), "RemovePackages(uint64 4, ['gimp;2;amd64;installed:debian'], true, true)"), 1);

    // A simulation without an answer offers nothing and says it is not known.
    pk().forget("RemovePackages(uint64 4, ['gimp;2;amd64;installed:debian'], true, true)");
    pk().script("RemovePackages", {"", "", {fakepk::error_code(5, "cache broken"), finished(2)}});
    before = packages::unneeded_before({rec("gimp")}, {}, nullptr);
    EXPECT_FALSE(before.known);
    EXPECT_EQ(before.error, "cache broken");
    EXPECT_TRUE(packages::unneeded_after(before, nullptr).pkgs.empty());

    // Snaps and Flatpaks leave nothing for the system's package manager; nothing is asked.
    pk().clear_calls();
    before =
        packages::unneeded_before({rec("a", PkgSource::Snap), rec("b", PkgSource::Flatpak)}, {}, nullptr);
    // Known and empty: there was nothing to ask, which differs from a question that failed.
    EXPECT_TRUE(before.known);
    EXPECT_TRUE(before.pkgs.empty());
    EXPECT_EQ(count_of(pk().calls(), "RemovePackages"), 0);
}

// Without PackageKit apt's autoremove set after the removal is compared with the one
// before: what was unneeded already is not this removal's doing.
TEST_F(Facade, UnneededAfterARemovalThroughApt) {
    dpkg_status();
    packagekit(false);
    std::string state = bin / "apt_state";
    // Found before any real apt-get through PATH. It prints whatever the state file holds at that
    // moment and exits with apt_rc, or 0 while that file does not exist.
    pkgtest::write_exec(bin / "apt-get", "#!/bin/sh\necho \"$@\" >> " + bin / "apt.log" + "\ncat " + state +
                                             "\nexit $(cat " + bin / "apt_rc" + " 2>/dev/null || echo 0)\n");
    testing_support::write_file(state, "Reading package lists...\nRemv libold [1.0]\n");
    auto before = packages::unneeded_before({rec("gimp")}, {}, nullptr);
    EXPECT_TRUE(before.known);
    // The way is kept in the result, so unneeded_after knows that it has to ask apt again and
    // compare.
    EXPECT_EQ(before.way, packages::Unneeded::Way::Apt);
    testing_support::write_file(state,
                                "NOTE: This is only a simulation!\nRemv libgimp [2.10]\nRemv libold [1.0]\n"
                                "Remv libgimp-i18n:i386 [2.10]\n");
    auto after = packages::unneeded_after(before, nullptr);
    EXPECT_TRUE(after.known);
    // Three packages are listed after the removal; libold was there before and is taken out. The
    // suffix in libgimp-i18n:i386 becomes the architecture.
    EXPECT_EQ(names_of(after.pkgs), (std::vector<std::string>{"libgimp", "libgimp-i18n:i386"}));
    EXPECT_EQ(read_file(bin / "apt.log").value_or(""), "-s autoremove\n-s autoremove\n");

    // apt failing before or after: not known, nothing offered.
    testing_support::write_file(bin / "apt_rc", "100\n");
    testing_support::write_file(state, "E: Could not open lock file\n");
    // before is still good here; a failing second run alone is enough to make the result unknown.
    after = packages::unneeded_after(before, nullptr);
    EXPECT_FALSE(after.known);
    EXPECT_TRUE(after.pkgs.empty());
    EXPECT_FALSE(after.error.empty());
    EXPECT_FALSE(packages::unneeded_before({rec("gimp")}, {}, nullptr).known);
}

TEST(UnneededRecords, AptLinesAndTheListingsRecords) {
    // Only lines starting with Remv count, and one without a name is skipped, so three records
    // come out. The version is the first bracket: for libb it is 3.1, not the i386 further on.
    // libc has no bracket and gets an empty version.
    auto pkgs = packages::read_apt_autoremove(
        "Reading state information...\nThe following packages will be REMOVED:\n  liba libb\n"
        "Remv liba [1:2.0-1]\nRemv libb:i386 [3.1] (stable [i386])\nRemv libc\nRemv \nInst x [1]\n");
    ASSERT_EQ(pkgs.size(), 3u);
    EXPECT_EQ(pkgs[0].name, "liba");
    EXPECT_EQ(pkgs[0].version, "1:2.0-1");
    EXPECT_EQ(pkgs[1].name, "libb");
    EXPECT_EQ(pkgs[1].arch, "i386");
    EXPECT_EQ(pkgs[1].version, "3.1");
    EXPECT_EQ(pkgs[2].name, "libc");
    EXPECT_EQ(pkgs[2].version, "");

    auto listed = [](const char* name, const char* arch, std::int64_t size) {
        PackageInfo p{};
        p.id = p.name = name;
        p.arch = arch;
        p.size = size;
        return p;
    };
    std::vector<PackageInfo> listing = {listed("liba", "amd64", 4096), listed("libb", "amd64", 1),
                                        listed("libb", "i386", 2), listed("libd", "amd64", 5),
                                        listed("libd", "i386", 6)};
    listing.push_back(listed("libc", "all", 7));
    listing.back().source = PkgSource::Snap;
    // apt's output carries no sizes, so take_records looks them up in the listing. liba names no
    // architecture but has a single match and takes 4096; libb is matched by its i386.
    std::vector<PackageInfo> found = pkgs;
    PackageInfo d{};
    d.name = "libd";
    found.push_back(d);
    packages::take_records(found, listing);
    EXPECT_EQ(found[0].size, 4096);
    EXPECT_EQ(found[1].size, 2) << "the i386 one";
    // -1 marks a size that is not known. A wrong record would be worse than none, so a doubtful
    // match is not used.
    EXPECT_EQ(found[2].size, -1) << "a snap of that name is not the package";
    EXPECT_EQ(found[3].size, -1) << "two architectures, none named: neither";
}

// Usage times rest on access times, which a root mounted with noatime does not update.
TEST_F(Facade, UsageTimesFollowTheMountTable) {
    EXPECT_TRUE(packages::usage_times_available());
    mounts("/dev/sda1 / ext4 rw,noatime 0 0\n");
    EXPECT_FALSE(packages::usage_times_available());
}

}  // namespace
