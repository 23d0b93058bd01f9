/*
 * Tests how packages are recognised as programs and how their last use is found. The fixture tests
 * lay out a small system below a temporary root, with mount table, package file lists and
 * launchers, and run pkg_apps or pkg_usage on it. annotate() marks the records that own a shown
 * launcher and gives them its icon, and program_count() counts the marks. The usage tests stamp
 * times by hand and must do so last, because creating an entry changes the time of its folder.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <map>

#include "packages_fixture.h"
#include "run_unprivileged.h"

namespace {

using pkgtest::set_times;
using testing_support::make_dirs;
using testing_support::write_file;

// A file, folder, link or FIFO's own modification time, links not followed.
void own_time(const std::string& path, time_t t) {
    // Sets access and modification time alike. Working by path, without opening, lets this stamp a
    // FIFO without waiting for its other end.
    struct timespec ts[2] = {{t, 0}, {t, 0}};
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Writes files (rel path -> mtime) below top and then gives every folder, top included, `folders`.
void tree(const std::string& top, const std::map<std::string, time_t>& files, time_t folders) {
    std::vector<std::string> dirs = {top};
    for (const auto& [rel, t] : files) {
        std::string p = top + "/" + rel;
        make_dirs(p.substr(0, p.rfind('/')));
        write_file(p, "x");
        own_time(p, t);
        // Adds each folder on the way: "config/app/settings.ini" gives "config" and "config/app".
        // Folders shared by several files appear more than once, which only stamps them again.
        for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1))
            dirs.push_back(top + "/" + rel.substr(0, slash));
    }
    // Deepest first: setting a folder's time does not touch its parent's.
    std::sort(dirs.begin(), dirs.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    // Done after all files exist, since each new entry would set its folder's time to the present.
    for (const auto& d : dirs) own_time(d, folders);
}

class Apps : public pkgtest::SysRoot {
  protected:
    // The id falls back to the name; Flatpak records pass a longer one such as
    // "org.Sys.App/x86_64/stable".
    static PackageInfo rec(const std::string& name, PkgSource source, const std::string& id = "") {
        PackageInfo p{};
        p.name = name;
        p.id = id.empty() ? name : id;
        p.source = source;
        return p;
    }
};

TEST_F(Apps, AtimeUsableFollowsNoatimeOnRootOrUsr) {
    // Only the mounts on / and /usr matter, so noatime on /home changes nothing. The option has to
    // match as a whole word, which "noatimex" and "nodiratime" do not, and incomplete lines are
    // passed over.
    struct Case {
        const char* mounts;
        bool usable;
    } cases[] = {
        {"/dev/sda1 / ext4 rw,relatime 0 0\n", true},
        {"/dev/sda1 / ext4 rw,noatime 0 0\n", false},
        {"/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /usr xfs rw,noatime,attr2 0 0\n", false},
        {"/dev/sdb1 /home ext4 rw,noatime 0 0\n", true},
        {"/dev/sda1 / ext4 rw,noatimex,nodiratime 0 0\n", true},
        {"garbage\n\n/dev/sda1 /\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mounts);
        mounts(c.mounts);
        EXPECT_EQ(pkg_usage::atime_usable(), c.usable);
    }
    testing_support::remove_tree(root / "proc");
    // The answer is cached, so it has to be dropped after the table is removed. With no table to
    // read, access times are taken as usable.
    pkg_usage_testing::reset_cache();
    EXPECT_TRUE(pkg_usage::atime_usable()) << "unreadable mount table";
}

TEST_F(Apps, LastUsedCountsOnlyReadsAfterTheLastChange) {
    std::string a = put("a", "x"), b = put("b", "x"), c = put("c", "x");
    // The access time comes first, then the modification time. Here 500 lies before 1000, so the
    // read says nothing about use since the update and the result is 0.
    set_times(a, 500, 1000);   // read before its last update
    set_times(b, 1500, 1000);  // used
    set_times(c, 1200, 100);   // used, earlier
    EXPECT_EQ(pkg_usage::last_used_from_files({a}), 0);
    // The newest valid read wins, 1500 over 1200; the unused file and the missing path add
    // nothing.
    EXPECT_EQ(pkg_usage::last_used_from_files({a, b, c, root / "missing"}), 1500);
    EXPECT_EQ(pkg_usage::last_used_from_files({}), 0);
}

TEST_F(Apps, ReadsOnlyTheMainGroupOfALauncher) {
    // Keys count only inside the "[Desktop Entry]" group: an Icon before it or a NoDisplay in a
    // later action group has no effect. When Icon is repeated the last one is taken, without
    // trailing blanks or carriage return. A main group without any keys does not make a program.
    struct Case {
        const char* what;
        const char* text;
        bool is_app;
        const char* icon;
    } cases[] = {
        {"plain", "[Desktop Entry]\nName=Fox\nIcon=firefox\n", true, "firefox"},
        {"hidden", "[Desktop Entry]\nIcon=x\nNoDisplay=true\n", false, ""},
        {"hidden flag", "[Desktop Entry]\nHidden=true\nIcon=x\n", false, ""},
        {"hidden in action", "[Desktop Entry]\nIcon=a\n[Desktop Action New]\nNoDisplay=true\n", true, "a"},
        {"icon path, later wins", "[Desktop Entry]\nIcon=first\nIcon=/opt/app/icon.png \r\n", true,
         "/opt/app/icon.png"},
        {"icon before group ignored", "Icon=outside\n[Desktop Entry]\nName=x\n", true, ""},
        {"no main group", "[Other]\nIcon=x\n", false, ""},
        {"empty main group", "[Desktop Entry]", false, ""},
        {"NoDisplay=false", "[Desktop Entry]\nNoDisplay=false\n", true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string p = put("app.desktop", c.text);
        // Both outputs start out wrong on purpose, so a function that leaves one of them untouched
        // fails the row.
        bool is_app = !c.is_app;
        std::string icon = "stale";
        pkg_apps::read_desktop_file(p, is_app, icon);
        EXPECT_EQ(is_app, c.is_app);
        EXPECT_EQ(icon, c.icon);
    }
    bool is_app = true;
    std::string icon = "x";
    // A missing file must clear both outputs as well.
    pkg_apps::read_desktop_file(root / "none.desktop", is_app, icon);
    EXPECT_FALSE(is_app);
    EXPECT_TRUE(icon.empty());
}

TEST_F(Apps, AnnotatesDpkgSnapAndFlatpakRecords) {
    put("var/lib/dpkg/info/two.list",
        "/usr/share/applications/a.desktop\n/usr/share/applications/b.desktop\n");
    // The architecture after the colon is not part of the name; this list belongs to the record
    // "libfoo".
    put("var/lib/dpkg/info/libfoo:amd64.list", "/usr/share/applications/foo.desktop\n");
    put("var/lib/dpkg/info/hidden.list", "/usr/share/applications/h.desktop\n");
    put("var/lib/dpkg/info/notes.md5sums", "/usr/share/applications/b.desktop\n");
    put("usr/share/applications/a.desktop", "[Desktop Entry]\nIcon=a-icon\n");
    put("usr/share/applications/b.desktop", "[Desktop Entry]\nIcon=b-icon\n");
    put("usr/share/applications/foo.desktop", "[Desktop Entry]\nIcon=foo\n");
    put("usr/share/applications/h.desktop", "[Desktop Entry]\nNoDisplay=true\n");
    // The part before the underscore is the name of the snap that owns the launcher.
    put("var/lib/snapd/desktop/applications/firefox_firefox.desktop", "[Desktop Entry]\nIcon=/snap/ff.png\n");
    put("var/lib/flatpak/exports/share/applications/org.Sys.App.desktop",
        "[Desktop Entry]\nIcon=org.Sys.App\n");
    // Flatpak launchers are also looked up below the user's home, not only in the system folder.
    std::string user_apps = home.home() + "/.local/share/flatpak/exports/share/applications";
    pkgtest::make_dirs(user_apps);
    testing_support::write_file(user_apps + "/org.User.App.desktop", "[Desktop Entry]\nIcon=user\n");

    // A Flatpak record is matched by its id up to the first slash, ignoring case, so
    // "org.user.app" finds org.User.App.desktop. The last record's id has no slash, so its name is
    // used. "two" owns two shown launchers and gets the icon of the first one listed.
    std::vector<PackageInfo> pkgs = {
        rec("two", PkgSource::System),
        rec("libfoo", PkgSource::System),
        rec("hidden", PkgSource::System),
        rec("nolist", PkgSource::System),
        rec("firefox", PkgSource::Snap),
        rec("Sys", PkgSource::Flatpak, "org.Sys.App/x86_64/stable"),
        rec("User", PkgSource::Flatpak, "org.user.app/x86_64/stable"),
        rec("org.Sys.App", PkgSource::Flatpak, "noslash"),
    };
    pkg_apps::annotate(pkgs);
    // In the same order as pkgs, as the loop compares them by index.
    struct Want {
        bool is_app;
        const char* icon;
    } want[] = {{true, "a-icon"},       {true, "foo"},         {false, ""},    {false, ""},
                {true, "/snap/ff.png"}, {true, "org.Sys.App"}, {true, "user"}, {true, "org.Sys.App"}};
    for (std::size_t i = 0; i < pkgs.size(); ++i) {
        SCOPED_TRACE(pkgs[i].name);
        EXPECT_EQ(pkgs[i].is_app, want[i].is_app);
        EXPECT_EQ(pkgs[i].icon_name, want[i].icon);
    }
    // Eight records less "hidden", whose launcher is not shown, and "nolist", which has no file
    // list.
    EXPECT_EQ(packages::program_count(pkgs), 6);
}

TEST_F(Apps, MarksFromTheBackendCountWhenAnnotationFindsNothing) {
    std::vector<PackageInfo> pkgs = {rec("a", PkgSource::System), rec("b", PkgSource::System)};
    // Stands for a mark made before annotation. The tree holds no launchers, so annotate() has
    // nothing to add and must not clear what is there.
    pkgs[0].is_app = true;
    pkgs[0].icon_name = "kept";
    pkg_apps::annotate(pkgs);
    EXPECT_EQ(pkgs[0].icon_name, "kept");
    EXPECT_EQ(packages::program_count(pkgs), 1);
}

// rpm systems: the launchers' owners come from one "rpm -qf" run.
TEST_F(Apps, RpmOwnershipOfLaunchers) {
    testing_support::TempDir bin;
    std::string log = bin / "rpm.log";
    pkgtest::write_exec(bin / "rpm",
                        "#!/bin/sh\n"
                        "if [ \"$1\" = -q ] && [ \"$2\" = rpm ]; then echo rpm-4.18; exit 0; fi\n"
                        "for a in \"$@\"; do printf '%s\\n' \"$a\" >> " +
                            log +
                            "; done\n"
                            "shift 3\n"
                            "for f in \"$@\"; do case \"$f\" in\n"
                            "  *stray*) echo \"file $f is not owned by any package\" >&2;;\n"
                            "  *gedit*) echo gedit;;\n"
                            "  *) echo other-owner;;\n"
                            "esac; done\n");
    testing_support::EnvGuard path("PATH", bin.path() + ":/usr/bin:/bin");
    put("usr/share/applications/org.gnome.gedit.desktop", "[Desktop Entry]\nIcon=gedit\n");
    put("usr/share/applications/stray.desktop", "[Desktop Entry]\nIcon=stray\n");
    put("usr/share/applications/.desktop", "[Desktop Entry]\nIcon=short\n");  // name too short
    std::vector<PackageInfo> pkgs = {rec("gedit", PkgSource::System), rec("other-owner", PkgSource::System)};
    pkg_apps::annotate(pkgs);
    EXPECT_TRUE(pkgs[0].is_app);
    EXPECT_EQ(pkgs[0].icon_name, "gedit");
    // The script would name "other-owner" only for a path like "/.desktop", so the missing mark
    // shows that this launcher was never asked about.
    EXPECT_FALSE(pkgs[1].is_app);
    auto args = testing_support::read_file(log).value_or("");
    // 18 characters: 4 for "-qf", 5 for "--qf" and 9 for the format, each with its line end. The
    // format has two, its own newline and the one added by the log.
    EXPECT_EQ(args.substr(0, 18), "-qf\n--qf\n%{NAME}\n\n")
        << "the format is one argument ending in a newline";
    EXPECT_EQ(args.find("/.desktop"), std::string::npos);
}

// Last use of Flatpak and snap data: the newest time inside the folder, by a bounded walk.
TEST_F(Apps, NewestInsideLooksAtWhatIsInsideNotAtTheFolder) {
    std::string top = root / "data";
    // The newest file lies two folders down, so the walk has to descend to find 7000.
    tree(top, {{"config/app/settings.ini", 7000}, {"cache/old", 300}}, 100);
    own_time(top, 9999);  // the folder itself was touched later, say by a rename of an entry
    EXPECT_EQ(pkg_usage::newest_inside(top, nullptr), 7000);

    // Links lead nowhere: neither a newer file nor a folder elsewhere counts, only the link itself.
    std::string outside = root / "elsewhere";
    // Newer than anything below top, so following either link would change the result to 9000.
    tree(outside, {{"new", 9000}}, 9000);
    ASSERT_EQ(symlink((outside + "/new").c_str(), (top + "/to-file").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (top + "/to-folder").c_str()), 0);
    // A new link bears the present time and counts as an entry itself, so it is set back below
    // 7000.
    own_time(top + "/to-file", 200);
    own_time(top + "/to-folder", 200);
    // A FIFO is looked at, never opened.
    ASSERT_EQ(mkfifo((top + "/cache/fifo").c_str(), 0600), 0);
    // Opening a FIFO for reading waits for a writer, so a walk that opened this one could hang
    // here.
    own_time(top + "/cache/fifo", 400);
    // Adding the FIFO moved the folder's time to the present, which would otherwise be the newest.
    own_time(top + "/cache", 100);
    EXPECT_EQ(pkg_usage::newest_inside(top, nullptr), 7000);

    // Depth and entry limits.
    std::string deep = root / "deep";
    // The file with 8000 lies below ten folders. The default depth ends before it and finds 500,
    // while a depth of 12 reaches it.
    tree(deep, {{"1/2/3/4/5/6/7/8/9/10/file", 8000}, {"shallow", 500}}, 100);
    EXPECT_EQ(pkg_usage::newest_inside(deep, nullptr), 500);
    EXPECT_EQ(pkg_usage::newest_inside(deep, nullptr, {12, 20000}), 8000);
    // With no entries allowed, nothing is looked at and the result is 0, as if the folder were
    // empty.
    EXPECT_EQ(pkg_usage::newest_inside(deep, nullptr, {12, 0}), 0);
    // Which three entries are seen depends on the order the folder returns them, so only an upper
    // bound is certain. Reaching 8000 would take eleven entries.
    EXPECT_LE(pkg_usage::newest_inside(deep, nullptr, {12, 3}), 500);

    // Already set before the walk starts, so it must give 0 although the folder has newer content.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(pkg_usage::newest_inside(top, &cancel), 0);
    EXPECT_EQ(pkg_usage::newest_inside(root / "missing", nullptr), 0);
    // A top that is not a folder gives 0 as well, and the call must return instead of waiting for
    // a writer.
    ASSERT_EQ(mkfifo((root / "fifo-top").c_str(), 0600), 0);
    EXPECT_EQ(pkg_usage::newest_inside(root / "fifo-top", nullptr), 0);
}

TEST_F(Apps, NewestInsideStaysOnItsFileSystem) {
    std::string top = root / "data";
    tree(top, {{"config/a", 3000}}, 100);
    make_dirs(top + "/mnt");
    // Stamped before the mount, so the folder that gets covered does not count as new by itself.
    own_time(top + "/mnt", 100);
    // The mount exists only in the private namespace, and the outcome comes back as text for the
    // checks below.
    std::string msg = testing_support::in_private_mount_namespace([&]() -> std::string {
        if (mount("tmpfs", (top + "/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) return "SKIP: no tmpfs";
        write_file(top + "/mnt/new", "x");  // now, on another file system
        // Once mounted, /mnt shows the root of the tmpfs with the present time, so neither that
        // folder nor the file in it may count; 3000 remains the newest.
        std::time_t t = pkg_usage::newest_inside(top, nullptr);
        return t == 3000 ? "" : "newest " + std::to_string(t);
    });
    if (msg.rfind("SKIP", 0) == 0) GTEST_SKIP() << msg;
    EXPECT_EQ(msg, "");
}

TEST(UsageWalk, AnUnreadableFolderIsPassedOver) {
    // Root can read a folder whatever its mode, so the test runs again under an unprivileged user
    // and reports that outcome.
    if (testing_support::is_root()) {
        std::string msg = testing_support::rerun_as(65534, 65534);
        if (msg.rfind("SKIP", 0) == 0) GTEST_SKIP() << msg;
        EXPECT_EQ(msg, "");
        return;
    }
    testing_support::TempDir dir;
    std::string top = dir / "data";
    tree(top, {{"locked/inside", 9000}, {"open/file", 4000}}, 100);
    // Hides the file with 9000. The walk must go on to the next folder and find 4000 instead of
    // giving up.
    ASSERT_EQ(chmod((top + "/locked").c_str(), 0), 0);
    EXPECT_EQ(pkg_usage::newest_inside(top, nullptr), 4000);
    // Access is given back so that the temporary folder can be removed.
    chmod((top + "/locked").c_str(), 0700);
}

// A program is a program when any of its launchers is shown, not only the first one found.
TEST_F(Apps, AnyShownLauncherMakesAProgram) {
    const std::string hidden = "[Desktop Entry]\nName=Helper\nNoDisplay=true\n";
    // The hidden helper is listed first, so stopping at the first launcher would miss the program.
    put("var/lib/dpkg/info/suite.list",
        "/usr/share/applications/suite-helper.desktop\n/usr/share/applications/suite.desktop\n");
    put("usr/share/applications/suite-helper.desktop", hidden);
    put("usr/share/applications/suite.desktop", "[Desktop Entry]\nName=Suite\nIcon=suite-icon\n");
    // The counterpart: the only launcher is hidden, so this record must stay unmarked.
    put("var/lib/dpkg/info/daemon.list", "/usr/share/applications/daemon.desktop\n");
    put("usr/share/applications/daemon.desktop", hidden);
    // Named to sort ahead of the shown launcher of the same snap.
    put("var/lib/snapd/desktop/applications/tool_a-helper.desktop", hidden);
    put("var/lib/snapd/desktop/applications/tool_tool.desktop", "[Desktop Entry]\nIcon=tool-icon\n");
    // The system copy is hidden and the user's copy is shown; the shown one must decide and supply
    // the icon.
    put("var/lib/flatpak/exports/share/applications/org.Two.Places.desktop", hidden);
    std::string user_apps = home.home() + "/.local/share/flatpak/exports/share/applications";
    make_dirs(user_apps);
    write_file(user_apps + "/org.Two.Places.desktop", "[Desktop Entry]\nIcon=user-copy\n");

    std::vector<PackageInfo> pkgs = {rec("suite", PkgSource::System), rec("daemon", PkgSource::System),
                                     rec("tool", PkgSource::Snap),
                                     rec("Two", PkgSource::Flatpak, "org.Two.Places/x86_64/stable")};
    pkg_apps::annotate(pkgs);
    // Listed in the order of pkgs. A hidden launcher adds neither a mark nor an icon, so "daemon"
    // stays empty.
    struct Want {
        bool is_app;
        const char* icon;
    } want[] = {{true, "suite-icon"}, {false, ""}, {true, "tool-icon"}, {true, "user-copy"}};
    for (std::size_t i = 0; i < pkgs.size(); ++i) {
        SCOPED_TRACE(pkgs[i].name);
        EXPECT_EQ(pkgs[i].is_app, want[i].is_app);
        EXPECT_EQ(pkgs[i].icon_name, want[i].icon);
    }
}

}  // namespace
