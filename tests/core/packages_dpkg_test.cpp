/*
 * Feeds pkg_dpkg with made-up dpkg files and checks the records it builds from them. The status
 * file supplies the stanzas, and each installed one becomes a PackageInfo; extended_states then
 * decides user_installed, the package's .list file gives the install time, and the programs named
 * in that list give the last use. The fixture tests write these files under a root of their own
 * before they call list. The remaining tests check the record's defaults and the two helpers below
 * list, field and executables_of, and show how cancelling and malformed input end.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "packages_fixture.h"

namespace {

using pkgtest::set_times;

// The defaults have to read as "not known": size is -1 because 0 would be a real size, and
// user_installed starts true but counts for nothing until user_installed_known is set.
TEST(PackageRecord, ValueInitialisedDefaults) {
    PackageInfo p{};
    EXPECT_TRUE(p.id.empty() && p.name.empty() && p.summary.empty() && p.version.empty() &&
                p.icon_name.empty());
    EXPECT_EQ(p.size, -1);
    EXPECT_EQ(p.installed, 0);
    EXPECT_EQ(p.last_used, 0);
    EXPECT_EQ(p.usage_basis, UsageBasis::Unknown);
    EXPECT_EQ(p.source, PkgSource::System);
    EXPECT_FALSE(p.essential);
    EXPECT_TRUE(p.user_installed);
    EXPECT_FALSE(p.user_installed_known);
    EXPECT_FALSE(p.orphan);
    EXPECT_FALSE(p.is_app);
    // A changed width of either enum stops the build here, while renumbered values fail in the two
    // checks that follow.
    static_assert(sizeof(PkgSource) == 4 && sizeof(UsageBasis) == 4);
    EXPECT_EQ(static_cast<int>(PkgSource::Flatpak), 2);
    EXPECT_EQ(static_cast<int>(UsageBasis::Reported), 2);
}

// A field matches by its exact, case-sensitive name plus colon. Blanks and tabs before the value
// are skipped and those after it are kept, so "Package:\t  bash  " gives "bash  ". A bare
// "Package:" is refused, yet "Package: " is accepted with an empty value.
TEST(DpkgField, RecognisesFieldLines) {
    struct Case {
        const char* line;
        const char* name;
        bool ok;
        const char* value;
    } cases[] = {
        {"Package: bash", "Package", true, "bash"}, {"Package:\t  bash  ", "Package", true, "bash  "},
        {"Package:x", "Package", true, "x"},        {"Package:", "Package", false, ""},
        {"Package: ", "Package", true, ""},         {"package: bash", "Package", false, ""},
        {"Packages: bash", "Package", false, ""},   {"Pack", "Package", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Preset so that the accepted empty value shows up as a real assignment and not as a
        // string that was empty from the start.
        std::string out = "unchanged";
        EXPECT_EQ(pkg_dpkg_testing::field(c.line, c.name, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.value);
        }
    }
}

class Dpkg : public pkgtest::SysRoot {
  protected:
    // Stanzas with the same name collapse into the last one. Looking up a missing name with
    // operator[] inserts a default record, hence the count checks in the tests.
    std::map<std::string, PackageInfo> by_name(packages::Cancel cancel = nullptr) {
        std::map<std::string, PackageInfo> m;
        for (auto& p : pkg_dpkg::list(cancel)) m[p.name] = p;
        return m;
    }
    void status(const std::string& text) { put("var/lib/dpkg/status", text); }
};

// Eight stanzas, of which seven are installed; "removed" has left only its configuration files
// behind. The last one ends in its Status line with neither a newline nor an empty line, so the
// end of the file must complete a stanza too.
constexpr const char* kStatus =
    "Package: plain\n"
    "Status: install ok installed\n"
    "Priority: optional\n"
    "Installed-Size: 1536\n"
    "Architecture: amd64\n"
    "Version: 1.0-1\n"
    "Description: the synopsis\n"
    " a continuation line\n"
    "Essential: no\n"
    "\n"
    "Package: removed\n"
    "Status: deinstall ok config-files\n"
    "Version: 2\n"
    "\n"
    "Package: held\n"
    "Status: hold ok installed\n"
    "\n"
    "Package: required\n"
    "Status: install ok installed\n"
    "Essential: no\n"
    "Priority: required\n"
    "\n"
    "Package: essential\n"
    "Status: install ok installed\n"
    "Essential: yes\n"
    "Priority: optional\n"
    "\n"
    "Package: auto\n"
    "Status: install ok installed\n"
    "\n"
    "Package: autozero\n"
    "Status: install ok installed\n"
    "\n"
    "Package: last\n"
    "Architecture: all\n"
    "Status: install ok installed";

TEST_F(Dpkg, StanzaRules) {
    status(kStatus);
    // Auto-Installed: 0 must read the same as no entry at all, so merely appearing in this file
    // does not make a package automatic.
    put("var/lib/apt/extended_states",
        "Package: auto\nArchitecture: amd64\nAuto-Installed: 1\n\nPackage: autozero\nAuto-Installed: 0\n");
    auto m = by_name();
    EXPECT_EQ(m.size(), 7u);
    EXPECT_FALSE(m.count("removed"));
    ASSERT_TRUE(m.count("held")) << "a held package is installed";
    EXPECT_TRUE(m["held"].held);
    EXPECT_FALSE(m["plain"].held);
    EXPECT_EQ(m["plain"].arch, "amd64");
    EXPECT_EQ(m["last"].arch, "all");
    ASSERT_TRUE(m.count("last")) << "last stanza without trailing empty line";
    const auto& p = m["plain"];
    // Installed-Size counts KiB and the record counts bytes: 1536 becomes 1572864.
    EXPECT_EQ(p.size, 1536 * 1024);
    EXPECT_EQ(p.summary, "the synopsis");
    EXPECT_EQ(p.id, "plain;1.0-1;amd64;installed");
    EXPECT_FALSE(p.essential);
    // A missing version leaves its place in the id empty, so the id still has four parts.
    EXPECT_EQ(m["last"].id, "last;;all;installed");
    EXPECT_EQ(m["last"].size, -1);
    // This stanza says "Essential: no"; its priority "required" is enough to make it essential.
    EXPECT_TRUE(m["required"].essential);
    EXPECT_TRUE(m["essential"].essential);
    EXPECT_FALSE(m["auto"].user_installed);
    EXPECT_TRUE(m["autozero"].user_installed);
    for (auto& [name, rec] : m) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(rec.user_installed_known);
        EXPECT_EQ(rec.source, PkgSource::System);
        // The root holds no .list files in this test, so there is no install time to read.
        EXPECT_EQ(rec.installed, 0);
        if (name != "auto") {
            EXPECT_TRUE(rec.user_installed);
        }
    }
}

// Records keep the order of the status file, unsorted, and without that file dpkg counts as
// unavailable and the list is empty.
TEST_F(Dpkg, OrderOfStatusFileAndMissingFiles) {
    EXPECT_FALSE(pkg_dpkg::available());
    EXPECT_TRUE(pkg_dpkg::list(nullptr).empty());
    status("Package: b\nStatus: install ok installed\n\nPackage: a\nStatus: install ok installed\n\n");
    EXPECT_TRUE(pkg_dpkg::available());
    auto list = pkg_dpkg::list(nullptr);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "b");
    EXPECT_EQ(list[1].name, "a");
}

TEST_F(Dpkg, ListFileGivesTimeAndPrograms) {
    status(
        "Package: tool\nStatus: install ok installed\nArchitecture: amd64\n\n"
        "Package: libfoo\nStatus: install ok installed\nArchitecture: amd64\n\n"
        "Package: libonly\nStatus: install ok installed\n\n");
    std::string bin = root / "usr/bin/tool";
    pkgtest::write_exec(bin, "#!/bin/sh\n");
    // The access time comes first and the modification time second: 2000 returns below as
    // last_used, and the .list files' second values return as installed.
    set_times(bin, 2000, 1000);
    std::string foo = root / "usr/libexec/foo-helper";
    pkgtest::write_exec(foo, "x");
    set_times(foo, 3000, 1000);
    std::string lib = put("usr/lib/libonly.so", "x");
    set_times(lib, 5000, 1000);
    std::string l1 = put("var/lib/dpkg/info/tool.list", "/.\n/usr\n/usr/bin\n/usr/bin/tool\n");
    // A list file may carry the architecture in its name, so the lookup has to find
    // "libfoo:amd64.list" as well as "tool.list".
    std::string l2 = put("var/lib/dpkg/info/libfoo:amd64.list", "/usr/libexec/foo-helper\n");
    std::string l3 = put("var/lib/dpkg/info/libonly.list", "/usr/lib/libonly.so\n");
    set_times(l1, 1, 111);
    set_times(l2, 1, 222);
    set_times(l3, 1, 333);
    auto m = by_name();
    EXPECT_EQ(m["tool"].installed, 111);
    EXPECT_EQ(m["tool"].last_used, 2000);
    EXPECT_EQ(m["tool"].usage_basis, UsageBasis::AccessTime);
    EXPECT_EQ(m["libfoo"].installed, 222) << "multi-arch list file";
    EXPECT_EQ(m["libfoo"].last_used, 3000);
    EXPECT_EQ(m["libonly"].installed, 333);
    // The library was read at 5000, but it lies outside the program directories and therefore says
    // nothing about use.
    EXPECT_EQ(m["libonly"].last_used, 0);
    EXPECT_EQ(m["libonly"].usage_basis, UsageBasis::Unknown);

    // Under noatime the stored access times are no evidence of use, so last_used falls back to 0
    // although the file still says 2000. The install time comes from a modification time and
    // stays.
    mounts("/dev/sda1 /usr ext4 rw 0 0\n/dev/sda2 / ext4 rw,noatime,errors=remount-ro 0 0\n");
    auto n = by_name();
    EXPECT_EQ(n["tool"].installed, 111);
    EXPECT_EQ(n["tool"].last_used, 0);
    EXPECT_EQ(n["tool"].usage_basis, UsageBasis::Unknown);
}

TEST_F(Dpkg, ExecutablesOfStopsAtCapAndSkipsNonPrograms) {
    std::string list;
    for (int i = 0; i < 10; ++i) {
        pkgtest::write_exec(root / ("usr/bin/p" + std::to_string(i)), "x");
        list += "/usr/bin/p" + std::to_string(i) + "\n";
    }
    pkgtest::make_dirs(root / "usr/sbin/adir");
    // Five lines come first that must not count: an empty one, a relative path, a directory, a
    // missing file and a document. Had the relative path counted, p0 would appear twice and the
    // eighth entry would be p6, not p7.
    std::string lp =
        put("l.list", "\nusr/bin/p0\n/usr/sbin/adir\n/usr/bin/missing\n/usr/share/doc/x\n" + list);
    auto progs = pkg_dpkg_testing::executables_of(lp, 8);
    ASSERT_EQ(progs.size(), 8u);
    EXPECT_EQ(progs[0], root / "usr/bin/p0");
    EXPECT_EQ(progs[7], root / "usr/bin/p7");
    EXPECT_TRUE(pkg_dpkg_testing::executables_of(root / "nope.list", 8).empty());

    std::string all;
    for (const char* p : {"/bin/a", "/sbin/b", "/usr/sbin/c", "/usr/games/d", "/usr/libexec/e", "/usr/lib/f",
                          "/usr/local/bin/g", "/usr/share/h", "/opt/bin/i"}) {
        // All nine files are made executable, so the directory alone decides which five are found.
        pkgtest::write_exec(root / p, "x");
        all += std::string(p) + "\n";
    }
    auto found = pkg_dpkg_testing::executables_of(put("all.list", all), 8);
    std::vector<std::string> want;
    for (const char* p : {"/bin/a", "/sbin/b", "/usr/sbin/c", "/usr/games/d", "/usr/libexec/e"})
        want.push_back(root.path() + p);
    EXPECT_EQ(found, want);
}

TEST_F(Dpkg, CancelKeepsCompletedPackages) {
    status(
        "Package: first\nStatus: install ok installed\n\n"
        "Package: second\nStatus: install ok installed\n\n"
        "Package: third\nStatus: install ok installed\n\n");
    std::string fifo = root / "var/lib/dpkg/info/first.list";
    pkgtest::make_dirs(root / "var/lib/dpkg/info");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> cancel{false};
    // The reader blocks opening first.list while it completes the first stanza;
    // the flag is set right then.
    std::thread writer([&] {
        // Opening a FIFO for writing waits until someone opens it for reading, so the flag cannot
        // be set before list has reached the first package. If list stopped opening this file, the
        // join below would never return.
        int fd = open(fifo.c_str(), O_WRONLY);
        cancel = true;
        if (fd >= 0) close(fd);
    });
    auto list = pkg_dpkg::list(&cancel);
    writer.join();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].name, "first");

    // With the flag already set at the call, not even the first package is completed.
    EXPECT_TRUE(pkg_dpkg::list(&cancel).empty());
}

// An array and not a pointer, so that sizeof counts past the embedded NUL; the case below
// subtracts 1 for the terminator.
constexpr char kNul[] = "Package: a\0b\nStatus: install ok installed\n";

TEST_F(Dpkg, HostileStatusFiles) {
    std::string binary;
    // Repeatable noise: the factor is odd, so each run of 256 bytes holds every byte value once,
    // and the largest product still fits an int.
    for (int i = 0; i < 200000; ++i) binary += static_cast<char>((i * 7919) & 0xff);
    // Eight MiB in one field, followed by a size of twenty digits that no 64-bit integer can hold.
    std::string huge =
        "Package: big\nStatus: install ok installed\nDescription: " + std::string(8 << 20, 'x') +
        "\nInstalled-Size: 99999999999999999999\n\n";
    struct Case {
        const char* what;
        std::string text;
        std::size_t records;
    } cases[] = {
        {"binary", binary, 0},
        {"truncated", "Package: cut\nStatus: install ok inst", 0},
        {"truncated after status", "Package: cut\nStatus: install ok installed\nVers", 1},
        {"huge fields", huge, 1},
        {"nul bytes", std::string(kNul, sizeof(kNul) - 1), 1},
        {"continuation only", " Package: x\n\tStatus: install ok installed\n", 0},
        {"negative size", "Package: n\nStatus: install ok installed\nInstalled-Size: -5\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        status(c.text);
        auto list = pkg_dpkg::list(nullptr);
        EXPECT_EQ(list.size(), c.records);
        // Missing, negative and overflowing sizes all end as -1; the package itself is still
        // listed.
        for (const auto& p : list) EXPECT_EQ(p.size, -1);
    }
}

}  // namespace
