/*
 * Checks which paths the deletion guard protects and which of three reasons it gives, using tables
 * of paths with their expected reasons. Where a case needs it, a test first arranges what the
 * guard goes by: HOME, a user-dirs.dirs file, symbolic links, a made-up mount table or snap
 * variables. The table then goes to one helper, which puts both of the guard's questions to each
 * path. Caches lie between these inputs and the answers, so the fixture clears them before and
 * after each test, and a test that changes the environment, the user-dirs file or the mount table
 * clears them again before its table runs.
 */
#include "core/deletion_guard.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/mounts.h"
#include "core/paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::FakeHome;
using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

constexpr const char* kSystem = "Protected system location";
constexpr const char* kReadOnly = "Read-only location";
constexpr const char* kOtherHome = "Another user's home directory";

struct Case {
    std::string path;
    const char* reason;  // null: allowed
};

// EXPECT_STREQ takes null as equal to null only, so an allowed path must give no reason at all.
// is_protected has to agree with reason_key on every path.
void expect_cases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("path \"" + c.path + "\"");
        const char* got = deletion_guard::reason_key(c.path);
        EXPECT_STREQ(got, c.reason);
        EXPECT_EQ(deletion_guard::is_protected(c.path), c.reason != nullptr);
    }
}

// A temporary home; the guard's lists are built again for it.
class DeletionGuard : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // Runs after the test body's EnvGuards have put the environment back and before the fixture's
    // home is destroyed. The system root is set back first, so nothing is read again from a test's
    // folder once the caches are empty.
    void TearDown() override {
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
        mounts_testing::reset_cache();
        deletion_guard_testing::reset_cache();
    }
    // Call this after the last change to HOME, SNAP, user-dirs.dirs or the system root, and before
    // asking the guard.
    static void reset() {
        paths_testing::reset_cached_flags();
        mounts_testing::reset_cache();
        deletion_guard_testing::reset_cache();
    }
    FakeHome home;
    const std::string& h() const { return home.home(); }
};

// Empty and relative paths are refused. A protected name has to end at a slash or at the path's
// end: "/var/lib/snapd/snaps/x.snap" is protected, "/var/lib/snapdx" is not. The home's well-known
// folders are protected themselves while an entry inside, such as .cache/some-app, may go.
TEST_F(DeletionGuard, SystemPlacesAndTheHomesWellKnownFolders) {
    expect_cases({
        {"", kSystem},
        {"docs/file", kSystem},
        {"//usr///share/", kSystem},
        {"/usr", kSystem},
        {"/usrlocal", nullptr},
        {"/etc/passwd", kSystem},
        {"/var/lib/snapd/snaps/x.snap", kSystem},
        {"/var/lib/snapdx", nullptr},
        {"/", kSystem},
        {"/var", kSystem},
        {"/var/", kSystem},
        {"/tmp", kSystem},
        {"/opt", kSystem},
        {"/home", kSystem},
        {"/home/otheruser", kOtherHome},
        {"/home/otheruser/", kOtherHome},
        {"/home/otheruser/file", nullptr},
        {h(), kSystem},
        {h() + "/", kSystem},
        {h() + "/.cache", kSystem},
        {h() + "/.cache/some-app", nullptr},
        {h() + "/Music", kSystem},
        {h() + "/Music/Album", nullptr},
        {h() + "/.local/share", kSystem},
        {h() + "/.local/share/app", nullptr},
        {h() + "/snap", kSystem},
        {h() + "/.ssh", kSystem},
    });
}

TEST_F(DeletionGuard, FoldersAboveTheHome) {
    // With a home outside /home, each folder on the way down to it is protected, since deleting
    // one would take the home along. The sibling /data/other stays allowed.
    EnvGuard env("HOME", "/data/users/me");
    reset();
    expect_cases({
        {"/data", kSystem},
        {"/data/users", kSystem},
        {"/data/users/me", kSystem},
        {"/data/other", nullptr},
        {"/data/users/me/Downloads", kSystem},
        {"/data/users/me/Downloads/x.iso", nullptr},
    });
}

TEST_F(DeletionGuard, FoldersFromTheUserDirectoriesFile) {
    // Values count with and without quotes, and "/srv//shared/" is reduced to /srv/shared. The
    // commented line protects nothing, and a relative value is not taken as a folder below the
    // home.
    write_file(h() + "/.config/user-dirs.dirs",
               "# XDG_MUSIC_DIR=\"$HOME/Commented\"\n"
               "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n"
               "XDG_VIDEOS_DIR=$HOME/Filme\n"
               "XDG_PUBLICSHARE_DIR=\"/srv//shared/\"\n"
               "XDG_TEMPLATES_DIR=\"relative/Vorlagen\"\n"
               "no equals sign\n"
               "XDG_DESKTOP_DIR=\"\"\n");
    reset();
    expect_cases({
        {h() + "/Bilder", kSystem},
        {h() + "/Bilder/Urlaub", nullptr},
        {h() + "/Filme", kSystem},
        {"/srv/shared", kSystem},
        {h() + "/Commented", nullptr},
        {h() + "/relative/Vorlagen", nullptr},
    });
}

// A home written with a trailing slash, and user-directory entries with extra
// slashes, protect the same folders as their plain spellings.
TEST_F(DeletionGuard, HomeAndUserDirectoriesWithExtraSlashes) {
    write_file(h() + "/.config/user-dirs.dirs",
               "XDG_PICTURES_DIR=\"$HOME/Bilder/\"\n"
               "XDG_VIDEOS_DIR=\"$HOME//Filme\"\n"
               "XDG_MUSIC_DIR=\"$HOME///Musik//\"\n"
               "XDG_PUBLICSHARE_DIR=\"/srv//shared//\"\n");
    // The slashes of HOME and of an entry add up: with HOME ending in two, "$HOME///Musik//" has
    // five before Musik, and the plain path must still be protected.
    for (const std::string& spelling : {h() + "/", h() + "//"}) {
        SCOPED_TRACE("HOME=" + spelling);
        EnvGuard env("HOME", spelling);
        reset();
        expect_cases({
            {h(), kSystem},
            {h() + "/Documents", kSystem},
            {h() + "/.ssh", kSystem},
            {h() + "/.config", kSystem},
            {h() + "/Bilder", kSystem},
            {h() + "/Filme", kSystem},
            {h() + "/Musik", kSystem},
            {"/srv/shared", kSystem},
            {h() + "/Bilder/Urlaub", nullptr},
            {h() + "/.cache/some-app", nullptr},
        });
    }
}

// Links in the leading parts of a path are followed, a link as its last part is not. So to-usr may
// go, while to-usr/share is judged as /usr/share; in "to-home/." the last part is the dot, so the
// link before it is followed to /home.
TEST_F(DeletionGuard, LinksAreJudgedByWhereTheyLead) {
    make_dirs(h() + "/real/inner");
    make_dirs(h() + "/.cache");
    make_dirs(h() + "/Music");
    ASSERT_EQ(symlink("/usr", (h() + "/to-usr").c_str()), 0);
    ASSERT_EQ(symlink("/home", (h() + "/to-home").c_str()), 0);
    ASSERT_EQ(symlink((h() + "/real").c_str(), (h() + "/to-real").c_str()), 0);
    ASSERT_EQ(symlink(h().c_str(), (h() + "/to-self").c_str()), 0);
    expect_cases({
        {h() + "/to-usr", nullptr},  // removing the link removes only the link
        {h() + "/to-usr/share", kSystem},
        {h() + "/to-home/.", kSystem},
        {h() + "/real/..", kSystem},
        {h() + "/real/../real/inner", nullptr},
        {h() + "/to-real/inner", nullptr},
        {h() + "/to-self/.cache", kSystem},
        {h() + "/to-self/Music", kSystem},
    });
    // Through a link into /home, an existing user's home there is another user's.
    if (GDir* d = g_dir_open("/home", 0, nullptr)) {
        const char* name = g_dir_read_name(d);
        // The name belongs to the open directory, so it is copied before g_dir_close. It is null
        // when /home is empty.
        std::string other = name ? std::string("/home/") + name : "";
        g_dir_close(d);
        // Skipped when the entry is no folder or is the test's own home. The 6 is the length of
        // "/home/": "/home/ann" becomes to-home/ann below the test's home.
        if (!other.empty() && g_file_test(other.c_str(), G_FILE_TEST_IS_DIR) && other != h())
            expect_cases({{h() + "/to-home/" + (other.c_str() + 6), kOtherHome}});
    }
}

TEST_F(DeletionGuard, MountPointsButNotWhatLiesOnThem) {
    TempDir sys;
    TempDir disk;
    make_dirs(disk / "usb stick/photos");
    std::string point = disk / "usb stick";
    // mountinfo writes a space in a path as a backslash and 040, so the guard has to match the
    // decoded name, "usb stick".
    std::string escaped = disk / "usb\\040stick";
    write_file(sys / "proc/self/mountinfo",
               "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
               "50 1 8:17 / " +
                   escaped + " rw,nosuid shared:4 - vfat /dev/sdb1 rw\n");
    // Has to come before reset(), so that the mounts are read from the file written above and not
    // from the machine's own table.
    paths_testing::set_system_root(sys.path());
    reset();
    // The mount point must also be recognised when the path reaches it through a link.
    ASSERT_EQ(symlink(disk.path().c_str(), (h() + "/to-disk").c_str()), 0);
    expect_cases({
        {point, kSystem},
        {point + "/", kSystem},
        {point + "/photos", nullptr},
        {h() + "/to-disk/usb stick", kSystem},
        {h() + "/to-disk/usb stick/photos", nullptr},
    });
}

TEST_F(DeletionGuard, InsideASnapOnlyTheHomeAndMediaAreWritable) {
    EnvGuard snap("SNAP", "/snap/orchardsweeper/1");
    EnvGuard snap_name("SNAP_NAME", "orchardsweeper");
    // Whether the program runs in a snap is among the cached answers, so the variables set above
    // count from here on.
    reset();
    expect_cases({
        {"/var/log/syslog.1", kReadOnly},
        {"/usr", kReadOnly},  // read-only is judged before the protected trees
        {"/", kSystem},       // the root is a mount point
        {h() + "/.cache/app", nullptr},
        {"/media/me/stick/file", nullptr},
    });
}

}  // namespace
