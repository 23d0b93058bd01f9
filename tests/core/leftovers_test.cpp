/*
 * Tests the search for folders that removed programs left in the home: configuration, data, snap
 * and Flatpak folders, matched against an index of what is installed. The fixture points the
 * system root and the home at temporary folders. A test plants the installed programs, creates the
 * candidate folders, sets their age and only then searches. Several modules cache what they read,
 * so the fixture clears the caches around each test, and a test that changes a file the deletion
 * guard reads clears that cache again.
 */
#include "core/leftovers.h"

#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/deletion_guard.h"
#include "core/mounts.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::FakeHome;
using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

constexpr time_t kDay = 86400;

// Sets the times of a folder and everything in it to `days` ago.
void age(const std::string& path, int days) {
    // Static because nftw takes a plain function pointer: the lambda may not capture anything, but
    // it can use a static variable.
    static struct timeval tv[2];
    tv[0].tv_sec = tv[1].tv_sec = time(nullptr) - days * kDay;
    tv[0].tv_usec = tv[1].tv_usec = 0;
    // The comma expression returns 0 whatever lutimes says, since any other value would end the
    // walk. FTW_PHYS and lutimes treat a symbolic link as itself, so nothing outside the folder
    // gets new times. 16 is the number of directories nftw may hold open.
    nftw(
        path.c_str(), [](const char* p, const struct stat*, int, FTW*) { return lutimes(p, tv), 0; }, 16,
        FTW_PHYS);
}

// Folders standing in for the system's and the home's, and a fresh index for them.
class Leftovers : public ::testing::Test {
  protected:
    void SetUp() override {
        // The root is switched before the caches are cleared; values read under the former root
        // would otherwise stay in use.
        paths_testing::set_system_root(sys.path());
        reset();
    }
    void TearDown() override {
        // Runs before the members are destroyed, so the root no longer points at sys when its
        // folder goes away.
        paths_testing::set_system_root("");
        reset();
    }
    static void reset() {
        paths_testing::reset_cached_flags();
        mounts_testing::reset_cache();
        deletion_guard_testing::reset_cache();
        leftovers_testing::reset_cache();
    }
    // Plants a sample of every source that the index draws on. The names belong to the cases of
    // the configuration test, so a change here can change what is expected there.
    void installed_programs() {
        for (const char* exe : {"firefox", "hidden-tool", "gimp-2.10", "vlc", "bash", "ls", "cp", "mv", "cat",
                                "grep", "sed", "awk", "tar", "gzip", "ssh", "git", "make", "perl", "python3"})
            write_file(sys / "usr/bin" + "/" + exe, "");
        write_file(sys / "usr/share/applications/org.gnome.Maps.desktop",
                   "[Desktop Entry]\nName=Maps\nExec=gapplication launch org.gnome.Maps\n");
        // The second group carries names of its own, which shows that reading stops at the main
        // group.
        write_file(
            sys / "usr/share/applications/code.desktop",
            "[Desktop Entry]\nExec=/usr/share/code/code-insiders --new-window %F\nStartupWMClass=VSCodium\n"
            "[Desktop Action new-empty-window]\nExec=after-the-action --x\nStartupWMClass=NotRead\n");
        // Has neither Name nor Exec, so only its file name can identify the program.
        write_file(xdg_dir / "applications/from-xdg-dirs.desktop", "[Desktop Entry]\n");
        // The removed package whose configuration is still there counts as known. The last entry
        // would shorten to "ab", which is too short to match anything.
        write_file(sys / "var/lib/dpkg/status",
                   "Package: libreoffice-writer\nStatus: install ok installed\n\n"
                   "Package: python3-requests\nStatus: install ok installed\n\n"
                   "Package: fonts-noto\nStatus: deinstall ok config-files\n\n"
                   "Package: python3-ab\n");
        // Pacman names these folders name-version-release, and the name may hold hyphens itself:
        // "yay-bin-12.3.5-1" has to be cut from the right to give "yay-bin".
        make_dirs(sys / "var/lib/pacman/local/firefox-121.0-1");
        make_dirs(sys / "var/lib/pacman/local/yay-bin-12.3.5-1");
        make_dirs(sys / "snap/firefox");
        make_dirs(sys / "var/lib/flatpak/app/org.example.App");
        write_file(home.home() + "/.local/bin/mytool", "");
    }
    // Maps each reported name to its reason. The pointers are kept after the list from find() is
    // gone, so reason_key has to point at text that outlives the list.
    std::map<std::string, const char*> found(LeftoverKind kind, const std::string& rel) {
        std::map<std::string, const char*> out;
        for (const auto& l : leftovers::find(kind, home.home() + "/" + rel, nullptr))
            out[l.name] = l.reason_key;
        return out;
    }
    TempDir sys;
    TempDir xdg_dir;
    // The empty entries at the start and the end must be passed over without losing the real one
    // between them.
    EnvGuard xdg_env{"XDG_DATA_DIRS", ":" + xdg_dir.path() + "::"};
    FakeHome home;
};

TEST_F(Leftovers, ConfigFoldersAreMatchedAgainstTheIndex) {
    installed_programs();
    const std::string cfg = home.home() + "/.config";
    struct Case {
        const char* folder;
        // True when the folder is expected to be offered as a leftover.
        bool reported;
    } cases[] = {
        {"autostart", false},
        {"GTK-3.0", false},          // a case variant of a keep entry
        {"libreoffice", false},      // package libreoffice-writer
        {".hidden-tool", false},     // leading dots ignored
        {"maps", false},             // reverse-domain desktop id
        {"vscodium", false},         // StartupWMClass
        {"code-insiders", false},    // Exec, last component
        {"requests", false},         // python3- prefix removed
        {"noto", false},             // removed package, configuration kept
        {"yay-bin", false},          // pacman, version and release cut off
        {"Firefox", false},          //
        {"mytool", false},           // the home's own executables
        {"from-xdg-dirs", false},    // XDG_DATA_DIRS
        {"gimp", false},             // gimp-2.10: the part before the hyphen
        {"vlc-plugin", true},        // vlc-plugin gives nothing extra
        {"after-the-action", true},  // desktop actions are not read
        {"notread", true},           //
        {"ab", true},                // too short for any form
        {"oldtool", true},           //
    };
    for (const auto& c : cases) make_dirs(cfg + "/" + c.folder);
    write_file(cfg + "/oldtool/settings.ini", std::string(5000, 's'));
    // Comes after all folders and files are made, since creating something sets fresh times on it
    // and on its parent.
    age(cfg, 400);
    make_dirs(home.home() + "/elsewhere/old");
    age(home.home() + "/elsewhere", 400);
    // The target is old and no program has the link's name, so a search that followed links would
    // report it.
    ASSERT_EQ(symlink((home.home() + "/elsewhere/old").c_str(), (cfg + "/linked").c_str()), 0);

    ASSERT_TRUE(leftovers::source_readable(LeftoverKind::ConfigDir));
    auto got = found(LeftoverKind::ConfigDir, ".config");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(got.count(c.folder), c.reported ? 1u : 0u);
        // The lookup with [] adds a missing name to the map, so it is used only for names that
        // should be there; otherwise it would spoil the count below.
        if (c.reported) {
            EXPECT_STREQ(got[c.folder], "leftover.reason.unmatched");
        }
    }
    EXPECT_EQ(got.count("linked"), 0u);
    // The five cases marked true and nothing else.
    EXPECT_EQ(got.size(), 5u);

    for (const auto& l : leftovers::find(LeftoverKind::ConfigDir, cfg, nullptr)) {
        if (l.name != "oldtool") continue;
        EXPECT_EQ(l.path, cfg + "/oldtool");
        EXPECT_EQ(l.bytes, scanner::measure(cfg + "/oldtool", nullptr).bytes);
        // The clock has moved on since age() ran, hence the few seconds of tolerance.
        EXPECT_NEAR(static_cast<double>(l.modified), static_cast<double>(time(nullptr) - 400 * kDay), 5);
    }
}

TEST_F(Leftovers, OnlyFoldersUntouchedForAYearCount) {
    installed_programs();
    const std::string data = home.home() + "/.local/share";
    // The trash in both spellings and the key rings are as old as "old", yet may not be reported.
    for (const char* d : {"recent", "old", "old-but-touched-inside", "Trash", "TRASH", "keyrings"})
        make_dirs(data + "/" + d + "/inner");
    // The order matters: this call reaches every folder, so the younger age of "recent" has to be
    // set afterwards.
    age(data, 366);
    age(data + "/recent", 200);
    // Only the file and its direct parent get a new time; the top folder still looks 366 days old.
    // The search therefore has to look at the whole tree and not just at the folder itself.
    write_file(data + "/old-but-touched-inside/inner/new.txt", "n");  // written just now
    // Protected by the guard: a user folder of the desktop's user-directories file.
    write_file(home.home() + "/.config/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/.local/share/old\"\n");
    // Drops what the guard may have read before, so the file just written takes effect.
    deletion_guard_testing::reset_cache();
    EXPECT_TRUE(found(LeftoverKind::DataDir, ".local/share").empty());

    // With the file gone, "old" appears, which proves that the guard alone held it back above.
    testing_support::remove_tree(home.home() + "/.config/user-dirs.dirs");
    deletion_guard_testing::reset_cache();
    auto got = found(LeftoverKind::DataDir, ".local/share");
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got.count("old"), 1u);
}

TEST_F(Leftovers, SnapAndFlatpakFoldersOfRemovedApps) {
    installed_programs();
    make_dirs(home.home() + "/snap/firefox/common");
    make_dirs(home.home() + "/snap/oldapp/x1");  // new, but reported whatever its age
    make_dirs(home.home() + "/.var/app/org.example.App/config");
    make_dirs(home.home() + "/.var/app/org.gone.App/data");
    // A plain file between the app folders; the count of one below shows that it is skipped.
    write_file(home.home() + "/.var/app/not-a-folder", "");
    ASSERT_TRUE(leftovers::source_readable(LeftoverKind::SnapData));
    ASSERT_TRUE(leftovers::source_readable(LeftoverKind::FlatpakData));
    auto snaps = found(LeftoverKind::SnapData, "snap");
    EXPECT_EQ(snaps.size(), 1u);
    EXPECT_STREQ(snaps["oldapp"], "leftover.reason.snap");
    auto flatpaks = found(LeftoverKind::FlatpakData, ".var/app");
    EXPECT_EQ(flatpaks.size(), 1u);
    EXPECT_STREQ(flatpaks["org.gone.App"], "leftover.reason.flatpak");
}

TEST_F(Leftovers, UserFlatpakInstallationAlsoCounts) {
    // installed_programs() is not called here, so the user's installation is the only source:
    // Flatpak folders can be judged and snap folders cannot.
    make_dirs(home.home() + "/.local/share/flatpak/app/org.user.App");
    make_dirs(home.home() + "/.var/app/org.user.App");
    make_dirs(home.home() + "/.var/app/org.other.App");
    EXPECT_FALSE(leftovers::source_readable(LeftoverKind::SnapData));
    ASSERT_TRUE(leftovers::source_readable(LeftoverKind::FlatpakData));
    auto got = found(LeftoverKind::FlatpakData, ".var/app");
    EXPECT_EQ(got.size(), 1u);
    EXPECT_EQ(got.count("org.other.App"), 1u);
}

TEST_F(Leftovers, NothingReadableMeansNothingReported) {
    make_dirs(home.home() + "/.config/oldtool");
    make_dirs(home.home() + "/snap/oldapp");
    // Old enough and without a matching program, so it would be reported if there were an index.
    // Without a readable source, nothing can be called removed.
    age(home.home() + "/.config", 800);
    for (auto k :
         {LeftoverKind::SnapData, LeftoverKind::FlatpakData, LeftoverKind::ConfigDir, LeftoverKind::DataDir})
        EXPECT_FALSE(leftovers::source_readable(k)) << static_cast<int>(k);
    EXPECT_TRUE(found(LeftoverKind::ConfigDir, ".config").empty());
    EXPECT_TRUE(found(LeftoverKind::SnapData, "snap").empty());
    // An empty folder path gives an empty list.
    EXPECT_TRUE(leftovers::find(LeftoverKind::ConfigDir, "", nullptr).empty());
}

// A folder whose measuring runs out of time has no known size or age, so it is
// not offered at all; the others of the same folder still are.
TEST_F(Leftovers, AFolderWhoseMeasuringTimesOutIsNotReported) {
    installed_programs();
    const std::string cfg = home.home() + "/.config";
    // At 50 ms an entry, 40 files need about 2 seconds against the limit of 0.3 set below, while
    // the empty "oldtool" is measured in time.
    for (int i = 0; i < 40; ++i) write_file(cfg + "/slowtool/f" + std::to_string(i), "x");
    make_dirs(cfg + "/oldtool");
    make_dirs(home.home() + "/snap/slowapp");
    for (int i = 0; i < 40; ++i) write_file(home.home() + "/snap/slowapp/f" + std::to_string(i), "x");
    // Ages the configuration folders only; snap folders are reported at any age, so "slowapp"
    // needs none.
    age(cfg, 400);
    leftovers_testing::set_measure_seconds(0.3);
    // Each entry of a walk takes 50 ms: a folder of 40 entries misses the deadline.
    scanner_testing::set_entry_hook([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    // Both searches finish before the hook and the limit are put back, and the checks come last,
    // so the slow walk does not carry over into later tests.
    auto config = found(LeftoverKind::ConfigDir, ".config");
    auto snaps = found(LeftoverKind::SnapData, "snap");
    scanner_testing::set_entry_hook(nullptr);
    leftovers_testing::set_measure_seconds(0);
    EXPECT_EQ(config.count("slowtool"), 0u);
    EXPECT_EQ(config.count("oldtool"), 1u);
    EXPECT_EQ(snaps.count("slowapp"), 0u);
}

TEST_F(Leftovers, CancelStopsTheSearch) {
    installed_programs();
    make_dirs(home.home() + "/snap/oldapp");
    // Set before the search starts. "oldapp" would otherwise be reported, so the empty list is the
    // work of the flag.
    std::atomic<bool> cancel{true};
    EXPECT_TRUE(leftovers::find(LeftoverKind::SnapData, home.home() + "/snap", &cancel).empty());
}

}  // namespace
