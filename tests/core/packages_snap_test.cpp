/*
 * Lays out snapd's revision files, the /snap links and snap.yaml files below the test root and
 * checks what the snap backend makes of them. A file NAME_REV.snap supplies name and revision, and
 * the link snap/NAME/current decides which revision is listed; the remaining ones are reported as
 * old. Last use comes from the user's own data folder, not from the snap binary that all commands
 * share. The removal test runs against a fake pkexec and compares the recorded arguments.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "core/environment.h"
#include "packages_fixture.h"

namespace {

using pkgtest::set_times;

class Snap : public pkgtest::SysRoot {
  protected:
    // The base class comes first because it prepares root. The snaps folder is what makes the
    // backend available; HostileTrees removes it again to see available() turn false.
    void SetUp() override {
        SysRoot::SetUp();
        pkgtest::make_dirs(root / "var/lib/snapd/snaps");
    }
    // The modification time is what the backend reports as the install date. The path is returned
    // so that a test can compare sizes with allocated().
    std::string revision(const std::string& file, time_t mtime, std::size_t bytes = 10000) {
        std::string p = put("var/lib/snapd/snaps/" + file, std::string(bytes, 's'));
        set_times(p, mtime, mtime);
        return p;
    }
    // The target is stored as given and need not exist. A second call for the same name fails,
    // since symlink() doesn't replace a link.
    void current(const std::string& name, const std::string& target) {
        pkgtest::make_dirs(root / ("snap/" + name));
        ASSERT_EQ(symlink(target.c_str(), (root / ("snap/" + name + "/current")).c_str()), 0);
    }
    void meta(const std::string& name, const std::string& rev, const std::string& yaml) {
        put("snap/" + name + "/" + rev + "/meta/snap.yaml", yaml);
    }
    // Space taken on disk, not file length: st_blocks counts units of 512 bytes. With 4096-byte
    // blocks, a plain 50000-byte file takes 13 of them, 53248 bytes. If stat fails, the zeroed
    // struct gives 0.
    static std::int64_t allocated(const std::string& path) {
        struct stat st {};
        stat(path.c_str(), &st);
        return static_cast<std::int64_t>(st.st_blocks) * 512;
    }
};

TEST_F(Snap, YamlField) {
    // The rules behind the table: the key must start the line and end at the colon, so an indented
    // version or versions doesn't match; the first match wins; blanks and a carriage return are
    // trimmed; quotes go only as a matching pair around the whole value.
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"name: x\nversion: '1.2.3'\n", "version", "1.2.3"},
        {"version: \"2.0\"\r\n", "version", "2.0"},
        {"version:\t  \n", "version", ""},
        {"version:\n", "version", ""},
        {"apps:\n  version: 9\n", "version", ""},
        {"version: 'unbalanced\"\n", "version", "'unbalanced\""},
        {"version: '\n", "version", "'"},
        {"versions: 3\nversion: 4  \t\n", "version", "4"},
        {"summary: A \"quoted\" word \n", "summary", "A \"quoted\" word"},
        {"version: 1\nversion: 2\n", "version", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string p = put("snap.yaml", c.text);
        EXPECT_EQ(pkg_snap_testing::yaml_field(p, c.key), c.value);
    }
    EXPECT_EQ(pkg_snap_testing::yaml_field(root / "missing.yaml", "version"), "");
    // The key sits behind 2097153 bytes, one very long line and then a run of empty ones, so a
    // limit on line length or on the amount read would miss it.
    std::string big =
        put("big.yaml", std::string(1 << 20, 'a') + "\n" + std::string(1 << 20, '\n') + "version: found\n");
    EXPECT_EQ(pkg_snap_testing::yaml_field(big, "version"), "found");
}

TEST_F(Snap, ListAndOldRevisions) {
    std::string cur = revision("firefox_4793.snap", 4793000, 50000);
    revision("firefox_4650.snap", 4650000);
    // The name itself has underscores: the split is at the last one, giving my_snap_name and 7.
    // The next four files lack a name, a revision, an underscore or the .snap ending and must show
    // up in neither list.
    revision("my_snap_name_7.snap", 777);
    revision("_12.snap", 1);
    revision("name_.snap", 1);
    revision("plain.snap", 1);
    revision("firefox_1.snap.partial", 1);
    revision("gone_5.snap", 5);  // no current link: not listed, every revision is old
    current("firefox", "4793");
    // An absolute target that leads out of the test root. Its last component, 7, is enough to find
    // the revision file and its date 777.
    current("my_snap_name", "/snap/my_snap_name/7");
    meta("firefox", "4793", "name: firefox\nversion: '125.0'\nsummary: Mozilla Firefox\n");
    // Every /snap/bin command links to the one snap binary: its read time is anybody's use.
    std::string shared = root / "usr/bin/snap";
    pkgtest::write_exec(shared, "x");
    // Access time 9000 would turn up as last_used if the link in snap/bin were followed.
    set_times(shared, 9000, 100);
    pkgtest::make_dirs(root / "snap/bin");
    ASSERT_EQ(symlink(shared.c_str(), (root / "snap/bin/firefox").c_str()), 0);

    auto list = pkg_snap::list(nullptr);
    ASSERT_EQ(list.size(), 2u);
    const auto& ff = list[0];
    EXPECT_EQ(ff.name, "firefox");
    EXPECT_EQ(ff.id, "firefox");
    EXPECT_EQ(ff.source, PkgSource::Snap);
    EXPECT_EQ(ff.version, "125.0");
    EXPECT_EQ(ff.summary, "Mozilla Firefox");
    EXPECT_EQ(ff.size, allocated(cur));
    EXPECT_EQ(ff.installed, 4793000);
    EXPECT_EQ(ff.last_used, 0) << "not the shared binary's time";
    EXPECT_EQ(ff.usage_basis, UsageBasis::Unknown);
    EXPECT_TRUE(ff.user_installed);
    EXPECT_TRUE(ff.user_installed_known);
    EXPECT_EQ(list[1].name, "my_snap_name");
    EXPECT_EQ(list[1].installed, 777);
    EXPECT_EQ(list[1].usage_basis, UsageBasis::Unknown);

    // Old entries carry the revision in the name, while id stays the plain snap name that removal
    // needs.
    auto old = pkg_snap::old_revisions(nullptr);
    std::map<std::string, PackageInfo> by;
    for (auto& p : old) by[p.name] = p;
    ASSERT_EQ(old.size(), 2u);
    ASSERT_TRUE(by.count("firefox (4650)"));
    EXPECT_EQ(by["firefox (4650)"].id, "firefox");
    EXPECT_EQ(by["firefox (4650)"].version, "4650");
    EXPECT_EQ(by["firefox (4650)"].installed, 4650000);
    EXPECT_TRUE(by["firefox (4650)"].orphan);
    EXPECT_FALSE(by["firefox (4650)"].user_installed);
    EXPECT_TRUE(by.count("gone (5)"));
}

// What the snap wrote below ~/snap/NAME, in a revision folder or in common, deep inside.
TEST_F(Snap, PerUserDataCountsAsUse) {
    revision("app_3.snap", 3);
    revision("other_1.snap", 1);
    current("app", "3");
    current("other", "1");
    std::string data = home.home() + "/snap/app";
    struct Case {
        const char* file;
        time_t mtime;
    } cases[] = {
        {"3/.config/app/deep/settings", 5555}, {"common/cache/index", 6666}, {"2/old-revision", 4444}};
    for (const auto& c : cases) {
        std::string p = data + "/" + c.file;
        pkgtest::make_dirs(p.substr(0, p.rfind('/')));
        testing_support::write_file(p, "x");
        set_times(p, 1, c.mtime);
    }
    ASSERT_EQ(symlink("3", (data + "/current").c_str()), 0);
    struct timespec link_time[2] = {{100, 0}, {100, 0}};
    // A new link bears the current time, which would beat 6666 if links counted. Without the
    // no-follow flag this would stamp folder 3 instead of the link.
    ASSERT_EQ(utimensat(AT_FDCWD, (data + "/current").c_str(), link_time, AT_SYMLINK_NOFOLLOW), 0);
    // Creating entries set the folders' modification times to now, so they are reset to 100 only
    // after everything inside exists. That leaves 6666, the newest of the three files, as the
    // expected answer.
    for (const char* d :
         {"3/.config/app/deep", "3/.config/app", "3/.config", "3", "common/cache", "common", "2", ""})
        set_times(data + "/" + d, 1, 100);
    // The shared snap binary was read just now, by another snap.
    pkgtest::write_exec(root / "usr/bin/snap", "x");
    pkgtest::make_dirs(root / "snap/bin");
    ASSERT_EQ(symlink((root / "usr/bin/snap").c_str(), (root / "snap/bin/other").c_str()), 0);

    auto list = pkg_snap::list(nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "app");
    EXPECT_EQ(list[0].last_used, 6666);
    EXPECT_EQ(list[0].usage_basis, UsageBasis::Reported);
    EXPECT_EQ(list[0].version, "");
    EXPECT_EQ(list[1].name, "other");
    EXPECT_EQ(list[1].last_used, 0) << "no data of its own";
}

TEST_F(Snap, BaseAndPlatformSnapsAreEssential) {
    // corex and snap-store guard against matching by prefix: core followed by digits is a base,
    // core followed by a letter is not.
    const char* names[] = {"core22", "core",    "snapd", "bare",      "gnome-42-2204", "gtk-common-themes",
                           "core18", "firefox", "corex", "snap-store"};
    for (const char* n : names) {
        revision(std::string(n) + "_1.snap", 1);
        current(n, "1");
    }
    for (const auto& p : pkg_snap::list(nullptr)) {
        SCOPED_TRACE(p.name);
        bool want = p.name != "firefox" && p.name != "corex" && p.name != "snap-store";
        EXPECT_EQ(p.essential, want);
        EXPECT_EQ(p.user_installed, !want);
    }
}

TEST_F(Snap, HostileTrees) {
    revision("weird_1.snap", 1);
    // The last component is passwd, and no weird_passwd.snap exists: the snap is still listed,
    // with its size unknown.
    current("weird", "/" + std::string(300, 'x') + "/../../etc/passwd");
    revision("loop_2.snap", 1);
    // The link points to itself, so its text can be read but following it fails.
    current("loop", "current");
    revision("dirlink_3.snap", 1);
    current("dirlink", "/");
    // The target / has no last component. With an empty revision, the path
    // snap/NAME/REV/meta/snap.yaml collapses to this file, whose long and binary lines hold no
    // version.
    put("snap/dirlink/meta/snap.yaml", std::string(1 << 20, 'v') + "\n\x01\xff\n");
    auto list = pkg_snap::list(nullptr);
    std::map<std::string, PackageInfo> by;
    for (auto& p : list) by[p.name] = p;
    EXPECT_EQ(by.count("weird"), 1u);
    EXPECT_EQ(by["weird"].size, -1) << "no revision file matches the link";
    EXPECT_EQ(by.count("loop"), 1u);
    EXPECT_EQ(by.count("dirlink"), 1u);
    EXPECT_EQ(by["dirlink"].version, "");
    testing_support::remove_tree(root / "var/lib/snapd/snaps");
    EXPECT_FALSE(pkg_snap::available());
    EXPECT_TRUE(pkg_snap::list(nullptr).empty());
    EXPECT_TRUE(pkg_snap::old_revisions(nullptr).empty());
}

// Administrator commands go through a stand-in pkexec that records its arguments.
TEST_F(Snap, RemoveRunsSnapThroughPkexec) {
    testing_support::TempDir bin;
    std::string log = bin / "argv";
    // Brackets around each argument show that "fire fox" stays one argument despite the space; the
    // closing echo ends one line per call.
    pkgtest::write_exec(bin / "pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\" >> " + log +
                                            "; done\necho >> " + log + "\nexit 0\n");
    testing_support::EnvGuard path("PATH", bin.path() + ":/usr/bin:/bin");
    // Clears cached lookups so that the changed PATH takes effect.
    env_testing::reset_cache();
    PackageInfo listed{};
    listed.id = listed.name = "fire fox";
    listed.version = "125.0";
    listed.source = PkgSource::Snap;
    PackageInfo old = listed;
    old.name = "fire fox (4650)";
    old.version = "4650";
    old.orphan = true;
    std::string error;
    EXPECT_TRUE(pkg_snap::remove(listed, error)) << error;
    EXPECT_TRUE(pkg_snap::remove(old, error)) << error;
    // The first entry's version, 125.0, is not passed on. Only the old entry adds --revision, and
    // its name comes from id, without the "(4650)".
    EXPECT_EQ(testing_support::read_file(log).value_or(""),
              "[snap][remove][fire fox]\n[snap][remove][fire fox][--revision][4650]\n");
    env_testing::reset_cache();
}

}  // namespace
