/*
 * Lists installed packages by reading pacman's local database directly, without running pacman.
 * list() walks the package directories; for each one read_desc parses the desc file and record_of
 * builds the record, using scan_files to find programs and launchers in the files list. Those
 * decide whether the package is shown as an application and when it was last used.
 */
#include "core/packages/packages_pacman.h"

#include <glib.h>
#include <sys/stat.h>

#include <fstream>

#include "core/gobj.h"
#include "core/paths.h"
#include "core/strutil.h"

namespace {

bool cancelled(packages::Cancel c) {
    return c && c->load();
}

std::string scan(std::string_view abs) {
    return to_scan_path(system_path(abs));
}

struct Desc {
    std::string name;
    std::string version;
    std::string summary;
    std::string reason;
    std::string size;
    std::string installdate;
};

std::string* slot_of(Desc& d, const std::string& section) {
    if (section == "%NAME%") return &d.name;
    if (section == "%VERSION%") return &d.version;
    if (section == "%DESC%") return &d.summary;
    if (section == "%REASON%") return &d.reason;
    if (section == "%SIZE%") return &d.size;
    if (section == "%INSTALLDATE%") return &d.installdate;
    return nullptr;
}

// A %SECTION% line selects a field and a blank line ends it. Only the first value line of a
// section is kept. Without a name the entry is useless, hence the result.
bool read_desc(Desc& d, const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string section, line;
    while (std::getline(in, line)) {
        if (line.empty()) {
            section.clear();
        } else if (line.size() >= 2 && line.front() == '%' && line.back() == '%') {
            section = line;
        } else if (std::string* slot = slot_of(d, section); slot && slot->empty()) {
            *slot = line;
        }
    }
    return !d.name.empty();
}

constexpr std::size_t kLaunchersMax = 64;

void scan_files(const std::string& path, std::size_t cap, std::vector<std::string>& progs,
                std::vector<std::string>& launchers) {
    std::ifstream in(path);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '%' || line.back() == '/') continue;
        // Launchers keep their plain absolute path because record_of maps them with system_path
        // itself, while programs are stored already mapped.
        if (launchers.size() < kLaunchersMax && line.size() > 8 && su::ends_with(line, ".desktop") &&
            line.find("applications/") != std::string::npos)
            launchers.push_back("/" + line);
        if (progs.size() < cap && (su::starts_with(line, "usr/bin/") || su::starts_with(line, "usr/sbin/"))) {
            std::string p = scan("/" + line);
            struct stat st {};
            // Only regular files that exist count towards cap, so missing ones do not use up
            // places.
            if (stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) progs.push_back(p);
        }
    }
}

// Digits only and within range; anything else (a sign, an overflow, text) is the fallback.
std::int64_t decimal_or(const std::string& s, std::int64_t fallback) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return fallback;
    guint64 value = 0;
    if (!g_ascii_string_to_unsigned(s.c_str(), 10, 0, G_MAXINT64, &value, nullptr)) return fallback;
    return static_cast<std::int64_t>(value);
}

PackageInfo record_of(const Desc& d, const std::string& base, bool atime_ok) {
    PackageInfo p{};
    p.id = p.name = d.name;
    p.version = d.version;
    p.summary = d.summary;
    p.source = PkgSource::System;
    p.size = decimal_or(d.size, -1);
    p.installed = static_cast<std::time_t>(decimal_or(d.installdate, 0));
    // pacman writes reason 1 for a package pulled in as a dependency and omits the section for an
    // explicit install, so an empty reason counts as the user's choice.
    p.user_installed = d.reason != "1";
    p.user_installed_known = true;
    std::vector<std::string> progs;
    std::vector<std::string> launchers;
    scan_files(base + "/files", 8, progs, launchers);
    // A program when any of its launchers is shown.
    for (const auto& l : launchers) {
        pkg_apps::read_desktop_file(system_path(l), p.is_app, p.icon_name);
        if (p.is_app) break;
    }
    if (atime_ok && !progs.empty()) {
        p.last_used = pkg_usage::last_used_from_files(progs);
        // Without a usable time the basis stays unset, so a missing access time is not presented
        // as a fact.
        if (p.last_used > 0) p.usage_basis = UsageBasis::AccessTime;
    }
    return p;
}

}  // namespace

namespace pkg_pacman {

bool available() {
    struct stat st {};
    return stat(scan("/var/lib/pacman/local").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<PackageInfo> list(packages::Cancel cancel) {
    std::vector<PackageInfo> out;
    const std::string db = scan("/var/lib/pacman/local");
    GDir* dir = g_dir_open(db.c_str(), 0, nullptr);
    if (!dir) return out;
    // Asked once, as the answer serves the whole listing.
    const bool atime_ok = pkg_usage::atime_usable();
    while (const char* entry = g_dir_read_name(dir)) {
        // A cancel returns the records read so far, not an empty list.
        if (cancelled(cancel)) break;
        std::string base = db + "/" + entry;
        Desc d;
        // Also skips plain files such as ALPM_DB_VERSION, which have no desc below them.
        if (!read_desc(d, base + "/desc")) continue;
        out.push_back(record_of(d, base, atime_ok));
    }
    g_dir_close(dir);
    return out;
}

}  // namespace pkg_pacman
