/*
 * Builds a small pacman local database below the test root and checks what the pacman backend
 * reports from it. The tests write desc and files entries with package() and read them back
 * through by_name(), which asks the backend anew on each call, so a change on disk shows in the
 * next call. Launchers and programs named in the file lists are created below the same root.
 */
#include <map>

#include "packages_fixture.h"

namespace {

using pkgtest::set_times;

class Pacman : public pkgtest::SysRoot {
  protected:
    void package(const std::string& dir, const std::string& desc, const std::string& files = "") {
        put("var/lib/pacman/local/" + dir + "/desc", desc);
        if (!files.empty()) put("var/lib/pacman/local/" + dir + "/files", files);
    }
    // Keyed by name, so two entries with one name would collapse into the later one. Indexing a
    // missing name inserts a default PackageInfo, so a count has to be taken before any field is
    // read.
    std::map<std::string, PackageInfo> by_name() {
        std::map<std::string, PackageInfo> m;
        for (auto& p : pkg_pacman::list(nullptr)) m[p.name] = p;
        return m;
    }
};

TEST_F(Pacman, DescSections) {
    EXPECT_FALSE(pkg_pacman::available());
    EXPECT_TRUE(pkg_pacman::list(nullptr).empty());
    put("var/lib/pacman/local/ALPM_DB_VERSION", "9\n");
    package("dep-1.0-1",
            "%NAME%\ndep\n\n%VERSION%\n1.0-1\n\n%DESC%\nfirst line\nsecond line\n\n%SIZE%\n4096\n\n"
            "%INSTALLDATE%\n1700000000\n\n%REASON%\n1\n\n");
    package("plain-2-1", "%NAME%\nplain\n\n%VERSION%\n2-1\n\n");
    package("noname-1", "%VERSION%\n1\n\n");
    package("junk", std::string("\0\xff%NAME%\n\n%%\n%\n", 16));
    pkgtest::make_dirs(root / "var/lib/pacman/local/empty-dir");
    EXPECT_TRUE(pkg_pacman::available());
    auto m = by_name();
    // Six entries lie in the local directory: the version file, four packages and an empty folder.
    // Only dep and plain give a name; the others must be skipped without ending the listing.
    ASSERT_EQ(m.size(), 2u);
    const auto& dep = m["dep"];
    EXPECT_EQ(dep.id, "dep");
    EXPECT_EQ(dep.version, "1.0-1");
    EXPECT_EQ(dep.summary, "first line");
    EXPECT_EQ(dep.size, 4096);
    EXPECT_EQ(dep.installed, 1700000000);
    // Reason 1 marks a dependency. plain has no %REASON% at all, which counts as installed by the
    // user and still as known.
    EXPECT_FALSE(dep.user_installed);
    EXPECT_TRUE(dep.user_installed_known);
    const auto& plain = m["plain"];
    EXPECT_EQ(plain.size, -1);
    EXPECT_EQ(plain.installed, 0);
    EXPECT_TRUE(plain.user_installed);
    EXPECT_TRUE(plain.user_installed_known);
    EXPECT_EQ(plain.source, PkgSource::System);
    EXPECT_FALSE(plain.essential);
}

TEST_F(Pacman, SizesOutOfRangeAreUnknown) {
    struct Case {
        const char* size;
        std::int64_t want;
    } cases[] = {{"0", 0},
                 {"9223372036854775807", INT64_MAX},
                 {"9223372036854775808", -1},  // one past: g_ascii_strtoll gave INT64_MIN's neighbour
                 {"99999999999999999999999", -1},
                 {"-4096", -1},
                 {"12abc", -1},
                 {" 12", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Each case reuses p-1, so the old tree goes first.
        testing_support::remove_tree(root / "var/lib/pacman");
        package("p-1", std::string("%NAME%\np\n\n%SIZE%\n") + c.size + "\n\n");
        auto m = by_name();
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m["p"].size, c.want);
    }
}

TEST_F(Pacman, FilesGiveLauncherAndPrograms) {
    std::string files = "%FILES%\nusr/\nusr/bin/\n";
    for (int i = 0; i < 10; ++i) {
        std::string rel = "usr/bin/foo" + std::to_string(i);
        pkgtest::write_exec(root / rel, "x");
        // Access times run from 100 to 109 in list order. The first eight programs end at foo7,
        // hence 107 below; counting all ten would give 109, and counting the usr/bin/ folder line
        // as a program would give 106.
        set_times(root / rel, 100 + i, 50);
        files += rel + "\n";
    }
    files += "usr/share/applications/\nusr/share/applications/foo.desktop\n";
    put("usr/share/applications/foo.desktop", "[Desktop Entry]\nIcon=foo\n");
    package("foo-1-1", "%NAME%\nfoo\n\n", files);
    package("hidden-1-1", "%NAME%\nhidden\n\n", "usr/share/applications/h.desktop\n");
    put("usr/share/applications/h.desktop", "[Desktop Entry]\nNoDisplay=true\n");
    // The first launcher is a hidden helper; the second is shown.
    package("suite-1-1", "%NAME%\nsuite\n\n",
            "usr/share/applications/h.desktop\nusr/share/applications/suite.desktop\n");
    put("usr/share/applications/suite.desktop", "[Desktop Entry]\nIcon=suite\n");
    auto m = by_name();
    EXPECT_TRUE(m["suite"].is_app);
    EXPECT_EQ(m["suite"].icon_name, "suite");
    EXPECT_TRUE(m["foo"].is_app) << "launcher listed after the programs";
    EXPECT_EQ(m["foo"].icon_name, "foo");
    EXPECT_EQ(m["foo"].last_used, 107) << "only the first eight programs count";
    EXPECT_EQ(m["foo"].usage_basis, UsageBasis::AccessTime);
    EXPECT_FALSE(m["hidden"].is_app);

    std::vector<PackageInfo> list = pkg_pacman::list(nullptr);
    pkg_apps::annotate(list);
    EXPECT_GT(packages::program_count(list), 0) << "the backend's own marks count";

    // The files and their times stay as they were, but on a noatime mount reads don't update them,
    // so they are no evidence of use.
    mounts("/dev/sda1 / ext4 rw,noatime 0 0\n");
    EXPECT_EQ(by_name()["foo"].usage_basis, UsageBasis::Unknown);
}

TEST_F(Pacman, HugeAndBinaryFiles) {
    package("big-1", "%NAME%\nbig\n\n%DESC%\n" + std::string(4 << 20, 'd') + "\n\n%SIZE%\nnot a number\n",
            std::string(1 << 20, '\xfe') + "\n");
    auto m = by_name();
    ASSERT_EQ(m.size(), 1u);
    // The 4 MiB line comes back whole, all 4194304 characters.
    EXPECT_EQ(m["big"].summary.size(), 4u << 20);
    EXPECT_EQ(m["big"].size, -1) << "not a number: unknown, not zero";
}

}  // namespace
