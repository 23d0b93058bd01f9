/*
 * Checks how paths are translated between the Snap's view and the user's, which home folder
 * counts, how sandboxes are recognised and where the settings folder lies. The answers come from
 * environment variables and from files below a replaceable system root, and the sandbox flags are
 * remembered between calls. Tests of those flags therefore arrange variables and files first, then
 * reset the flags, and only then ask.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "run_unprivileged.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::TempDir;

// A Snap environment whose host view is a fixture folder standing in for the real one.
class SnapWithHostView : public ::testing::Test {
  protected:
    void SetUp() override {
        // hostfs_available() depends on this folder below the system root, so it must exist before
        // the first question.
        testing_support::make_dirs(root / "var/lib/snapd/hostfs");
        paths_testing::set_system_root(root.path());
        paths_testing::reset_cached_flags();
    }
    void TearDown() override {
        // Later tests in this process would otherwise look for sandbox files below this fixture's
        // folder.
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
    }
    TempDir root;
    EnvGuard snap{"SNAP", "/snap/orchardsweeper/12"};
    EnvGuard snap_name{"SNAP_NAME", "orchardsweeper"};
    EnvGuard real_home{"SNAP_REAL_HOME", "/home/ann"};
};

TEST_F(SnapWithHostView, MapsSystemPathsThroughTheHostView) {
    ASSERT_TRUE(running_in_snap());
    ASSERT_TRUE(hostfs_available());
    struct Case {
        const char *display, *scan;
    } cases[] = {
        {"/var/cache/apt", "/var/lib/snapd/hostfs/var/cache/apt"},
        {"/media/ann/usb", "/media/ann/usb"},
        {"/run/media", "/run/media"},
        {"/home/ann", "/home/ann"},
        {"/home/ann/.cache", "/home/ann/.cache"},
        {"/home/anna", "/var/lib/snapd/hostfs/home/anna"},
        {"/var/lib/snapd/hostfs/etc", "/var/lib/snapd/hostfs/etc"},
        {"relative/path", "relative/path"},
        {"", ""},
    };
    // The home folder matches only as a whole path component: "/home/ann/.cache" stays, while
    // "/home/anna" is mapped. A path already in the host view gets no second prefix, and the
    // fixture root never appears in a result.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(to_scan_path(c.display), c.scan);
    }
    EXPECT_EQ(to_display_path("/var/lib/snapd/hostfs"), "/");
    EXPECT_EQ(to_display_path("/var/lib/snapd/hostfs/var/log"), "/var/log");
    // A host path that can be scanned through the view is still not writable from inside the Snap.
    EXPECT_FALSE(is_writable_location("/var/log"));
    EXPECT_TRUE(is_writable_location("/home/ann/.cache/x"));
    EXPECT_TRUE(is_writable_location("/mnt/disk"));
}

TEST_F(SnapWithHostView, WithoutTheHostViewNothingIsMapped) {
    testing_support::remove_tree(root / "var/lib/snapd/hostfs");
    // Being in a Snap follows from the environment and having the host view from the folder, so
    // only the second answer changes.
    paths_testing::reset_cached_flags();
    EXPECT_TRUE(running_in_snap());
    EXPECT_FALSE(hostfs_available());
    EXPECT_EQ(to_scan_path("/var/log"), "/var/log");
    EXPECT_FALSE(is_writable_location("/var/log"));
}

TEST(Paths, OutsideASnapEveryPathMapsToItself) {
    EnvGuard snap("SNAP", std::nullopt);
    EnvGuard empty_name("SNAP_NAME", "");
    // The flags may still hold the answer for another test's environment, so they are dropped
    // after both variables are changed.
    paths_testing::reset_cached_flags();
    EXPECT_FALSE(running_in_snap());
    for (const char* p : {"/var/log", "/", "/var/lib/snapd/hostfs/x", "/home/x"}) {
        EXPECT_EQ(to_scan_path(p), p);
        EXPECT_TRUE(is_writable_location(p));
    }
}

TEST(Paths, RealHomePrefersTheSnapVariableAndSkipsEmptyOnes) {
    {
        EnvGuard a("SNAP_REAL_HOME", "/home/real");
        EnvGuard b("HOME", "/home/snapped");
        EXPECT_EQ(real_home(), "/home/real");
    }
    EnvGuard a("SNAP_REAL_HOME", "");
    EnvGuard b("HOME", "/home/plain");
    EXPECT_EQ(real_home(), "/home/plain");
}

TEST(Paths, FlatpakIsDetectedByItsInfoFile) {
    TempDir root;
    paths_testing::set_system_root(root.path());
    paths_testing::reset_cached_flags();
    EXPECT_FALSE(running_in_flatpak());
    testing_support::write_file(root / ".flatpak-info", "[Application]\n");
    // The negative answer above is remembered; without this reset the new file would go unnoticed.
    paths_testing::reset_cached_flags();
    EXPECT_TRUE(running_in_flatpak());
    paths_testing::set_system_root("");
    paths_testing::reset_cached_flags();
}

class ConfigDir : public ::testing::Test {
  protected:
    // Must stay the first member: home is initialised from dir.path(), and members are built in
    // declaration order.
    TempDir dir;
    EnvGuard home{"HOME", dir.path()};
    EnvGuard xdg{"XDG_CONFIG_HOME", ""};
};

TEST_F(ConfigDir, FollowsHomeWhenXdgIsEmptyAndCreatesThePrivateFolder) {
    EXPECT_EQ(config_dir(), dir / ".config/OrchardSweeper");
    struct stat st {};
    ASSERT_EQ(stat((dir / ".config/OrchardSweeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ConfigDir, MovesTheFormerProductFolderOnce) {
    testing_support::write_file(dir / ".config/BrightDustPanel/settings.json", "{}");
    // The call itself does the move, contents included, because the new folder does not exist yet.
    EXPECT_EQ(config_dir(), dir / ".config/OrchardSweeper");
    EXPECT_TRUE(testing_support::exists(dir / ".config/OrchardSweeper/settings.json"));
    EXPECT_FALSE(testing_support::exists(dir / ".config/BrightDustPanel"));
}

TEST_F(ConfigDir, LeavesBothWhenTheNewFolderExists) {
    testing_support::write_file(dir / ".config/BrightDustPanel/old.txt", "old");
    testing_support::write_file(dir / ".config/OrchardSweeper/new.txt", "new");
    // Called for its side effect: with both folders present, nothing of the former one is merged
    // into the new one.
    config_dir();
    EXPECT_TRUE(testing_support::exists(dir / ".config/BrightDustPanel/old.txt"));
    EXPECT_FALSE(testing_support::exists(dir / ".config/OrchardSweeper/old.txt"));
}

TEST(Paths, ConfigDirWithoutAnyHomeIsTheCurrentFolder) {
    EnvGuard home("HOME", std::nullopt);
    EnvGuard xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(config_dir(), ".");
}

// PKEXEC_UID only names the user an administrator instance acts for: a process that is not
// root, or a value that is not a plain number of an existing user other than root, leaves the
// process in its own home.
std::string free_uid() {
    // Tries 54321 to 54399 and takes the first number that the password database does not know.
    for (uid_t uid = 54321; uid < 54400; ++uid)
        if (!getpwuid(uid)) return std::to_string(uid);
    return "54321";
}

TEST(InvokingUser, IgnoredWhenNotAUsersNumber) {
    if (!testing_support::is_root()) GTEST_SKIP() << "as another user it is ignored anyway";
    testing_support::FakeHome own;
    struct passwd* daemon = getpwnam("daemon");
    std::string uid = daemon ? std::to_string(daemon->pw_uid) : "1";
    // The number belongs to a real user, so a parser that stopped at the "x" or skipped the blank
    // would wrongly accept it. 4294967295 is the uid_t value -1, 4294967296 cut to 32 bits would
    // be 0, and the longest value overflows 64 bits.
    const std::string cases[] = {"",        "0",          "abc",        uid + "x",
                                 " " + uid, uid + " ",    "+" + uid,    "-" + uid,
                                 "0x1",     "4294967295", "4294967296", "99999999999999999999999",
                                 free_uid()};
    for (const auto& value : cases) {
        SCOPED_TRACE("PKEXEC_UID=" + value);
        EnvGuard pkexec("PKEXEC_UID", value);
        EXPECT_FALSE(invoking_user());
        EXPECT_EQ(real_home(), own.home());
    }
}

TEST(InvokingUser, IgnoredWhenNotRoot) {
    RUN_AS_NOBODY_WHEN_ROOT();
    testing_support::FakeHome own;
    std::string other;
    setpwent();
    // Looks for a user whose home differs from the test's own, so that a wrongly honoured variable
    // would show up in real_home().
    while (struct passwd* pw = getpwent())
        if (pw->pw_uid != 0 && pw->pw_uid != getuid() && pw->pw_dir &&
            std::string(pw->pw_dir) != own.home()) {
            other = std::to_string(pw->pw_uid);
            break;
        }
    endpwent();
    if (other.empty()) GTEST_SKIP() << "no other user to name";
    EnvGuard pkexec("PKEXEC_UID", other);
    EXPECT_FALSE(invoking_user());
    EXPECT_EQ(real_home(), own.home());
}

}  // namespace
