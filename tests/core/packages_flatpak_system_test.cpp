// The flatpak backend against the real flatpak tool: a tiny runtime and
// application built offline into a local repository and installed for a
// temporary user.
#include <unistd.h>

#include <map>
#include <set>

#include "core/catalog.h"
#include "core/clean_model.h"
#include "core/environment.h"
#include "core/paths.h"
#include "flatpak_repo.h"

namespace {

using testing_support::EnvGuard;
using testing_support::run;

// Part of each full id compared below, which reads application/architecture/branch, so the tests
// hold on any machine.
const std::string& kArch = flatpaktest::arch();

// Leaves five refs in the user installation, each with a part to play: an application, the
// platform it uses, that platform's Locale extension, a spare runtime nobody uses and a pinned one
// nobody uses.
class RealFlatpak : public flatpaktest::LocalRepo {
  protected:
    void SetUp() override {
        if (!testing_support::have_program("flatpak")) GTEST_SKIP() << "flatpak is not installed";
        env_testing::reset_cache();
        for (const char* id :
             {"org.test.Platform", "org.test.Platform.Locale", "org.test.Spare", "org.test.Pinned"})
            ASSERT_TRUE(export_runtime(id)) << id;
        ASSERT_TRUE(add_remote());
        // No one can answer a question during a test, so each installation runs with -y and
        // --noninteractive.
        ASSERT_TRUE(flatpak({"install", "--user", "-y", "--noninteractive", "local", "org.test.Platform",
                             "org.test.Platform.Locale", "org.test.Spare", "org.test.Pinned"}));
        ASSERT_TRUE(build_app());
        ASSERT_TRUE(flatpak({"install", "--user", "-y", "--noninteractive", "local", "org.test.App"}));
        // Runtimes installed by hand come pinned; only org.test.Pinned keeps its pin.
        for (const char* id : {"org.test.Platform", "org.test.Platform.Locale", "org.test.Spare"})
            flatpak({"pin", "--user", "--remove", std::string("runtime/") + id + "/" + kArch + "/1"});
    }
    void TearDown() override { env_testing::reset_cache(); }
};

TEST_F(RealFlatpak, ListSizesTimesUnusedAndRemove) {
    ASSERT_TRUE(pkg_flatpak::available());
    auto list = pkg_flatpak::list(nullptr);
    ASSERT_EQ(list.size(), 5u);
    EXPECT_EQ(list[0].id, "org.test.App/" + kArch + "/stable") << "applications first";
    const auto& app = list[0];
    EXPECT_TRUE(app.user_installed);
    EXPECT_GT(app.size, 0);
    struct stat st {};
    // stat follows the active link, so the expected installation time is that of the deployed
    // directory behind it.
    ASSERT_EQ(
        stat((home.home() + "/.local/share/flatpak/app/org.test.App/" + kArch + "/stable/active").c_str(),
             &st),
        0);
    EXPECT_EQ(app.installed, st.st_mtime);
    EXPECT_EQ(app.usage_basis, UsageBasis::Unknown);
    for (const auto& p : list) {
        SCOPED_TRACE(p.id);
        EXPECT_EQ(p.source, PkgSource::Flatpak);
        EXPECT_GT(p.installed, 0);
        EXPECT_GT(p.size, 0);
        // Compares addresses, not contents: p refers into list, so this is true for the first
        // entry alone. The application counts as installed by the user, the runtimes do not.
        EXPECT_EQ(p.user_installed, &p == &list[0]);
    }

    // An empty data folder is not use; something the app wrote inside it is.
    pkgtest::make_dirs(home.home() + "/.var/app/org.test.App");
    EXPECT_EQ(pkg_flatpak::list(nullptr)[0].usage_basis, UsageBasis::Unknown);
    pkgtest::make_dirs(home.home() + "/.var/app/org.test.App/config");
    testing_support::write_file(home.home() + "/.var/app/org.test.App/config/settings", "x");
    EXPECT_EQ(pkg_flatpak::list(nullptr)[0].usage_basis, UsageBasis::Reported);

    // Three of the four runtimes are left out: Platform is used by the application, Locale belongs
    // to Platform and Pinned keeps its pin.
    auto unused = pkg_flatpak::unused_runtimes(nullptr);
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_EQ(unused[0].id, "org.test.Spare/" + kArch + "/1");
    EXPECT_TRUE(unused[0].orphan);

    std::string error;
    EXPECT_TRUE(pkg_flatpak::remove(app, error)) << error;
    auto after = pkg_flatpak::list(nullptr);
    EXPECT_EQ(after.size(), 4u);
    for (const auto& p : after) EXPECT_NE(p.id, app.id);
    // app refers into the first list, which is unchanged, so the record still names a ref that is
    // gone by now. Removing it again must fail with a message and not pass as done.
    EXPECT_FALSE(pkg_flatpak::remove(app, error));
    EXPECT_EQ(error, "error.flatpak_remove_failed");
}

// Both copies have the same id, so the installation in the record has to decide which one is
// removed.
TEST_F(RealFlatpak, AnAppInTheUserAndTheSystemInstallationIsRemovedFromTheChosenOne) {
    ASSERT_TRUE(flatpak({"remote-add", "--system", "--no-gpg-verify", "local", repo}));
    ASSERT_TRUE(flatpak(
        {"install", "--system", "-y", "--noninteractive", "local", "org.test.Platform", "org.test.App"}));
    auto list = packages::list_flatpaks(nullptr);
    // Sets shares_name, which is false in a fresh listing; without this step the check of
    // p.shares_name below would fail.
    packages::mark_shared_names(list);
    std::vector<PackageInfo> apps;
    for (const auto& p : list)
        if (p.id == "org.test.App/" + kArch + "/stable") apps.push_back(p);
    ASSERT_EQ(apps.size(), 2u);
    std::set<std::string> where;
    for (const auto& p : apps) {
        EXPECT_TRUE(p.shares_name);
        where.insert(packages::distinction(p));
    }
    EXPECT_EQ(where, (std::set<std::string>{"user", "system"}));
    const PackageInfo& system = apps[0].installation == "system" ? apps[0] : apps[1];
    std::string error;
    EXPECT_TRUE(pkg_flatpak::remove(system, error)) << error;
    std::vector<std::string> left;
    for (const auto& p : pkg_flatpak::list(nullptr))
        if (p.id == system.id) left.push_back(p.installation);
    // The id is still listed once, from the user installation: the removal touched the system copy
    // alone.
    EXPECT_EQ(left, std::vector<std::string>{"user"});
}

// The clean-up's command for unused runtimes runs through pkexec without a
// terminal (stdin on /dev/null, where flatpak would otherwise ask and answer "n")
// and really removes the unused runtime of the system installation; what it freed
// is measured.
TEST_F(RealFlatpak, CleanUpRemovesAnUnusedSystemRuntimeWithoutAQuestion) {
    if (!testing_support::is_root()) GTEST_SKIP() << "the system installation needs root";
    std::string sysroot = work / "sysroot";
    // Lies inside the root given to set_system_root below, so the flatpak tool and the clean-up
    // look at the same installation. It has to be set before the first --system command.
    EnvGuard system_dir("FLATPAK_SYSTEM_DIR", sysroot + "/var/lib/flatpak");
    ASSERT_TRUE(flatpak({"remote-add", "--system", "--no-gpg-verify", "local", repo}));
    ASSERT_TRUE(flatpak({"install", "--system", "-y", "--noninteractive", "local", "org.test.Spare"}));
    flatpak({"pin", "--system", "--remove", "runtime/org.test.Spare/" + kArch + "/1"});
    // A stand-in pkexec that runs its command as it is.
    pkgtest::write_exec(work / "bin/pkexec",
                        "#!/bin/sh\necho \"$*\" >> '" + work / "pkexec.log" + "'\nexec \"$@\"\n");
    EnvGuard path("PATH", work / "bin" + ":" + std::getenv("PATH"));
    paths_testing::set_system_root(sysroot);
    env_testing::reset_cache();
    // The root has just changed, so catalogue entries built for the earlier one must be dropped
    // before the rows are read.
    catalog::invalidate();
    std::vector<CategoryDef> rows;
    for (const auto& d : catalog::all())
        if (d.id == "apps.flatpak_unused") rows.push_back(d);
    ASSERT_EQ(rows.size(), 1u);
    clean_model::ScanOutcome scan = clean_model::scan(rows, nullptr);
    // Holds pointers into scan.groups, so scan has to stay alive and unchanged until sort_chosen
    // has made the plan from them.
    std::vector<const CleanItem*> chosen;
    for (const auto& g : scan.groups)
        for (const auto& it : g.items) chosen.push_back(&it);
    ASSERT_FALSE(chosen.empty());
    clean_model::Plan plan = clean_model::sort_chosen(scan.groups, chosen);
    ASSERT_EQ(plan.commands.size(), 1u);
    std::atomic<bool> cancel{false};
    clean_model::JobOutcome out = clean_model::run_job(
        plan, {}, [](const clean_model::JobStep&) {}, cancel);
    // The override is global state, so it is taken back as soon as the job is done, ahead of the
    // checks.
    paths_testing::set_system_root("");
    catalog::invalidate();
    EXPECT_EQ(out.message, "");
    EXPECT_FALSE(out.root_failed);
    EXPECT_GT(out.freed, 0);
    EXPECT_NE(testing_support::read_file(work / "pkexec.log").value_or(""), "");
    // Asks the tool itself and not the application's own listing, so the result does not rest on
    // the code being tested.
    auto left = run({"flatpak", "list", "--system", "--runtime", "--columns=application"});
    EXPECT_EQ(left.out.find("org.test.Spare"), std::string::npos) << left.out;
}

// A runtime chosen alone names the app that uses it, before the removal and when flatpak
// refuses it; chosen with the app, both go, the app first.
TEST_F(RealFlatpak, ARuntimeInUseNamesItsAppAndGoesAfterIt) {
    auto list = packages::list_flatpaks(nullptr);
    PackageInfo app, platform;
    for (const auto& p : list) {
        if (p.id == "org.test.App/" + kArch + "/stable") app = p;
        if (p.id == "org.test.Platform/" + kArch + "/1") platform = p;
    }
    // A record that was not found keeps an empty id, and the removals below would then be about
    // nothing.
    ASSERT_FALSE(app.id.empty());
    ASSERT_FALSE(platform.id.empty());
    EXPECT_TRUE(platform.runtime);
    EXPECT_FALSE(app.runtime);

    std::atomic<bool> cancel{false};
    auto users = packages::runtime_users({platform}, &cancel);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users[0].known);
    EXPECT_EQ(users[0].apps, std::vector<std::string>{"org.test.App"});
    EXPECT_NE(packages::runtime_users_text(users).find("org.test.App"), std::string::npos);

    // flatpak refuses to remove a runtime that is in use. The job reports this with the name of
    // the application, so the user learns what stands in the way.
    auto refused = packages::remove_all({platform}, &cancel, nullptr);
    EXPECT_EQ(refused.removed, 0);
    EXPECT_NE(refused.error.find("org.test.App"), std::string::npos) << refused.error;

    // The same runtime, now chosen with its application: there is still one entry, for the
    // runtime, but no user is left to warn about and the text is empty.
    users = packages::runtime_users({platform, app}, &cancel);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(users[0].known);
    EXPECT_TRUE(users[0].apps.empty());
    EXPECT_EQ(packages::runtime_users_text(users), "");
    std::vector<std::string> order;
    // The platform is passed first on purpose. The callback shows that the job turns the order
    // round, since the runtime can go only once its application has gone.
    auto job =
        packages::remove_all({platform, app}, &cancel, [&](const PackageInfo& p) { order.push_back(p.id); });
    EXPECT_EQ(job.error, "");
    EXPECT_EQ(job.removed, 2);
    EXPECT_EQ(order, (std::vector<std::string>{app.id, platform.id}));
    for (const auto& p : pkg_flatpak::list(nullptr)) {
        EXPECT_NE(p.id, app.id);
        EXPECT_NE(p.id, platform.id);
    }
}

}  // namespace
