/*
 * Reads installed snaps from snapd's folders on disk instead of asking the snap command. The .snap
 * files are first grouped by name, then the current link under /snap splits each group: list
 * reports one entry for the revision in use, old_revisions one for each other file. remove hands
 * the change to the snap command and uses the orphan flag set by old_revisions to tell one
 * revision from a whole snap. A cancelled scan returns what it has gathered so far.
 */
#include "core/packages/packages_snap.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "core/environment.h"
#include "core/paths.h"
#include "core/strutil.h"

namespace {

bool cancelled(packages::Cancel c) {
    return c && c->load();
}

std::string scan(std::string_view abs) {
    return to_scan_path(system_path(abs));
}

struct RevFile {
    std::string revision;
    std::string path;
    std::int64_t size = 0;
    std::time_t installed = 0;
};

using Revisions = std::map<std::string, std::vector<RevFile>>;

// Splits at the last underscore: "core22_1380.snap" gives name "core22" and revision "1380". Files
// with an empty half, such as "_5.snap" or "core22_.snap", are refused, and then neither output is
// written.
bool split_snap_file(const std::string& file, std::string& name, std::string& revision) {
    if (!su::ends_with(file, ".snap")) return false;
    std::string stem = file.substr(0, file.size() - 5);
    auto us = stem.rfind('_');
    if (us == std::string::npos || us == 0 || us + 1 == stem.size()) return false;
    name = stem.substr(0, us);
    revision = stem.substr(us + 1);
    return true;
}

// The map keeps the names sorted, so both listings come out in name order. A missing folder gives
// an empty map.
Revisions read_revisions(packages::Cancel cancel) {
    Revisions revs;
    const std::string dir = scan("/var/lib/snapd/snaps");
    DIR* d = opendir(dir.c_str());
    if (!d) return revs;
    while (struct dirent* e = readdir(d)) {
        if (cancelled(cancel)) break;
        std::string name, revision;
        if (!split_snap_file(e->d_name, name, revision)) continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (stat(path.c_str(), &st) != 0) continue;
        // Size is the space taken on disk, since st_blocks counts units of 512 bytes whatever the
        // file system's block size: 8 blocks are 4096 bytes.
        revs[name].push_back(
            {revision, to_display_path(path), static_cast<std::int64_t>(st.st_blocks) * 512, st.st_mtime});
    }
    closedir(d);
    return revs;
}

// The current link's target ends in the revision, so its last path part is the answer. Empty means
// there is no readable link.
std::string current_revision(const std::string& name) {
    char buf[256];
    std::string link = scan("/snap/" + name + "/current");
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    // readlink writes no terminating zero, so the length must come from n.
    return su::basename_of(std::string_view(buf, static_cast<std::size_t>(n)));
}

// Finds a key at the very start of a line, so indented keys of nested sections don't match. It is
// no YAML parser: the value must stand on the same line, and the first match decides.
std::string yaml_field(const std::string& path, const std::string& key) {
    std::ifstream in(path);
    if (!in) return {};
    const std::string prefix = key + ":";
    std::string line;
    while (std::getline(in, line)) {
        if (!su::starts_with(line, prefix)) continue;
        std::string v = line.substr(prefix.size());
        auto start = v.find_first_not_of(" \t");
        if (start == std::string::npos) return {};
        auto end = v.find_last_not_of(" \t\r");
        v = v.substr(start, end - start + 1);
        // Strips one pair of matching quotes; the size test keeps a lone quote character from
        // counting as both ends.
        if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) v = v.substr(1, v.size() - 2);
        return v;
    }
    return {};
}

// What the snap wrote to the user's data: ~/snap/NAME with its revision folders and common.
// Not /snap/bin/NAME: every one of those links to the same /usr/bin/snap.
std::time_t snap_last_used(const std::string& name, packages::Cancel cancel) {
    std::string home = real_home();
    if (home.empty()) return 0;
    return pkg_usage::newest_inside(to_scan_path(home + "/snap/" + name), cancel);
}

// The prefixes cover whole families: "core1" matches core18 and "core2" matches core20 and core22,
// while plain "core" is compared in full. A match marks the snap as essential and not chosen by
// the user.
bool is_base_snap(const std::string& n) {
    return n == "snapd" || n == "core" || su::starts_with(n, "core1") || su::starts_with(n, "core2") ||
           n == "bare" || su::starts_with(n, "gnome-") || su::starts_with(n, "gtk-common");
}

PackageInfo listed_snap(const std::string& name, const std::string& current,
                        const std::vector<RevFile>& files, packages::Cancel cancel) {
    PackageInfo p{};
    p.id = p.name = name;
    p.source = PkgSource::Snap;
    const std::string meta = scan("/snap/" + name + "/current/meta/snap.yaml");
    p.version = yaml_field(meta, "version");
    p.summary = yaml_field(meta, "summary");
    for (const auto& f : files) {
        // Size and install time belong to one revision's file. If none matches the current link,
        // both stay 0 and the snap is still listed.
        if (f.revision != current) continue;
        p.size = f.size;
        p.installed = f.installed;
        break;
    }
    p.last_used = snap_last_used(name, cancel);
    // The basis is set only when a time was found, so 0 is not passed off as a reported use.
    if (p.last_used > 0) p.usage_basis = UsageBasis::Reported;
    p.essential = is_base_snap(name);
    p.user_installed = !p.essential;
    p.user_installed_known = true;
    return p;
}

}  // namespace

namespace pkg_snap {

bool available() {
    struct stat st {};
    return stat(scan("/var/lib/snapd/snaps").c_str(), &st) == 0;
}

std::vector<PackageInfo> list(packages::Cancel cancel) {
    std::vector<PackageInfo> out;
    if (!available()) return out;
    for (const auto& [name, files] : read_revisions(cancel)) {
        if (cancelled(cancel)) break;
        std::string current = current_revision(name);
        if (current.empty()) continue;
        out.push_back(listed_snap(name, current, files, cancel));
    }
    return out;
}

std::vector<PackageInfo> old_revisions(packages::Cancel cancel) {
    std::vector<PackageInfo> out;
    if (!available()) return out;
    for (const auto& [name, files] : read_revisions(cancel)) {
        if (cancelled(cancel)) break;
        std::string current = current_revision(name);
        for (const auto& f : files) {
            // With no current link nothing is skipped: such a snap is absent from list, and its
            // files appear here.
            if (!current.empty() && f.revision == current) continue;
            PackageInfo p{};
            // The id stays the bare snap name because remove passes it to the command; the
            // revision travels in version.
            p.id = name;
            p.name = name + " (" + f.revision + ")";
            p.version = f.revision;
            p.size = f.size;
            p.installed = f.installed;
            p.source = PkgSource::Snap;
            p.user_installed = false;
            p.user_installed_known = true;
            p.orphan = true;
            out.push_back(std::move(p));
        }
    }
    return out;
}

bool remove(const PackageInfo& pkg, std::string& error) {
    error.clear();
    if (!env::privileged_possible()) {
        error = "limit.snap_no_snapd";
        return false;
    }
    std::vector<std::string> argv = {"snap", "remove", pkg.id};
    // Only entries from old_revisions carry orphan. For those the command becomes "snap remove
    // NAME --revision 1380"; without the flag, version is the snap's own version text and the
    // whole snap is removed.
    if (!pkg.version.empty() && pkg.orphan) {
        argv.push_back("--revision");
        argv.push_back(pkg.version);
    }
    return env::run_privileged(argv, error);
}

}  // namespace pkg_snap

#ifdef ORCHARD_TEST_HOOKS
namespace pkg_snap_testing {
std::string yaml_field(const std::string& path, const std::string& key) {
    return ::yaml_field(path, key);
}
std::string current_revision(const std::string& name) {
    return ::current_revision(name);
}
}  // namespace pkg_snap_testing
#endif
