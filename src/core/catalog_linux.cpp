// The catalog's rows for Linux and the check of which locations exist here.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/catalog.h"
#include "core/environment.h"
#include "core/paths.h"

namespace {

// Missing also stands for a path that is not a folder; Denied means the folder is there but could
// not be opened.
enum class Presence : int { Missing = 0, Denied = 1, Ok = 2 };

// The rules differ in what happens to a location that cannot be opened: AddOrSkip records it as
// skipped with a reason, AddIfReadable drops it silently, and Flatpak may add the row even without
// the folder.
enum class Rule { AddOrSkip, AddIfReadable, Flatpak };

struct State {
    std::vector<CategoryDef> categories;
    std::vector<catalog::Skipped> skipped;
    bool built = false;
};

// One instance for the whole process, created on first use and without a lock, so all(), skipped()
// and invalidate() must not run at the same time.
State& state() {
    static State s;
    return s;
}

// `scan` is the path through which this process opens the location.
Presence probe(const std::string& scan) {
    if (scan.empty()) return Presence::Missing;
    struct stat st {};
    // stat follows symbolic links, so a link to a folder counts as the folder. Any stat failure,
    // also one caused by a closed parent folder, ends up as Missing.
    if (stat(scan.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Presence::Missing;
    // Opening the folder is the real test of access; the handle is closed at once because only the
    // answer matters.
    DIR* d = opendir(scan.c_str());
    if (!d) return Presence::Denied;
    closedir(d);
    return Presence::Ok;
}

// Without a home folder the result is empty instead of a path like "/.cache"; probe_path passes
// that on and probe reports Missing, so the row is left out.
std::string home_path(const std::string& rel) {
    std::string home = real_home();
    return home.empty() ? std::string() : home + "/" + rel;
}

// Fixed system locations are opened through system_path (a fixture root in test
// builds); the row keeps the path the user sees.
std::string probe_path(const CategoryDef& def) {
    if (def.path.empty()) return {};
    return to_scan_path(def.scope == Scope::System ? system_path(def.path) : def.path);
}

// The definition is probed before it is moved into the list, since probe_path still reads its path
// and scope.
void add(State& s, CategoryDef def, Rule rule) {
    Presence p = probe(probe_path(def));
    if (rule == Rule::Flatpak) {
        // An available Flatpak is enough to add the row, even when the folder in its path is
        // missing or closed.
        if (env::manage_flatpaks().available || p == Presence::Ok) s.categories.push_back(std::move(def));
        return;
    }
    if (p == Presence::Ok) {
        s.categories.push_back(std::move(def));
    } else if (p == Presence::Denied && rule == Rule::AddOrSkip) {
        const char* reason = running_in_snap() ? "limit.snap_no_hostfs" : "limit.no_read_access";
        // The definition has not been moved on this branch, so its id and title can still be
        // copied. A Missing location leaves no trace in either list.
        s.skipped.push_back({def.id, def.title, reason});
    }
}

// Both translation keys come from title_key: "journal" gives "cat.journal" and "cat.journal.sub".
// Patterns, depth and command keep the defaults of CategoryDef unless with() sets them.
CategoryDef row(const char* id, GroupKind group, const char* title_key, Glyph glyph, std::string path,
                ListingKind listing, Scope scope, SafetyLevel safety) {
    CategoryDef d;
    d.id = id;
    d.group = group;
    d.title = std::string("cat.") + title_key;
    d.subtitle = d.title + ".sub";
    d.glyph = glyph;
    d.path = std::move(path);
    d.listing = listing;
    d.scope = scope;
    d.safety = safety;
    return d;
}

// Takes the row by value and returns it changed, so it can wrap row() inside an add() call. All
// three fields are overwritten, which is why rows without a special depth pass 4 again.
CategoryDef with(CategoryDef d, std::vector<std::string> patterns, int max_depth, std::string cmd) {
    d.patterns = std::move(patterns);
    d.max_depth = max_depth;
    d.privileged_cmd = std::move(cmd);
    return d;
}

void add_system_rows(State& s) {
    using G = GroupKind;
    using L = ListingKind;
    const Scope sys = Scope::System;
    const SafetyLevel safe = SafetyLevel::Safe, caution = SafetyLevel::Caution;
    // The digit patterns match one or two digits after the last dot: "syslog.1" and "syslog.12"
    // are found, "syslog.100" is not.
    add(s,
        with(
            row("logs.rotated", G::Logs, "rotated_logs", Glyph::Doc, "/var/log", L::MatchingFiles, sys, safe),
            {"*.gz", "*.xz", "*.bz2", "*.zst", "*.old", "*.[0-9]", "*.[0-9][0-9]"}, 3, ""),
        Rule::AddOrSkip);
    add(s,
        with(row("logs.journal", G::Logs, "journal", Glyph::Journal, "/var/log/journal", L::Provided, sys,
                 caution),
             {}, 4, "journalctl --vacuum-size=200M"),
        Rule::AddIfReadable);
    add(s,
        row("logs.crash", G::Logs, "crash_reports", Glyph::Crash, "/var/crash", L::ChildItems, sys, caution),
        Rule::AddOrSkip);
    add(s,
        with(row("pkg.apt", G::PackageCache, "apt_archives", Glyph::Box, "/var/cache/apt/archives",
                 L::MatchingFiles, sys, safe),
             {"*.deb"}, 2, "apt-get clean"),
        Rule::AddOrSkip);
    add(s,
        with(row("pkg.dnf", G::PackageCache, "dnf_cache", Glyph::Box, "/var/cache/dnf", L::ChildDirectories,
                 sys, safe),
             {}, 4, "dnf clean all"),
        Rule::AddOrSkip);
    add(s,
        with(row("pkg.zypp", G::PackageCache, "zypp_cache", Glyph::Box, "/var/cache/zypp/packages",
                 L::ChildDirectories, sys, safe),
             {}, 4, "zypper clean --all"),
        Rule::AddOrSkip);
    add(s,
        with(row("pkg.pacman", G::PackageCache, "pacman_cache", Glyph::Box, "/var/cache/pacman/pkg",
                 L::MatchingFiles, sys, safe),
             {"*.pkg.tar.zst", "*.pkg.tar.xz", "*.pkg.tar.gz", "*.sig"}, 4, "paccache -r"),
        Rule::AddOrSkip);
    add(s,
        with(row("pkg.apt_lists", G::PackageCache, "apt_lists", Glyph::Package, "/var/lib/apt/lists",
                 L::MatchingFiles, sys, caution),
             {"*_Packages", "*_Sources", "*_i18n_*", "*.bin"}, 4, "apt-get clean"),
        Rule::AddOrSkip);
    // The command is only the beginning of a call; sort_chosen appends the snap and its revision
    // for each chosen item.
    add(s,
        with(row("apps.snap_revisions", G::Apps, "snap_revisions", Glyph::Snap, "/var/lib/snapd/snaps",
                 L::Provided, sys, caution),
             {}, 4, "snap remove"),  // one call per listed revision
        Rule::AddIfReadable);
    add(s,
        with(row("apps.flatpak_unused", G::Apps, "flatpak_unused", Glyph::Flatpak, "/var/lib/flatpak",
                 L::Provided, sys, safe),
             {}, 4, "flatpak uninstall --unused -y --noninteractive"),
        Rule::Flatpak);
}

void add_home_rows(State& s) {
    using G = GroupKind;
    using L = ListingKind;
    const Scope user = Scope::User;
    const SafetyLevel safe = SafetyLevel::Safe, caution = SafetyLevel::Caution, risky = SafetyLevel::Risky;
    add(s,
        row("user.thumbnails", G::UserCaches, "thumbnails", Glyph::Image, home_path(".cache/thumbnails"),
            L::SelfFolder, user, safe),
        Rule::AddOrSkip);
    CategoryDef cache = row("user.cache", G::UserCaches, "user_cache", Glyph::Folder, home_path(".cache"),
                            L::ChildDirectories, user, caution);
    // The thumbnails folder has a row of its own; without this exclusion it would be listed and
    // counted twice.
    cache.exclude_names = {"thumbnails"};
    add(s, std::move(cache), Rule::AddOrSkip);
    add(s,
        row("user.trash", G::UserCaches, "trash", Glyph::Trash, home_path(".local/share/Trash"),
            L::SelfFolder, user, risky),
        Rule::AddOrSkip);
    // The leftover rows are Provided but carry no command, so their items are deleted as paths and
    // not through a tool.
    add(s,
        row("leftover.snap", G::Leftovers, "leftover_snap", Glyph::Snap, home_path("snap"), L::Provided, user,
            caution),
        Rule::AddIfReadable);
    add(s,
        row("leftover.flatpak", G::Leftovers, "leftover_flatpak", Glyph::Flatpak, home_path(".var/app"),
            L::Provided, user, caution),
        Rule::AddIfReadable);
    add(s,
        row("leftover.config", G::Leftovers, "leftover_config", Glyph::Ghost, home_path(".config"),
            L::Provided, user, caution),
        Rule::AddIfReadable);
    add(s,
        row("leftover.data", G::Leftovers, "leftover_data", Glyph::Ghost, home_path(".local/share"),
            L::Provided, user, risky),
        Rule::AddIfReadable);
}

// Both lists are emptied first because invalidate() leaves the old rows in place; without that a
// rebuild would append duplicates.
void build(State& s) {
    s.categories.clear();
    s.skipped.clear();
    add_system_rows(s);  // table rows 1 to 10
    add_home_rows(s);    // table rows 11 to 17
    // User is 0 and System is 1, so the home rows move to the front although they are added last.
    // The stable sort keeps the order of the add() calls within each scope.
    std::stable_sort(s.categories.begin(), s.categories.end(),
                     [](const CategoryDef& a, const CategoryDef& b) {
                         return static_cast<int>(a.scope) < static_cast<int>(b.scope);
                     });
    s.built = true;
}

}  // namespace

namespace catalog {

const std::vector<CategoryDef>& all() {
    State& s = state();
    if (!s.built) build(s);
    return s.categories;
}

// Either getter builds both lists, so it does not matter which one is called first.
const std::vector<Skipped>& skipped() {
    State& s = state();
    if (!s.built) build(s);
    return s.skipped;
}

// Only the flag changes here; the rows are cleared and probed again at the next call of all() or
// skipped().
void invalidate() {
    state().built = false;
}

}  // namespace catalog
