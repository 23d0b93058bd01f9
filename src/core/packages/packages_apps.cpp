/*
 * Marks the records that are programs with a launcher the desktop shows, and gives each its icon.
 * annotate first builds a map from package name to launcher files for system packages: from dpkg's
 * file lists, or from one rpm query when those yield nothing and rpm answers. Snaps and Flatpaks
 * need no map, since their launchers are found by file name in the export folders. The launchers
 * of a record are then read in turn until one is shown. The only state kept between calls is
 * whether rpm can be used.
 */
#include "core/packages/packages_apps.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "core/gobj.h"
#include "core/paths.h"
#include "core/safe_file.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace {

// The default value is the answer for a file that cannot be read or is hidden, so a caller can
// pass over it by testing is_app alone.
struct DesktopInfo {
    bool is_app = false;
    std::string icon;
};

std::string scan(std::string_view abs) {
    return to_scan_path(system_path(abs));
}

// When s holds nothing but the given characters the search finds no end, and the whole string is
// erased.
std::string rstrip(std::string s, const char* chars) {
    auto end = s.find_last_not_of(chars);
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// Counts a launcher as shown when its main group has at least one line and none that hides it.
// Without a main group the result stays the default.
DesktopInfo read_desktop(const std::string& path) {
    DesktopInfo info;
    auto text = safe_file::read_regular(to_scan_path(path), 1u << 20);
    if (!text) return info;
    std::istringstream in(*text);
    bool main_group = false;
    bool seen = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            if (su::starts_with(line, "[Desktop Entry]")) {
                main_group = true;
                continue;
            }
            // The next group ends the reading, so an Icon or NoDisplay line of an action group
            // cannot replace the launcher's own.
            if (main_group) break;
            continue;
        }
        if (!main_group) continue;
        // Returns a fresh value rather than info, because an icon may have been read already and
        // must not go out with a hidden launcher.
        if (line == "NoDisplay=true" || line == "Hidden=true") return {};
        seen = true;
        if (su::starts_with(line, "Icon=")) info.icon = rstrip(line.substr(5), "\r ");
    }
    info.is_app = seen;
    if (!seen) info.icon.clear();
    return info;
}

constexpr std::size_t kLaunchersMax = 64;  // per package

// Every launcher in dir whose name starts with prefix, in name order.
void find_desktops(const std::string& dir, const std::string& prefix, std::vector<std::string>& found) {
    DIR* d = opendir(to_scan_path(dir).c_str());
    if (!d) return;
    const std::string want = su::lower_ascii(prefix);
    std::vector<std::string> names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (!su::ends_with(name, ".desktop")) continue;
        if (su::starts_with(su::lower_ascii(name), want)) names.push_back(name);
    }
    closedir(d);
    // readdir gives no fixed order. Sorting before the limit applies keeps the same launchers on
    // every run, and so the same icon, as annotate takes the first shown one.
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
        if (found.size() < kLaunchersMax) found.push_back(dir + "/" + n);
}

// The caller must have checked for the ".list" ending, as five characters are cut unseen.
// "libfoo:i386.list" becomes "libfoo", the bare name that records are looked up by.
std::string package_of_list_file(const std::string& file) {
    std::string name = file.substr(0, file.size() - 5);
    auto colon = name.find(':');
    if (colon != std::string::npos) name.erase(colon);
    return name;
}

bool is_launcher_line(std::string_view line) {
    return su::ends_with(line, ".desktop") && line.find("/applications/") != std::string_view::npos;
}

// The lines that end with ".desktop" and lie in an applications folder.
std::vector<std::string> launchers_in(const std::string& list_path) {
    std::vector<std::string> found;
    int fd = open(list_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return found;
    std::string text;
    char buf[65536];
    ssize_t n;
    std::size_t start = 0;
    while (found.size() < kLaunchersMax && (n = read(fd, buf, sizeof buf)) > 0) {
        // text holds the unfinished line of the previous block followed by the new one, so a path
        // split between two reads is still seen whole.
        text.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = text.find('\n', start)) != std::string::npos && found.size() < kLaunchersMax) {
            std::string_view line(text.data() + start, nl - start);
            start = nl + 1;
            if (is_launcher_line(line)) found.emplace_back(line);
        }
        // Only complete lines are dropped. This must come after the inner loop, whose string views
        // point into text.
        text.erase(0, start);
        start = 0;
    }
    // A last line without a newline counts only at a true end of file. After a read error it may
    // be cut short, and after reaching the limit it is not wanted.
    if (n == 0 && !text.empty() && found.size() < kLaunchersMax && is_launcher_line(text))
        found.push_back(text);
    close(fd);
    return found;
}

// Package name -> the launcher files to read.
using DesktopMap = std::unordered_map<std::string, std::vector<std::string>>;

void map_dpkg_launchers(DesktopMap& map) {
    const std::string info_dir = scan("/var/lib/dpkg/info");
    DIR* d = opendir(info_dir.c_str());
    if (!d) return;
    while (struct dirent* e = readdir(d)) {
        std::string file = e->d_name;
        if (!su::ends_with(file, ".list")) continue;
        std::string name = package_of_list_file(file);
        // The first list with launchers stands for its name. A name enters the map only with
        // launchers, so a second architecture's list is still read when the first had none.
        if (name.empty() || map.count(name)) continue;
        std::vector<std::string> launchers = launchers_in(info_dir + "/" + file);
        for (auto& l : launchers) l = system_path(l);
        if (!launchers.empty()) map.emplace(name, std::move(launchers));
    }
    closedir(d);
}

// False when the tool could not be started or did not end in time; exit_code is its exit code.
bool run_capture(const std::vector<std::string>& args, std::string& out, std::string& err, int& exit_code) {
    tool_run::Result r = tool_run::run(args, {.timeout = tool_run::kQuery});
    out = std::move(r.out);
    err = std::move(r.err);
    exit_code = r.exit_code;
    // The exit code does not decide success here, since a query over many files can exit with an
    // error and still have printed useful names. Callers that care check it themselves.
    return r.started && !r.timed_out;
}

std::vector<std::string> rpm_launcher_files() {
    std::vector<std::string> files;
    for (const char* dir : {"/usr/share/applications", "/usr/local/share/applications"}) {
        std::string d = scan(dir);
        DIR* h = opendir(d.c_str());
        if (!h) continue;
        while (struct dirent* e = readdir(h)) {
            std::string name = e->d_name;
            // More than eight characters means there is a name before the ending, which leaves out
            // a file called just ".desktop".
            if (name.size() > 8 && su::ends_with(name, ".desktop")) files.push_back(d + "/" + name);
        }
        closedir(h);
    }
    return files;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

// Asks rpm about all launcher files in one call, then pairs the printed names with the files by
// position. Files named in the error output are taken out first, because they have no name line to
// pair with.
void map_rpm_launchers(DesktopMap& map) {
    std::vector<std::string> files = rpm_launcher_files();
    if (files.empty()) return;
    std::vector<std::string> args = {"rpm", "-qf", "--qf", "%{NAME}\n"};
    args.insert(args.end(), files.begin(), files.end());
    std::string out, err;
    int status = 0;
    if (!run_capture(args, out, err, status) || out.empty()) return;
    std::unordered_set<std::string> unowned;
    for (const auto& line : lines_of(err)) {
        auto end = line.find(".desktop");
        if (end == std::string::npos) continue;
        auto slash = line.find('/');
        if (slash == std::string::npos || slash > end) continue;
        // Cuts the path out of the message, from its first slash through ".desktop". In "x
        // /a/b.desktop y" the slash is at 2 and the ending at 6, so 6 + 8 - 2 = 12 characters are
        // taken: "/a/b.desktop".
        unowned.insert(line.substr(slash, end + 8 - slash));
    }
    std::vector<std::string> owned;
    for (const auto& f : files)
        if (!unowned.count(f)) owned.push_back(f);
    std::size_t i = 0;
    for (const auto& raw : lines_of(out)) {
        if (i >= owned.size()) break;
        std::string name = rstrip(raw, " \r");
        if (!name.empty() && map[name].size() < kLaunchersMax) map[name].push_back(owned[i]);
        // Moves on even when the name was empty or its list full, otherwise each later name would
        // be paired with the wrong file.
        ++i;
    }
}

// An id with two or more slashes is read as a full ref: "org.example.App/x86_64/stable" gives
// "org.example.App". With fewer, the record's name is used.
std::string flatpak_app_id(const PackageInfo& p) {
    std::size_t slashes = 0;
    for (char c : p.id) slashes += c == '/';
    if (slashes < 2) return p.name;
    return p.id.substr(0, p.id.find('/'));
}

std::vector<std::string> launchers_of(const PackageInfo& p, const DesktopMap& map, const std::string& home) {
    std::vector<std::string> found;
    switch (p.source) {
        case PkgSource::System: {
            auto it = map.find(p.name);
            if (it != map.end()) found = it->second;
            break;
        }
        case PkgSource::Snap:
            // The underscore ends the snap's name, so "foo" does not pick up the launchers of
            // "foobar".
            find_desktops(system_path("/var/lib/snapd/desktop/applications"), p.name + "_", found);
            break;
        case PkgSource::Flatpak: {
            std::string id = flatpak_app_id(p);
            // With the ending in the prefix only the app's own launcher matches, not
            // "<id>.Other.desktop". The system folder is searched before the one in the home
            // folder, so its launcher is tried first.
            find_desktops(system_path("/var/lib/flatpak/exports/share/applications"), id + ".desktop", found);
            if (!home.empty())
                find_desktops(home + "/.local/share/flatpak/exports/share/applications", id + ".desktop",
                              found);
            break;
        }
    }
    return found;
}

// -1 means not asked yet, 0 not usable, 1 usable. It is atomic so that calls from several threads
// can share it; two early calls may both ask rpm, and each stores its answer.
std::atomic<int>& rpm_state() {
    static std::atomic<int> state{-1};
    return state;
}

}  // namespace

namespace pkg_apps {

void read_desktop_file(const std::string& path, bool& is_app, std::string& icon) {
    DesktopInfo info = read_desktop(path);
    is_app = info.is_app;
    icon = info.icon;
}

// Asks rpm for its own package, so an rpm tool without a filled database counts as unusable. A
// failed or timed-out query is remembered as a no too.
bool rpm_usable() {
    int v = rpm_state().load();
    if (v < 0) {
        std::string out, err;
        int status = 0;
        bool ok = run_capture({"rpm", "-q", "rpm"}, out, err, status);
        v = ok && status == 0 && !out.empty() ? 1 : 0;
        rpm_state().store(v);
    }
    return v == 1;
}

void annotate(std::vector<PackageInfo>& pkgs) {
    if (pkgs.empty()) return;
    DesktopMap map;
    bool any_system = false;
    for (const auto& p : pkgs) any_system = any_system || p.source == PkgSource::System;
    if (any_system) {
        map_dpkg_launchers(map);
        // dpkg goes first because its lists are plain files to read. rpm is started only when they
        // gave no launcher at all.
        if (map.empty() && rpm_usable()) map_rpm_launchers(map);
    }
    const std::string home = real_home();
    // A program when any of its launchers is shown; the icon is the first shown one's.
    for (auto& p : pkgs) {
        for (const auto& desktop : launchers_of(p, map, home)) {
            DesktopInfo info = read_desktop(desktop);
            if (!info.is_app) continue;
            p.is_app = true;
            p.icon_name = info.icon;
            break;
        }
    }
}

}  // namespace pkg_apps

#ifdef ORCHARD_TEST_HOOKS
namespace pkg_apps_testing {
// Puts the state back to not asked, so the next rpm_usable runs the query again.
void reset_cache() {
    rpm_state().store(-1);
}
}  // namespace pkg_apps_testing
#endif
