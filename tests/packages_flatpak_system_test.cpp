// The flatpak backend against the real flatpak tool: a tiny runtime and
// application built offline into a local repository and installed for a
// temporary user.
#include <unistd.h>

#include <map>

#include "environment.h"
#include "packages_fixture.h"

namespace {

using testing_support::EnvGuard;
using testing_support::run;

// Builds four runtimes and one application, installs them for a temporary user and checks how
// pkg_flatpak lists them, finds the unused one and removes the application. SetUp depends on its
// order: the runtimes are exported and installed before the application is built on one of them,
// and the pins come off last. The test then works through that one installation step by step, so
// its later checks rely on the earlier ones.
const std::string kArch = [] {
    // Runs before main, so before SetUp has looked for flatpak. The trailing newline has to go
    // because the value is put into refs such as runtime/org.test.Spare/ARCH/1.
    auto r = run({"flatpak", "--default-arch"});
    std::string a = r.out;
    while (!a.empty() && (a.back() == '\n' || a.back() == ' ')) a.pop_back();
    return a;
}();

class RealFlatpak : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!testing_support::have_program("flatpak")) GTEST_SKIP() << "flatpak is not installed";
        env_testing::reset_cache();
        repo = work / "repo";
        for (const char* id :
             {"org.test.Platform", "org.test.Platform.Locale", "org.test.Spare", "org.test.Pinned"})
            ASSERT_TRUE(export_runtime(id)) << id;
        ASSERT_TRUE(flatpak({"remote-add", "--user", "--no-gpg-verify", "local", repo}));
        ASSERT_TRUE(flatpak({"install", "--user", "-y", "--noninteractive", "local", "org.test.Platform",
                             "org.test.Platform.Locale", "org.test.Spare", "org.test.Pinned"}));
        // build-init names org.test.Platform as both SDK and runtime, so it has to be installed by
        // now.
        ASSERT_TRUE(build_app());
        ASSERT_TRUE(flatpak({"install", "--user", "-y", "--noninteractive", "local", "org.test.App"}));
        // Runtimes installed by hand come pinned; only org.test.Pinned keeps its pin.
        for (const char* id : {"org.test.Platform", "org.test.Platform.Locale", "org.test.Spare"})
            flatpak({"pin", "--user", "--remove", std::string("runtime/") + id + "/" + kArch + "/1"});
    }
    void TearDown() override { env_testing::reset_cache(); }

    // Takes the arguments without the program name, subcommand first, since args[1] names the
    // failed step. A failure is recorded even where the caller ignores the result, as with the
    // pins.
    bool flatpak(std::vector<std::string> args) {
        args.insert(args.begin(), "flatpak");
        auto r = run(args);
        if (r.exit_status != 0) ADD_FAILURE() << args[1] << ": " << r.err;
        return r.exit_status == 0;
    }
    bool export_runtime(const std::string& id) {
        std::string dir = work / id;
        pkgtest::make_dirs(dir + "/files");
        pkgtest::make_dirs(dir + "/usr/bin");
        // Some content, so that the size the test later expects to be above 0 has something to
        // count.
        testing_support::write_file(dir + "/usr/bin/tool", std::string(3000, 'r'));
        testing_support::write_file(dir + "/metadata", "[Runtime]\nname=" + id + "\nruntime=" + id + "/" +
                                                           kArch + "/1\nsdk=" + id + "/" + kArch + "/1\n");
        return flatpak({"build-export", "--runtime", repo, dir, "1"});
    }
    bool build_app() {
        std::string dir = work / "app";
        if (!flatpak({"build-init", dir, "org.test.App", "org.test.Platform", "org.test.Platform", "1"}))
            return false;
        pkgtest::write_exec(dir + "/files/bin/hello", "#!/bin/sh\necho hello\n");
        return flatpak({"build-finish", dir, "--command=hello"}) &&
               flatpak({"build-export", repo, dir, "stable"});
    }

    testing_support::FakeHome home;
    testing_support::TempDir work;
    // Its initialiser reads work, so work has to be declared before it.
    EnvGuard system_dir{"FLATPAK_SYSTEM_DIR", work / "system"};
    std::string repo;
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
    // stat follows the active link, so the expected time is that of the deployed directory, not of
    // the link.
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
        EXPECT_EQ(p.user_installed, &p == &list[0]);
    }

    // The application's data directory alone turns the usage basis from Unknown to Reported.
    pkgtest::make_dirs(home.home() + "/.var/app/org.test.App");
    EXPECT_EQ(pkg_flatpak::list(nullptr)[0].usage_basis, UsageBasis::Reported);

    // Platform is needed by the application, its Locale goes with it and Pinned keeps its pin,
    // which leaves only Spare.
    auto unused = pkg_flatpak::unused_runtimes(nullptr);
    ASSERT_EQ(unused.size(), 1u);
    EXPECT_EQ(unused[0].id, "org.test.Spare/" + kArch + "/1");
    EXPECT_TRUE(unused[0].orphan);

    std::string error;
    EXPECT_TRUE(pkg_flatpak::remove(app, error)) << error;
    auto after = pkg_flatpak::list(nullptr);
    EXPECT_EQ(after.size(), 4u);
    for (const auto& p : after) EXPECT_NE(p.id, app.id);
    // Removing the same application again has to fail, with a message key and not a translated
    // text.
    EXPECT_FALSE(pkg_flatpak::remove(app, error));
    EXPECT_EQ(error, "error.flatpak_remove_failed");
}

}  // namespace
