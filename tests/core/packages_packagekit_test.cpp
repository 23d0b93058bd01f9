// The PackageKit client against a scripted service on a private bus.
#include <algorithm>
#include <thread>

#include "fake_packagekit.h"
#include "packages_fixture.h"

namespace {

using fakepk::finished;
using fakepk::package;

// Filled in through its address by the bus environment. It stays null when no private bus could be
// started, and SetUp then skips every test before anything uses it.
fakepk::Service* g_service = nullptr;
// GoogleTest has to know an environment before the tests start, hence the registration during
// static initialisation. It also takes ownership of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fakepk::BusEnvironment(&g_service));

// All tests share one scripted service, so its scripts outlive the test that set them. SetUp drops
// the recorded calls and a scripted Resolve; other methods must be scripted by the test that uses
// them.
class PackageKit : public pkgtest::SysRoot {
  protected:
    void SetUp() override {
        if (!g_service) GTEST_SKIP() << "no dbus-daemon to run a private bus";
        SysRoot::SetUp();
        g_service->clear_calls();
        g_service->forget("Resolve");
    }
    void TearDown() override {
        // One test lowers this limit to 300 ms to reach a timeout quickly. It goes back to ten
        // minutes here, even if that test stops halfway.
        pkg_pk_testing::set_run_limit_ms(600000);
        SysRoot::TearDown();
    }
    static fakepk::Service& pk() { return *g_service; }
    // The call must match as a whole, in the notation GLib uses for its variants: a single
    // argument ends in a comma, as in "GetPackages(uint64 4,)", and a method without arguments is
    // its bare name. On failure the message lists what was called instead.
    static ::testing::AssertionResult called(const std::string& call) {
        auto c = pk().calls();
        if (std::find(c.begin(), c.end(), call) != c.end()) return ::testing::AssertionSuccess();
        std::string all;
        for (const auto& x : c) all += "\n  " + x;
        return ::testing::AssertionFailure() << call << " not among:" << all;
    }
    // With nothing but a name the client knows neither version nor architecture and depends on
    // what Resolve answers.
    static PackageInfo named(const std::string& name) {
        PackageInfo p{};
        p.name = name;
        return p;
    }
};

TEST_F(PackageKit, ListTurnsPackageIdsIntoRecords) {
    pk().script("GetPackages", {"",
                                "",
                                {package(1, "bash;5.2-15;amd64;installed:debian", "GNU shell"),
                                 {"Package", g_variant_new("(s)", "wrong type")},
                                 package(1, "noversion", "no semicolon"),
                                 package(1, "half;1.0", ""),
                                 finished(1)}});
    // Four signals give three records, as the one with the wrong argument type is ignored. An id
    // without semicolons becomes the name. In "half;1.0" no second semicolon closes the version,
    // so the version stays empty.
    auto list = pkg_pk::list(nullptr);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].id, "bash;5.2-15;amd64;installed:debian");
    EXPECT_EQ(list[0].name, "bash");
    EXPECT_EQ(list[0].version, "5.2-15");
    EXPECT_EQ(list[0].summary, "GNU shell");
    EXPECT_EQ(list[1].name, "noversion");
    EXPECT_EQ(list[1].version, "");
    EXPECT_EQ(list[2].name, "half");
    EXPECT_EQ(list[2].version, "");
    for (const auto& p : list) {
        EXPECT_EQ(p.source, PkgSource::System);
        EXPECT_EQ(p.size, -1);
        EXPECT_EQ(p.installed, 0);
        EXPECT_TRUE(p.user_installed);
        // Without a tool that knows the difference, packages count as installed by the user, but
        // the second flag says that this is an assumption.
        EXPECT_FALSE(p.user_installed_known);
    }
    EXPECT_TRUE(called("SetHints(['interactive=true'],)"));
    EXPECT_TRUE(called("GetPackages(uint64 4,)"));

    // An end with status 2 is a failure and gives an empty list.
    pk().script("GetPackages", {"", "", {finished(2)}});
    EXPECT_TRUE(pkg_pk::list(nullptr).empty());
}

TEST_F(PackageKit, DnfNamesTheUserInstalledPackages) {
    testing_support::TempDir bin;
    // The script accepts one exact command line, whose format ends in a real line break, and
    // leaves with 3 for any other. Its output has a trailing blank, a carriage return and an empty
    // line, all of which must vanish to leave just the two names.
    pkgtest::write_exec(bin / "dnf",
                        "#!/bin/sh\n[ \"$*\" = 'repoquery --userinstalled --qf %{name}\n' ] || exit 3\n"
                        "printf 'bash \\r\\n\\nvim\\n'\n");
    testing_support::EnvGuard path("PATH", bin.path() + ":/usr/bin:/bin");
    EXPECT_EQ(pkg_pk::dnf_user_installed(), (std::set<std::string>{"bash", "vim"}));
    pk().script(
        "GetPackages",
        {"", "", {package(1, "bash;5;x86_64;fedora", ""), package(1, "glibc;2;x86_64;f", ""), finished(1)}});
    auto list = pkg_pk::list(nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].user_installed && list[0].user_installed_known);
    // Since dnf has answered, a package it does not name is known to be a dependency; this differs
    // from the case without dnf, where the flag is a guess.
    EXPECT_TRUE(!list[1].user_installed && list[1].user_installed_known);
    // The name is printed but the status is 1, so the answer must be thrown away and not taken for
    // the complete set.
    pkgtest::write_exec(bin / "dnf", "#!/bin/sh\necho bash\nexit 1\n");
    EXPECT_TRUE(pkg_pk::dnf_user_installed().empty());
}

TEST_F(PackageKit, ResolveNeverGuessesBetweenArchitectures) {
    pk().resolve("gimp", {"gimp;2.10;amd64;installed:debian"});
    EXPECT_EQ(pkg_pk_testing::resolve_id("gimp"), "gimp;2.10;amd64;installed:debian");
    EXPECT_TRUE(called("Resolve(uint64 4, ['gimp'])"));
    EXPECT_EQ(pkg_pk_testing::resolve_id("unknown"), "");
    // Two ids fit the name, so the answer is empty, just as for an unknown name. Taking the first
    // could remove the package of the wrong architecture.
    pk().resolve("multi", {"multi;1;amd64;installed:debian", "multi;1;i386;installed:debian"});
    EXPECT_EQ(pkg_pk_testing::resolve_id("multi"), "") << "a name alone does not tell the two apart";
}

TEST_F(PackageKit, RemoveAndSimulationUseTheRecordsArchitectureAndVersion) {
    pk().resolve("multi", {"multi;1;amd64;installed:debian", "multi;1;i386;installed:debian",
                           "multi;0.9;armhf;installed:debian"});
    pk().script("RemovePackages", {"", "", {finished(1)}});
    PackageInfo i386 = named("multi");
    // The last part differs from the daemon's "installed:debian", so comparing whole ids would
    // find nothing. Name, version and architecture decide, and the request has to carry the id
    // that the daemon gave.
    i386.id = "multi;1;i386;installed";  // as the dpkg listing writes it
    PackageInfo armhf = named("multi");
    // This record has no id at all; its architecture and version fields do the same work.
    armhf.arch = "armhf";
    armhf.version = "0.9";
    std::string error;
    EXPECT_TRUE(pkg_pk::remove(i386, error)) << error;
    EXPECT_TRUE(called("RemovePackages(uint64 0, ['multi;1;i386;installed:debian'], true, false)"));
    EXPECT_TRUE(pkg_pk::remove(armhf, error)) << error;
    EXPECT_TRUE(called("RemovePackages(uint64 0, ['multi;0.9;armhf;installed:debian'], true, false)"));

    // The earlier removals are wiped from the record so that the loop below can show that neither
    // failed attempt reached RemovePackages.
    pk().clear_calls();
    EXPECT_FALSE(pkg_pk::remove(named("multi"), error));
    // An ambiguous name is a general failure, since the package does exist; for s390x below
    // nothing fits, and that counts as not found.
    EXPECT_EQ(error, "error.remove_failed");
    PackageInfo s390 = named("multi");
    s390.arch = "s390x";
    EXPECT_FALSE(pkg_pk::remove(s390, error));
    EXPECT_EQ(error, "error.package_not_found") << "that architecture is not installed";
    for (const auto& c : pk().calls()) EXPECT_EQ(c.find("RemovePackages"), std::string::npos) << c;

    // The simulation's answer holds the chosen i386 package and what needs it;
    // the amd64 package of the same name is collateral like any other.
    pk().script("RemovePackages", {"",
                                   "",
                                   {package(1, "multi;1;i386;installed:debian", ""),
                                    package(1, "multi;1;amd64;installed:debian", ""),
                                    package(1, "user;1;i386;installed:debian", ""), finished(1)}});
    auto impact = pkg_pk::simulate_remove({i386}, error);
    EXPECT_EQ(error, "");
    ASSERT_EQ(impact.size(), 2u);
    EXPECT_EQ(impact[0].id, "multi;1;amd64;installed:debian");
    EXPECT_EQ(impact[0].arch, "amd64");
    EXPECT_EQ(impact[1].name, "user");
    // A simulation differs from a real removal in the first argument, 4 here against 0 above. If
    // it were lost, the check itself would remove packages.
    EXPECT_TRUE(called("RemovePackages(uint64 4, ['multi;1;i386;installed:debian'], true, false)"));
    EXPECT_TRUE(pkg_pk::simulate_remove({named("multi")}, error).empty());
    // The ambiguous name gives an empty list, which alone would read as "nothing else is
    // affected"; the error is what tells the two apart.
    EXPECT_EQ(error, "guard.impact_unknown");
}

// A failed removal comes back in two forms: with a text to show, or with an empty error that means
// the user cancelled. The daemon's own message wins over the general key, but not over a cancelled
// end, as the row with the message "gone" shows.
TEST_F(PackageKit, RemoveOutcomes) {
    pk().resolve("gimp", {"gimp;2.10;amd64;installed:debian"});
    struct Case {
        const char* what;
        fakepk::Script script;
        bool ok;
        const char* error;
    };
    Case cases[] = {
        {"success", {"", "", {finished(1)}}, true, ""},
        {"failed without a message", {"", "", {finished(2)}}, false, "error.remove_failed"},
        {"failed with a message",
         {"", "", {fakepk::error_code(5, "dep missing"), finished(2)}},
         false,
         "dep missing"},
        // A dismissed or refused prompt is a quiet cancel; 12 is group-list-invalid.
        {"not authorised", {"", "", {fakepk::error_code(48, "x"), finished(2)}}, false, ""},
        {"other code 12", {"", "", {fakepk::error_code(12, "x"), finished(2)}}, false, "x"},
        {"policy", {"", "", {fakepk::error_code(3, "RefusedByPolicy"), finished(2)}}, false, ""},
        {"cancelled", {"", "", {fakepk::error_code(5, "gone"), finished(3)}}, false, ""},
        {"refused call",
         {"org.freedesktop.PackageKit.Transaction.NotAuthorized", "not allowed", {}},
         false,
         ""},
        {"other call error",
         {"org.freedesktop.PackageKit.Transaction.Broken", "it broke", {}},
         false,
         "it broke"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        pk().script("RemovePackages", std::move(c.script));
        // A leftover text, so that the rows expecting an empty error prove that remove clears it.
        std::string error = "stale";
        EXPECT_EQ(pkg_pk::remove(named("gimp"), error), c.ok);
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(called("RemovePackages(uint64 0, ['gimp;2.10;amd64;installed:debian'], true, false)"));
    std::string error;
    pk().clear_calls();
    EXPECT_FALSE(pkg_pk::remove(named("absent"), error));
    EXPECT_EQ(error, "error.package_not_found");
    for (const auto& c : pk().calls()) EXPECT_EQ(c.find("RemovePackages"), std::string::npos);
}

TEST_F(PackageKit, SimulatedRemovalGivesTheCollateral) {
    pk().resolve("libfoo", {"libfoo;1;amd64;installed:debian"});
    pk().resolve("bar", {"bar;2;amd64;installed:debian"});
    pk().script("RemovePackages", {"",
                                   "",
                                   {package(1, "libfoo;1;amd64;installed:debian", ""),
                                    package(1, "foo-app;1;amd64;installed:debian", "uses libfoo"),
                                    package(1, "bar;2;amd64;installed:debian", ""), finished(1)}});
    std::string error = "stale";
    // One of the three names is unknown to the service. It is left out, and the other two go into
    // a single request, so that a package needed by both is judged once. The reply holds three
    // packages, and taking away the two chosen ones leaves foo-app.
    auto impact = pkg_pk::simulate_remove({named("libfoo"), named("nothere"), named("bar")}, error);
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(impact.size(), 1u);
    EXPECT_EQ(impact[0].name, "foo-app");
    EXPECT_TRUE(
        called("RemovePackages(uint64 4, ['libfoo;1;amd64;installed:debian', "
               "'bar;2;amd64;installed:debian'], true, false)"));

    pk().clear_calls();
    // If no name resolves there is nothing to simulate: no request, an empty list and no error.
    EXPECT_TRUE(pkg_pk::simulate_remove({named("nothere")}, error).empty());
    EXPECT_TRUE(error.empty()) << "nothing resolved: no unknown impact";
    EXPECT_FALSE(called("RemovePackages(uint64 4, [], true, false)"));
    EXPECT_TRUE(pkg_pk::simulate_remove({}, error).empty());
    EXPECT_TRUE(error.empty());

    struct Case {
        const char* what;
        fakepk::Script script;
        const char* error;
    };
    Case cases[] = {
        {"cancelled", {"", "", {finished(3)}}, "guard.impact_unknown"},
        {"refused",
         {"org.freedesktop.PackageKit.Transaction.NotAuthorized", "no", {}},
         "guard.impact_unknown"},
        {"cut off", {"", "", {package(1, "x;1;a;b", "")}}, "guard.impact_unknown"},
        {"failed", {"", "", {fakepk::error_code(5, "conflict"), finished(2)}}, "conflict"},
    };
    // The "cut off" replies never send a finish signal, so the time limit alone ends the wait. The
    // package that did arrive in such a reply must not be passed on, as the list may be
    // incomplete.
    pkg_pk_testing::set_run_limit_ms(300);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        pk().script("RemovePackages", std::move(c.script));
        EXPECT_TRUE(pkg_pk::simulate_remove({named("libfoo")}, error).empty());
        EXPECT_EQ(error, c.error);
    }

    // A Resolve that fails is not the same as a name PackageKit does not know.
    pk().script("RemovePackages",
                {"", "", {package(1, "foo-app;1;amd64;installed:debian", ""), finished(1)}});
    // RemovePackages is scripted to succeed at this point, so a Resolve failure that was ignored
    // would show up as foo-app in the result or as a missing error.
    Case resolve_cases[] = {
        {"resolve failed", {"", "", {finished(2)}}, "guard.impact_unknown"},
        {"resolve refused",
         {"org.freedesktop.PackageKit.Transaction.NotAuthorized", "no", {}},
         "guard.impact_unknown"},
        {"resolve cut off", {"", "", {}}, "guard.impact_unknown"},
        {"resolve error", {"", "", {fakepk::error_code(5, "cache broken"), finished(2)}}, "cache broken"},
    };
    for (auto& c : resolve_cases) {
        SCOPED_TRACE(c.what);
        pk().script("Resolve", std::move(c.script));
        EXPECT_TRUE(pkg_pk::simulate_remove({named("libfoo")}, error).empty());
        EXPECT_EQ(error, c.error);
    }
    // The scripted Resolve would otherwise stay on the shared service.
    pk().forget("Resolve");
}

// A daemon that takes its time: the caller's cancel flag ends the check within a
// second, wherever it hangs, and the daemon is told to cancel what it started.
TEST_F(PackageKit, ACancelledCheckEndsWithinASecond) {
    pk().resolve("libfoo", {"libfoo;1;amd64;installed:debian"});
    struct Case {
        const char* what;
        const char* method;
        fakepk::Script script;
    };
    // There are two places to hang in each of two methods. Without a finish signal the call is
    // answered but the transaction never ends; the trailing true withholds even the answer to the
    // call.
    Case cases[] = {
        {"simulation never finishes", "RemovePackages", {"", "", {package(1, "x;1;a;b", "")}}},
        {"simulation never answers", "RemovePackages", {"", "", {}, true}},
        {"resolve never finishes", "Resolve", {"", "", {}}},
        {"resolve never answers", "Resolve", {"", "", {}, true}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A scripted Resolve would hide the known id of libfoo, which survives this call. The
        // cases that hang in RemovePackages need that id, or the check would end early with
        // nothing to simulate.
        pk().forget("Resolve");
        pk().script(c.method, std::move(c.script));
        pk().clear_calls();
        std::atomic<bool> cancel{false};
        std::string error = "stale";
        std::vector<PackageInfo> impact{named("stale")};
        // This flag is atomic because it is read while the worker runs. The impact and the error
        // are plain variables, so they may be looked at only after the join.
        std::atomic<bool> done{false};
        std::thread worker([&] {
            impact = pkg_pk::simulate_remove({named("libfoo")}, error, &cancel);
            done = true;
        });
        // Long enough for the worker to reach the place where it hangs. The flag must still be
        // unset afterwards, or the test would measure a check that ended by itself.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(done) << "the check ended before the cancel";
        auto asked = std::chrono::steady_clock::now();
        cancel = true;
        worker.join();
        auto took = std::chrono::steady_clock::now() - asked;
        EXPECT_LT(took, std::chrono::milliseconds(1000));
        EXPECT_TRUE(impact.empty());
        // Cancelling has a key of its own, so the caller can tell it from an impact that could not
        // be worked out.
        EXPECT_EQ(error, "guard.check_cancelled");
        // The daemon hears of it (the call is not waited for).
        for (int i = 0; i < 200 && !called("Cancel"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(called("Cancel"));
    }
    pk().forget("Resolve");

    // Set before the check: nothing is asked.
    pk().clear_calls();
    // With the flag already up, not even a Resolve may go out.
    std::atomic<bool> cancel{true};
    std::string error;
    EXPECT_TRUE(pkg_pk::simulate_remove({named("libfoo")}, error, &cancel).empty());
    EXPECT_EQ(error, "guard.check_cancelled");
    EXPECT_TRUE(pk().calls().empty());
}

TEST_F(PackageKit, Updates) {
    pk().script("GetUpdates", {"",
                               "",
                               {package(8, "openssl;3.0.14;amd64;debian-security", "TLS"),
                                package(2, "vim;9.1;amd64;debian", "editor"), finished(1)}});
    std::string error = "stale";
    auto ups = pkg_pk::updates(error);
    EXPECT_TRUE(error.empty());
    ASSERT_EQ(ups.size(), 2u);
    EXPECT_EQ(ups[0].id, "openssl;3.0.14;amd64;debian-security");
    EXPECT_EQ(ups[0].name, "openssl");
    EXPECT_EQ(ups[0].version, "3.0.14");
    EXPECT_EQ(ups[0].summary, "TLS");
    // The kind of update is handed on as the number the daemon sent, so the two packages keep
    // their 8 and 2.
    EXPECT_EQ(ups[0].info, 8u);
    EXPECT_EQ(ups[1].info, 2u);
    EXPECT_TRUE(called("GetUpdates(uint64 0,)"));
    pk().script("GetUpdates", {"", "", {finished(2)}});
    EXPECT_TRUE(pkg_pk::updates(error).empty());
    EXPECT_EQ(error, "updates.err_check_failed");
}

TEST_F(PackageKit, InstallUpdatesReportsProgress) {
    std::string error = "stale";
    EXPECT_TRUE(pkg_pk::install_updates({}, error, {}));
    EXPECT_TRUE(error.empty());
    // An empty selection is a success and must not start a transaction.
    EXPECT_TRUE(pk().calls().empty()) << "no ids: PackageKit is not contacted";

    using fakepk::item;
    using fakepk::status;
    pk().script("UpdatePackages",
                {"",
                 "",
                 {status(31), status(8), status(8), status(9), item("a;1;x;r", 3), item("a;1;x;r", 3),
                  item("b;1;x;r", 2), status(9), item("b;1;x;r", 3), status(4), finished(1)}});
    // The defaulted comparison lets the whole sequence be checked at once, so a missing, extra or
    // misplaced report fails the test.
    struct Call {
        std::string phase;
        int done, total;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> seen;
    EXPECT_TRUE(
        pkg_pk::install_updates({"a;1;x;r", "b;1;x;r"}, error, [&](const std::string& p, int d, int t) {
            seen.push_back({p, d, t});
        }));
    EXPECT_TRUE(called("UpdatePackages(uint64 2, ['a;1;x;r', 'b;1;x;r'])"));
    // Status 31 opens the list, and the second 8 adds nothing. Status 9 starts installing at 0.
    // Package a is counted once although it is reported twice, b counts with its 3 but not with
    // its 2, and the repeated 9 is silent. The final 4 changes the status, hence the second report
    // with 2 of 2.
    std::vector<Call> want = {{"updates.phase_auth", 0, 2}, {"updates.phase_download", 0, 2},
                              {"updates.installing", 0, 2}, {"updates.installing", 1, 2},
                              {"updates.installing", 2, 2}, {"updates.installing", 2, 2}};
    EXPECT_EQ(seen, want);

    // The same from a daemon that changes the Status property instead of
    // sending StatusChanged; a repeated value is one report.
    using fakepk::status_property;
    pk().script("UpdatePackages", {"",
                                   "",
                                   {status_property(31), status_property(8), status(8), status_property(9),
                                    item("a;1;x;r", 3), item("b;1;x;r", 3), finished(1)}});
    // The callback appends, so the reports of the first run have to go.
    seen.clear();
    EXPECT_TRUE(
        pkg_pk::install_updates({"a;1;x;r", "b;1;x;r"}, error, [&](const std::string& p, int d, int t) {
            seen.push_back({p, d, t});
        }));
    want = {{"updates.phase_auth", 0, 2},
            {"updates.phase_download", 0, 2},
            {"updates.installing", 0, 2},
            {"updates.installing", 1, 2},
            {"updates.installing", 2, 2}};
    EXPECT_EQ(seen, want);

    struct Case {
        fakepk::Script script;
        bool ok;
        const char* error;
    };
    // Code 48 has a message key of its own here, whereas remove answers it with an empty error.
    // Code 12 passes on the daemon's text. The callback is empty in all four rows, so progress
    // must be optional.
    Case cases[] = {
        {{"", "", {fakepk::error_code(48, "auth"), finished(2)}}, false, "updates.err_not_authorized"},
        {{"", "", {fakepk::error_code(12, "group"), finished(2)}}, false, "group"},
        {{"", "", {finished(2)}}, false, "updates.err_install_failed"},
        {{"", "", {finished(3)}}, false, "updates.err_cancelled"}};
    for (auto& c : cases) {
        pk().script("UpdatePackages", std::move(c.script));
        EXPECT_EQ(pkg_pk::install_updates({"a;1;x;r"}, error, {}), c.ok);
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(PackageKit, NetworkState) {
    pk().set_network_state(1);
    EXPECT_TRUE(pkg_pk::network_offline());
    pk().set_network_state(2);
    EXPECT_FALSE(pkg_pk::network_offline());
}

TEST_F(PackageKit, ReleaseBackendLock) {
    put("proc/1/comm", "init\n");
    // This entry names the daemon, but "self" is not a process number, so it must not count as a
    // running packagekitd.
    put("proc/self/comm", "packagekitd\n");
    EXPECT_TRUE(pkg_pk::release_backend_lock(0));
    EXPECT_FALSE(called("SuggestDaemonQuit")) << "no daemon, no request";

    std::string comm = put("proc/4242/comm", "packagekitd\n");
    // An empty hook plays a daemon that ignores the request: its process entry stays, and with no
    // time to wait the result is false.
    pk().on_quit({});
    EXPECT_FALSE(pkg_pk::release_backend_lock(0));
    EXPECT_TRUE(called("SuggestDaemonQuit"));
    // Removing the entry stands for the daemon's exit. The path is captured by copy because the
    // hook runs inside the service.
    pk().on_quit([comm] { std::remove(comm.c_str()); });
    EXPECT_TRUE(pkg_pk::release_backend_lock(0));
    // The hook must not fire in later tests, which use the same service.
    pk().on_quit({});
}

TEST_F(PackageKit, TransactionsOnSeveralThreads) {
    pk().script("GetPackages", {"", "", {package(1, "a;1;x;r", ""), package(1, "b;1;x;r", ""), finished(1)}});
    std::vector<std::size_t> sizes(4);
    std::vector<std::thread> threads;
    // The vector has its full size before the first thread starts and each thread writes its own
    // element, so no lock is needed. The sizes are compared after the joins, and the 2 in each
    // shows that no transaction picked up the signals of another.
    for (std::size_t i = 0; i < sizes.size(); ++i)
        threads.emplace_back([&sizes, i] { sizes[i] = pkg_pk::list(nullptr).size(); });
    for (auto& t : threads) t.join();
    for (auto s : sizes) EXPECT_EQ(s, 2u);
}

}  // namespace
