/*
 * Checks when a restart as root is offered and which command line reaches pkexec. The fixture
 * swaps the machine for temporary directories and guarded environment variables, and a fake pkexec
 * script writes its arguments to a file that restart() reads back. Tests arrange cookies, display
 * variables and sandbox markers, then compare the availability answer or the recorded arguments.
 * Sandbox flags are cached, so changed markers count only after a reset.
 */
#include "core/elevate.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/environment.h"
#include "core/paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;
using testing_support::write_file;

class Restart : public ::testing::Test {
  protected:
    void SetUp() override {
        elevate_testing::pretend_not_root(true);
        paths_testing::set_system_root(root.path());
        // The resets follow the new system root, so that answers cached from the real machine are
        // dropped.
        paths_testing::reset_cached_flags();
        env_testing::reset_cache();
        testing_support::make_dirs(run.path());
    }
    void TearDown() override {
        elevate_testing::pretend_not_root(false);
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
        env_testing::reset_cache();
    }
    void pkexec_records_argv() {
        write_file(bin / "pkexec", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + (bin / "argv") + "'\nexit 0\n");
        chmod((bin / "pkexec").c_str(), 0755);
    }
    std::vector<std::string> restart() {
        std::string error;
        GPid pid = 0;
        EXPECT_TRUE(elevate::restart_as_root(10, 20, 1200, 800, error, &pid)) << error;
        int status = 0;
        // The script writes argv while it runs, so the child must have ended before the file is
        // read.
        waitpid(pid, &status, 0);
        std::vector<std::string> lines;
        std::string text = testing_support::read_file(bin / "argv").value_or("");
        for (std::size_t s = 0, e; (e = text.find('\n', s)) != std::string::npos; s = e + 1)
            lines.push_back(text.substr(s, e - s));
        return lines;
    }
    // The directories are declared before the guards because the guards use their paths during
    // construction; destruction in reverse order ends the guards first.
    TempDir root, bin, run, home;
    EnvGuard path{"PATH", bin.path()};
    EnvGuard snap{"SNAP", std::nullopt};
    EnvGuard xauthority{"XAUTHORITY", std::nullopt};
    EnvGuard runtime{"XDG_RUNTIME_DIR", run.path()};
    EnvGuard home_env{"HOME", home.path()};
    EnvGuard snap_home{"SNAP_REAL_HOME", std::nullopt};
    EnvGuard display{"DISPLAY", ":7"};
    EnvGuard wayland{"WAYLAND_DISPLAY", std::nullopt};
};

TEST_F(Restart, UnavailableWithTheReasonOfEachSituation) {
    pkexec_records_argv();
    // DISPLAY is :7 and pkexec exists, yet the answer is NoDisplay because there is no cookie file
    // yet.
    EXPECT_EQ(elevate::availability(), elevate::Availability::NoDisplay);
    EXPECT_STREQ(elevate::reason_key(elevate::availability()), "root.no_display");
    {
        EnvGuard w("WAYLAND_DISPLAY", "wayland-0");  // Wayland alone is not enough
        EXPECT_EQ(elevate::availability(), elevate::Availability::NoDisplay);
    }
    write_file(root / ".flatpak-info", "[Application]\n");
    paths_testing::reset_cached_flags();
    EXPECT_EQ(elevate::availability(), elevate::Availability::Sandboxed);
    EXPECT_STREQ(elevate::reason_key(elevate::availability()), "limit.flatpak_read_only");
    {
        // The flatpak marker is still in place, so this shows that the snap reason wins over it.
        EnvGuard s("SNAP", "/snap/x/1"), n("SNAP_NAME", "orchardsweeper");
        paths_testing::reset_cached_flags();
        EXPECT_STREQ(elevate::reason_key(elevate::availability()), "limit.snap_read_only");
    }
    // The snap variables end with the block, but the cached flag would still say snap without this
    // reset.
    paths_testing::reset_cached_flags();
    std::string error;
    EXPECT_FALSE(elevate::restart_as_root(0, 0, 1100, 720, error, nullptr));
    EXPECT_EQ(error, "limit.flatpak_read_only");
    EXPECT_FALSE(testing_support::exists(bin / "argv"));
}

TEST_F(Restart, NoPkexecAndAlreadyRoot) {
    write_file(home / ".Xauthority", "cookie");
    EXPECT_EQ(elevate::availability(), elevate::Availability::NoPkexec);
    EXPECT_STREQ(elevate::reason_key(elevate::Availability::NoPkexec), "limit.no_pkexec");
    // Without the pretence the real user counts, so this half needs a test run as root.
    // AlreadyRoot then comes out although pkexec is absent.
    if (testing_support::is_root()) {
        elevate_testing::pretend_not_root(false);
        EXPECT_EQ(elevate::availability(), elevate::Availability::AlreadyRoot);
    }
}

TEST_F(Restart, CookieSearchOrder) {
    pkexec_records_argv();
    // Files stay in place from step to step. The order this proves is gdm/Xauthority, xauth_,
    // Xauthority and xauth_ZXCV in the runtime directory, then .Xauthority in the home directory.
    struct Step {
        std::string create;
        std::string want;
    } steps[] = {
        {home / ".Xauthority", home / ".Xauthority"},     {run / "xauth_ZXCV", run / "xauth_ZXCV"},
        {run / "Xauthority", run / "Xauthority"},         {run / "xauth_", run / "xauth_"},
        {run / "gdm/Xauthority", run / "gdm/Xauthority"},
    };
    // Each newly created file comes earlier in the search and wins.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.create);
        write_file(s.create, "cookie");
        auto argv = restart();
        ASSERT_GE(argv.size(), 3u);
        EXPECT_EQ(argv[2], "XAUTHORITY=" + s.want);
    }
    EnvGuard x("XAUTHORITY", home / "missing");  // unreadable: skipped
    EXPECT_EQ(restart()[2], "XAUTHORITY=" + (run / "gdm/Xauthority"));
    EnvGuard y("XAUTHORITY", home / ".Xauthority");
    EXPECT_EQ(restart()[2], "XAUTHORITY=" + (home / ".Xauthority"));
}

TEST_F(Restart, ArgumentVector) {
    pkexec_records_argv();
    write_file(home / ".Xauthority", "cookie");
    std::string exe = testing_support::run({"readlink", "/proc/self/exe"}).out;
    auto argv = restart();
    ASSERT_EQ(argv.size(), 6u);
    EXPECT_EQ(argv[0], "env");
    EXPECT_EQ(argv[1], "DISPLAY=:7");
    EXPECT_EQ(argv[3], "XDG_RUNTIME_DIR=" + run.path());
    // restart() passes position 10, 20 and size 1200 by 800; the option puts the size first.
    EXPECT_EQ(argv[5], "--geometry=1200x800+10+20");
    for (const auto& a : argv) EXPECT_EQ(a.rfind("WAYLAND_DISPLAY=", 0), std::string::npos);

    EnvGuard w("WAYLAND_DISPLAY", "wayland-1");
    EnvGuard d("DISPLAY", std::nullopt);
    argv = restart();
    // The Wayland entry goes in at index 3 and moves the runtime directory to 4, making seven
    // entries. An unset DISPLAY becomes :0.
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[1], "DISPLAY=:0");
    EXPECT_EQ(argv[3], "WAYLAND_DISPLAY=wayland-1");
    EXPECT_EQ(argv[4], "XDG_RUNTIME_DIR=" + run.path());
}

}  // namespace
