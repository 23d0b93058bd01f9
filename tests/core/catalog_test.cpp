/*
 * Checks which cleanup rows the catalog offers, in what order and with what details, and which
 * locations it reports as skipped. The fixture redirects system paths, the home folder and the
 * command search path to temporary places, so a test sets the scene by creating folders there. The
 * catalog builds its rows once and keeps them, so a test that changes folders, commands or
 * environment after a read must drop the affected caches and invalidate before reading again. The
 * last test needs no fixture, because it checks lookups that depend only on an enum value.
 */
#include "core/catalog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/environment.h"
#include "core/paths.h"
#include "run_unprivileged.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::FakeHome;
using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

// Relative paths, because each one is joined to the fixture root. There is one entry for each
// system-scope row, so adding a system row also changes the expected ids and the count of 10 in
// the test without a home.
constexpr const char* kSystemDirs[] = {"var/log",
                                       "var/log/journal",
                                       "var/crash",
                                       "var/cache/apt/archives",
                                       "var/cache/dnf",
                                       "var/cache/zypp/packages",
                                       "var/cache/pacman/pkg",
                                       "var/lib/apt/lists",
                                       "var/lib/snapd/snaps",
                                       "var/lib/flatpak"};
// One folder for each of the seven user-scope rows. Some nest: .cache holds thumbnails, and
// .local/share holds Trash.
constexpr const char* kHomeDirs[] = {".cache/thumbnails", ".cache",  ".local/share/Trash", "snap",
                                     ".var/app",          ".config", ".local/share"};

// Keeps catalog order, so comparing the result checks both presence and sequence. Reading the
// catalog also builds it if nothing is cached, which fixes the rows until the next invalidate.
std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& c : catalog::all()) out.push_back(c.id);
    return out;
}

// A fixture root standing in for the system folders, a temporary home, and a
// search path with or without a flatpak command.
class Catalog : public ::testing::Test {
  protected:
    // The fixture's members are constructed before this runs, so PATH is already replaced. The
    // root is set before the caches are dropped, so the first build in the test looks at the
    // temporary tree.
    void SetUp() override {
        make_dirs(bin.path());
        paths_testing::set_system_root(sys.path());
        reset();
    }
    // Runs before the members are destroyed. Changing the root first and then clearing the caches
    // keeps rows found in this fixture's folders from reaching the next test in the same process.
    void TearDown() override {
        paths_testing::set_system_root("");
        reset();
    }
    // Three separate caches are involved: path flags, environment lookups and the built rows.
    // Invalidating the catalog alone would rebuild it from the stale answers of the other two.
    void reset() {
        paths_testing::reset_cached_flags();
        env_testing::reset_cache();
        catalog::invalidate();
    }
    // Drops only the environment cache. A catalog that was already built stays as it was, so the
    // caller must invalidate it to see the new command.
    void with_flatpak_command() {
        write_file(bin / "flatpak", "#!/bin/sh\n");
        chmod((bin / "flatpak").c_str(), 0755);
        env_testing::reset_cache();
    }
    // Creates folders only, with no flatpak command, and does not invalidate. Call it before the
    // first catalog read or follow it with an invalidate.
    void make_all() {
        for (const char* d : kSystemDirs) make_dirs(sys / d);
        for (const char* d : kHomeDirs) make_dirs(home.home() + "/" + d);
    }
    TempDir sys;
    TempDir bin;
    // Must stay below bin, whose path its initializer reads. PATH holds nothing but that folder,
    // so a flatpak installed on the test machine is not found through it.
    EnvGuard path{"PATH", bin.path()};
    FakeHome home;
};

// Expects 17 rows, seven for the user and then ten for the system. The flatpak row appears because
// its folder exists, although no command was created.
TEST_F(Catalog, EveryLocationPresentUserRowsFirstInTableOrder) {
    make_all();
    EXPECT_EQ(ids(), (std::vector<std::string>{"user.thumbnails", "user.cache", "user.trash", "leftover.snap",
                                               "leftover.flatpak", "leftover.config", "leftover.data",
                                               "logs.rotated", "logs.journal", "logs.crash", "pkg.apt",
                                               "pkg.dnf", "pkg.zypp", "pkg.pacman", "pkg.apt_lists",
                                               "apps.snap_revisions", "apps.flatpak_unused"}));
    EXPECT_TRUE(catalog::skipped().empty());
}

TEST_F(Catalog, RowsCarryTheirListingAndCommands) {
    make_all();
    // Copies the rows into a map so the checks below do not depend on catalog order.
    std::map<std::string, CategoryDef> by_id;
    for (const auto& c : catalog::all()) by_id[c.id] = c;
    struct Case {
        const char* id;
        GroupKind group;
        Glyph glyph;
        std::string path;
        ListingKind listing;
        int max_depth;
        Scope scope;
        SafetyLevel safety;
        // System paths are expected without the temporary root, as /var/log rather than the
        // fixture's folder, while user paths do include the temporary home.
        const char* cmd;
    } cases[] = {
        {"logs.rotated", GroupKind::Logs, Glyph::Doc, "/var/log", ListingKind::MatchingFiles, 3,
         Scope::System, SafetyLevel::Safe, ""},
        {"logs.journal", GroupKind::Logs, Glyph::Journal, "/var/log/journal", ListingKind::Provided, 4,
         Scope::System, SafetyLevel::Caution, "journalctl --vacuum-size=200M"},
        {"logs.crash", GroupKind::Logs, Glyph::Crash, "/var/crash", ListingKind::ChildItems, 4, Scope::System,
         SafetyLevel::Caution, ""},
        {"pkg.apt", GroupKind::PackageCache, Glyph::Box, "/var/cache/apt/archives",
         ListingKind::MatchingFiles, 2, Scope::System, SafetyLevel::Safe, "apt-get clean"},
        {"pkg.zypp", GroupKind::PackageCache, Glyph::Box, "/var/cache/zypp/packages",
         ListingKind::ChildDirectories, 4, Scope::System, SafetyLevel::Safe, "zypper clean --all"},
        {"pkg.apt_lists", GroupKind::PackageCache, Glyph::Package, "/var/lib/apt/lists",
         ListingKind::MatchingFiles, 4, Scope::System, SafetyLevel::Caution, "apt-get clean"},
        {"apps.snap_revisions", GroupKind::Apps, Glyph::Snap, "/var/lib/snapd/snaps", ListingKind::Provided,
         4, Scope::System, SafetyLevel::Caution, "snap remove"},
        {"apps.flatpak_unused", GroupKind::Apps, Glyph::Flatpak, "/var/lib/flatpak", ListingKind::Provided, 4,
         Scope::System, SafetyLevel::Safe, "flatpak uninstall --unused -y --noninteractive"},
        {"user.thumbnails", GroupKind::UserCaches, Glyph::Image, home.home() + "/.cache/thumbnails",
         ListingKind::SelfFolder, 4, Scope::User, SafetyLevel::Safe, ""},
        {"user.trash", GroupKind::UserCaches, Glyph::Trash, home.home() + "/.local/share/Trash",
         ListingKind::SelfFolder, 4, Scope::User, SafetyLevel::Risky, ""},
        {"leftover.snap", GroupKind::Leftovers, Glyph::Snap, home.home() + "/snap", ListingKind::Provided, 4,
         Scope::User, SafetyLevel::Caution, ""},
        {"leftover.data", GroupKind::Leftovers, Glyph::Ghost, home.home() + "/.local/share",
         ListingKind::Provided, 4, Scope::User, SafetyLevel::Risky, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Must come before the lookup: operator[] would insert a default row for a missing id, and
        // the failures would then look like wrong fields instead of an absent row.
        ASSERT_EQ(by_id.count(c.id), 1u);
        const CategoryDef& d = by_id[c.id];
        EXPECT_EQ(d.group, c.group);
        EXPECT_EQ(d.glyph, c.glyph);
        EXPECT_EQ(d.path, c.path);
        EXPECT_EQ(d.listing, c.listing);
        EXPECT_EQ(d.max_depth, c.max_depth);
        EXPECT_EQ(d.scope, c.scope);
        EXPECT_EQ(d.safety, c.safety);
        EXPECT_EQ(d.privileged_cmd, c.cmd);
        EXPECT_TRUE(d.names.empty());
    }
    // Read as globs, the last two patterns take one or two digits after the dot: syslog.1 and
    // syslog.10 match, while syslog and syslog.100 do not.
    EXPECT_EQ(by_id["logs.rotated"].patterns, (std::vector<std::string>{"*.gz", "*.xz", "*.bz2", "*.zst",
                                                                        "*.old", "*.[0-9]", "*.[0-9][0-9]"}));
    EXPECT_EQ(by_id["pkg.pacman"].patterns,
              (std::vector<std::string>{"*.pkg.tar.zst", "*.pkg.tar.xz", "*.pkg.tar.gz", "*.sig"}));
    EXPECT_EQ(by_id["pkg.apt_lists"].patterns,
              (std::vector<std::string>{"*_Packages", "*_Sources", "*_i18n_*", "*.bin"}));
    // Thumbnails have a row of their own inside .cache, so leaving them out here keeps the same
    // files from being listed under both rows.
    EXPECT_EQ(by_id["user.cache"].exclude_names, (std::vector<std::string>{"thumbnails"}));
    EXPECT_EQ(by_id["user.cache"].title, "cat.user_cache");
    EXPECT_EQ(by_id["user.cache"].subtitle, "cat.user_cache.sub");
    EXPECT_EQ(by_id["pkg.dnf"].privileged_cmd, "dnf clean all");
    EXPECT_EQ(by_id["pkg.pacman"].privileged_cmd, "paccache -r");
}

TEST_F(Catalog, MissingLocationsAreDroppedWithoutSkippedEntries) {
    make_dirs(sys / "var/log");
    make_dirs(sys / "var/cache/dnf");
    // A plain file at .cache must not count as the folder, so neither user.cache nor
    // user.thumbnails is expected.
    write_file(home.home() + "/.cache", "a file where the folder should be");
    make_dirs(home.home() + "/.local/share/Trash");
    // Creating Trash also creates its parent .local/share, which brings in leftover.data. The
    // journal row stays out because only var/log itself was made.
    EXPECT_EQ(ids(), (std::vector<std::string>{"user.trash", "leftover.config", "leftover.data",
                                               "logs.rotated", "pkg.dnf"}));
    EXPECT_TRUE(catalog::skipped().empty());
}

TEST_F(Catalog, FlatpakRowWhenTheCommandIsThereOrTheFolderIs) {
    auto has_flatpak_row = [] {
        for (const auto& c : catalog::all())
            if (c.id == "apps.flatpak_unused") return true;
        return false;
    };
    // This first read caches a catalog without the row, which is why an invalidate is needed
    // before the next check.
    EXPECT_FALSE(has_flatpak_row());
    with_flatpak_command();
    catalog::invalidate();
    EXPECT_TRUE(has_flatpak_row());  // /var/lib/flatpak absent, but Flatpak can be managed

    // Removes the command and forgets its cached lookup, so the final check rests on the folder
    // alone.
    testing_support::remove_tree(bin / "flatpak");
    env_testing::reset_cache();
    make_dirs(sys / "var/lib/flatpak");
    catalog::invalidate();
    EXPECT_TRUE(has_flatpak_row());
}

TEST_F(Catalog, InvalidateRebuildsFromScratch) {
    make_dirs(sys / "var/log");
    EXPECT_EQ(catalog::all().size(), 2u);  // logs.rotated and leftover.config
    make_dirs(sys / "var/crash");
    EXPECT_EQ(catalog::all().size(), 2u);  // judged once, when built
    catalog::invalidate();
    EXPECT_EQ(catalog::all().size(), 3u);
}

// Unreadable folders need a user other than root.
TEST_F(Catalog, UnreadableLocationsAreSkippedWithAReason) {
    RUN_AS_NOBODY_WHEN_ROOT();
    make_all();
    // Mode 0 on the folder itself leaves its parent searchable, so the folder is still found but
    // cannot be read. That separates this case from a missing location.
    chmod((sys / "var/crash").c_str(), 0);
    chmod((sys / "var/log/journal").c_str(), 0);
    chmod((home.home() + "/.var/app").c_str(), 0);
    chmod((home.home() + "/.local/share/Trash").c_str(), 0);
    catalog::invalidate();
    auto got = ids();
    for (const char* gone : {"logs.crash", "logs.journal", "leftover.flatpak", "user.trash"})
        EXPECT_EQ(std::count(got.begin(), got.end(), gone), 0) << gone;
    // Four rows vanish but only two are reported: logs.journal and leftover.flatpak drop out
    // silently. The system entry comes first here, the reverse of the row order in all(). The
    // assertion also guards the indexing below.
    ASSERT_EQ(catalog::skipped().size(), 2u);
    EXPECT_EQ(catalog::skipped()[0].id, "logs.crash");
    EXPECT_EQ(catalog::skipped()[0].title, "cat.crash_reports");
    EXPECT_STREQ(catalog::skipped()[0].reason_key, "limit.no_read_access");
    EXPECT_EQ(catalog::skipped()[1].id, "user.trash");

    EnvGuard snap("SNAP", "/snap/orchardsweeper/3");
    EnvGuard snap_name("SNAP_NAME", "orchardsweeper");
    // The path flags were cached before the SNAP variables were set, so they must be dropped
    // before the rebuild. The same unreadable folder then gets a different reason.
    paths_testing::reset_cached_flags();
    catalog::invalidate();
    ASSERT_EQ(catalog::skipped().size(), 2u);
    EXPECT_STREQ(catalog::skipped()[0].reason_key, "limit.snap_no_hostfs");
    // Gives access back so that the temporary trees can be walked and removed.
    chmod((sys / "var/crash").c_str(), 0755);
    chmod((sys / "var/log/journal").c_str(), 0755);
    chmod((home.home() + "/.var/app").c_str(), 0755);
    chmod((home.home() + "/.local/share/Trash").c_str(), 0755);
}

// An empty home needs a user without an entry in the password database.
TEST_F(Catalog, WithoutAHomeEveryHomeRowIsDropped) {
    RERUN_WHEN_ROOT(rerun_as_unknown_user);
    make_all();
    EnvGuard no_home("HOME", std::nullopt);
    EnvGuard no_snap_home("SNAP_REAL_HOME", std::nullopt);
    // Even with both variables gone, a home can still come from the password database. The premise
    // then fails, so the test skips instead of reporting an error.
    if (!real_home().empty()) GTEST_SKIP() << "this user has a home in the password database";
    catalog::invalidate();
    for (const auto& c : catalog::all()) EXPECT_EQ(c.scope, Scope::System) << c.id;
    // The home folders were created above, so the user rows are missing for lack of a home path,
    // not for lack of folders. What remains is one row per kSystemDirs entry.
    EXPECT_EQ(catalog::all().size(), 10u);
}

// Each table ends with a value outside the regular entries, which pins the fallback result.
// EXPECT_STREQ compares text and tells null from an empty string, so fallbacks must return a real
// string.
TEST(CatalogTables, GroupsGlyphsAndSafety) {
    struct GroupCase {
        GroupKind g;
        const char* title;
        Glyph glyph;
    } groups[] = {
        {GroupKind::Logs, "group.logs", Glyph::Doc},
        {GroupKind::PackageCache, "group.package_cache", Glyph::Box},
        {GroupKind::Apps, "group.apps", Glyph::Package},
        {GroupKind::UserCaches, "group.user_caches", Glyph::Folder},
        {GroupKind::Leftovers, "group.leftovers", Glyph::Ghost},
        {GroupKind::_Count, "", Glyph::Folder},
    };
    for (const auto& c : groups) {
        EXPECT_STREQ(catalog::group_title(c.g), c.title);
        EXPECT_EQ(catalog::group_glyph(c.g), c.glyph);
    }
    // Icons need not be unique: Package, Snap and Flatpak share one, as do Journal and Clock. The
    // fallback for 99 has no -symbolic suffix, so it differs from the Doc icon.
    struct GlyphCase {
        Glyph g;
        const char* icon;
    } glyphs[] = {
        {Glyph::Doc, "text-x-generic-symbolic"},
        {Glyph::Journal, "document-open-recent-symbolic"},
        {Glyph::Box, "package-x-generic-symbolic"},
        {Glyph::Package, "system-software-install-symbolic"},
        {Glyph::Kernel, "drive-harddisk-symbolic"},
        {Glyph::Crash, "dialog-warning-symbolic"},
        {Glyph::Trash, "user-trash-symbolic"},
        {Glyph::Image, "image-x-generic-symbolic"},
        {Glyph::Snap, "system-software-install-symbolic"},
        {Glyph::Flatpak, "system-software-install-symbolic"},
        {Glyph::Folder, "folder-symbolic"},
        {Glyph::Ghost, "edit-clear-all-symbolic"},
        {Glyph::Pencil, "document-edit-symbolic"},
        {Glyph::Clock, "document-open-recent-symbolic"},
        {static_cast<Glyph>(99), "text-x-generic"},
    };
    for (const auto& c : glyphs) EXPECT_STREQ(catalog::glyph_icon_name(c.g), c.icon) << static_cast<int>(c.g);
    struct SafetyCase {
        SafetyLevel s;
        const char *title, *why, *color;
    } levels[] = {
        {SafetyLevel::Safe, "safety.safe", "safety.safe.why", "#2A712E"},
        {SafetyLevel::Caution, "safety.caution", "safety.caution.why", "#8A5300"},
        {SafetyLevel::Risky, "safety.risky", "safety.risky.why", "#C62828"},
        {static_cast<SafetyLevel>(7), "", "", "#666666"},
    };
    for (const auto& c : levels) {
        EXPECT_STREQ(catalog::safety_title(c.s), c.title);
        EXPECT_STREQ(catalog::safety_explanation(c.s), c.why);
        EXPECT_STREQ(catalog::safety_color(c.s), c.color);
    }
}

}  // namespace
