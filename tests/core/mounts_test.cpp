/*
 * Checks how the text of a mountinfo file becomes the mount table, and that the deletion guard
 * protects a mount point found there. The fixture tests write the text below a temporary root,
 * redirect the path lookup to it and drop the cached table before asking for mounts::all(). The
 * live tests read the process's own table, one of them after mounting a real tmpfs in a private
 * mount namespace.
 */
#include "core/mounts.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/deletion_guard.h"
#include "core/paths.h"
#include "test_support.h"

namespace {

using testing_support::TempDir;

// Points the table at a fixture mountinfo file for one test.
class MountTable : public ::testing::Test {
  protected:
    // The root must be switched and the cache dropped before all() is called, or the table of an
    // earlier case would come back. Use the result before the next read(), which resets the cache
    // again.
    const std::vector<mounts::Mount>& read(const std::string& text) {
        testing_support::write_file(root / "proc/self/mountinfo", text);
        paths_testing::set_system_root(root.path());
        mounts_testing::reset_cache();
        return mounts::all();
    }
    // Both steps are needed: with the root alone restored, later tests could still get the
    // fixture's cached table.
    void TearDown() override {
        paths_testing::set_system_root("");
        mounts_testing::reset_cache();
    }
    TempDir root;
};

TEST_F(MountTable, ReadsEveryFieldOfALine) {
    // The number of optional fields such as "shared:1 master:2" varies, so type and source are
    // located from the lone "-". Escapes take exactly three octal digits: "/dev/sdb\0401" is a
    // blank followed by a plain "1".
    struct Case {
        const char* line;
        const char *point, *fs_type, *source;
        // True in the rows whose own mount options start with the whole word "ro". Neither "rw,ro"
        // nor "rox,nodev" counts, and the options after the source do not decide it.
        bool read_only;
    } cases[] = {
        {"36 35 98:0 /mnt1 /mnt/parent rw,noatime master:1 - ext3 /dev/root rw,errors=continue",
         "/mnt/parent", "ext3", "/dev/root", false},
        {"40 1 0:34 / /media/My\\040Stick rw,nosuid shared:1 master:2 - vfat /dev/sdb\\0401 rw",
         "/media/My Stick", "vfat", "/dev/sdb 1", false},
        {"41 1 0:35 / /srv/tab\\011and\\012nl\\134x ro,relatime - nfs4 server:/export\\040x ro",
         "/srv/tab\tand\nnl\\x", "nfs4", "server:/export x", true},
        {"42 1 0:36 / /ro ro - squashfs /dev/loop0 ro", "/ro", "squashfs", "/dev/loop0", true},
        {"43 1 0:37 / /rwro rw,ro - tmpfs tmpfs ro", "/rwro", "tmpfs", "tmpfs", false},
        {"44 1 0:38 / /rox rox,nodev - tmpfs tmpfs rw", "/rox", "tmpfs", "tmpfs", false},
        // Escapes that are not a backslash and three octal digits stay as written.
        {"45 1 0:39 / /a\\08b\\12 rw - tmpfs src\\9 rw", "/a\\08b\\12", "tmpfs", "src\\9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto& table = read(std::string(c.line) + "\n");
        ASSERT_EQ(table.size(), 1u);
        EXPECT_EQ(table[0].point, c.point);
        EXPECT_EQ(table[0].fs_type, c.fs_type);
        EXPECT_EQ(table[0].source, c.source);
        EXPECT_EQ(table[0].read_only, c.read_only);
    }
}

TEST_F(MountTable, SkipsMalformedLinesAndKeepsKernelOrder) {
    // A bad line is dropped alone and reading goes on after it, so three of the seven lines
    // remain. Both mounts on /data are kept, and their order tells which one lies on top.
    const auto& table = read(
        "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "2 1 0:5 / /nodash rw ext4 /dev/sda2 rw\n"  // no lone "-"
        "3 1 0:6 / /short - tmpfs tmpfs rw\n"       // five words before "-"
        "4 1 0:7 / /noafter rw - tmpfs\n"           // one word after "-"
        "\n"
        "5 1 0:8 / /data rw - ext4 /dev/sdb1 rw\n"
        "6 5 0:9 / /data rw,nosuid - tmpfs tmpfs rw\n");  // stacked on /data
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].point, "/");
    EXPECT_EQ(table[1].point, "/data");
    EXPECT_EQ(table[1].fs_type, "ext4");
    EXPECT_EQ(table[2].point, "/data");
    EXPECT_EQ(table[2].fs_type, "tmpfs");
}

TEST_F(MountTable, MissingFileGivesAnEmptyTable) {
    // No mountinfo is written here; a file that cannot be read means an empty table, not an error.
    paths_testing::set_system_root(root.path());
    mounts_testing::reset_cache();
    EXPECT_TRUE(mounts::all().empty());
}

TEST(MountTableLive, ReadsTheProcessTable) {
    mounts_testing::reset_cache();
    bool root_seen = false;
    for (const auto& m : mounts::all()) root_seen = root_seen || m.point == "/";
    EXPECT_TRUE(root_seen);
}

// Reports by text: an empty string means success, anything else names the step that failed, and
// the caller asserts on it.
std::string tmpfs_with_blank(const std::string& point) {
    // Mounted read-only so that the flag has to show up in the parsed entry.
    if (mount("tmpfs", point.c_str(), "tmpfs", MS_RDONLY, "size=1m") != 0) return "mount failed";
    // A table cached before the mount would not list the new entry.
    mounts_testing::reset_cache();
    for (const auto& m : mounts::all()) {
        // The kernel writes the blank as \040, so this comparison only succeeds on a decoded path.
        if (m.point != point) continue;
        if (m.fs_type != "tmpfs") return "wrong type " + m.fs_type;
        if (!m.read_only) return "not read-only";
        // A null reason means that the guard would let the path be deleted.
        const char* reason = deletion_guard::reason_key(point);
        if (!reason || std::string(reason) != "Protected system location")
            return "the guard lets the mount point go";
        return "";
    }
    return "mount point not found with a decoded blank: " + point;
}

TEST(MountTableLive, RealTmpfsAtAPathWithABlankIsDecodedAndProtected) {
    if (!testing_support::is_root()) GTEST_SKIP() << "mounting a tmpfs needs root";
    TempDir dir;
    std::string point = dir / "my stick";
    testing_support::make_dirs(point);
    std::string msg = testing_support::in_private_mount_namespace([&] { return tmpfs_with_blank(point); });
    // The prefix marks an environment that cannot run the test, as opposed to a failure.
    if (msg.starts_with("SKIP:")) GTEST_SKIP() << msg;
    EXPECT_EQ(msg, "");
}

}  // namespace
