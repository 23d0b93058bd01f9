/*
 * Finds folders that no installed program seems to own, by comparing folder names with names
 * gathered from the system. One shared State, built once under its mutex, holds the name forms of
 * executables, desktop entries and packages, and separately the installed snaps and flatpaks. A
 * search first makes sure that state is built and that its source could be read, then filters the
 * folders of a base directory by type, protection, name, measured size and, for configuration and
 * data folders, age. The same splitting into name forms is applied to installed names and folder
 * names, so a change to it affects both sides of the match.
 */
#include "core/leftovers.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <unordered_set>

#include "core/deletion_guard.h"
#include "core/paths.h"
#include "core/safe_file.h"
#include "core/scanner.h"
#include "core/strutil.h"

namespace {

using NameSet = std::unordered_set<std::string>;

// reason_for hands these out as plain pointers; they are string constants, so a result may keep
// the pointer without owning it.
constexpr const char* kReasonSnap = "leftover.reason.snap";
constexpr const char* kReasonFlatpak = "leftover.reason.flatpak";
constexpr const char* kReasonUnmatched = "leftover.reason.unmatched";
constexpr time_t kOneYear = 31535999;  // more than this: at least 365 days
constexpr double kMeasureSeconds = 8;
std::atomic<double> g_measure_seconds{0};  // test builds: another deadline

// Zero or a negative override means the normal 8 seconds.
double measure_seconds() {
    double s = g_measure_seconds.load();
    return s > 0 ? s : kMeasureSeconds;
}
// With an almost empty index nearly every folder would look unowned, so source_readable asks for
// more forms than this before configuration and data folders are judged.
constexpr std::size_t kMinIndexForms = 20;

// Compared with lower-cased package names, so entries here must be lower case. The first prefix
// that fits is cut and the rest are not tried.
constexpr std::string_view kPrefixes[] = {"python3-",
                                          "python2-",
                                          "python-",
                                          "node-",
                                          "golang-",
                                          "ruby-",
                                          "perl-",
                                          "php-",
                                          "r-cran-",
                                          "haskell-",
                                          "rust-",
                                          "ocaml-",
                                          "lua-",
                                          "fonts-",
                                          "gir1.2-",
                                          "texlive-",
                                          "gnome-shell-extension-"};

// The names of the entries directly in these folders are taken, whatever their type and without
// descending, so a folder such as /opt/example adds "example" to the index.
constexpr const char* kExecutableDirs[] = {"/usr/bin",  "/usr/local/bin", "/bin",
                                           "/usr/sbin", "/sbin",          "/usr/games",
                                           "/snap/bin", "/opt",           "/var/lib/flatpak/exports/bin"};
constexpr const char* kDesktopDirs[] = {"/usr/share/applications", "/usr/local/share/applications",
                                        "/var/lib/snapd/desktop/applications",
                                        "/var/lib/flatpak/exports/share/applications"};

// Desktop and shared-infrastructure folders that never count as leftovers.
const NameSet& config_keep() {
    // Built on the first call and shared afterwards; C++ makes the initialisation of a local
    // static thread-safe. Names are lowered on insertion because in_keep_list lowers the name it
    // looks up, so an entry stored as "Trolltech.conf" would otherwise not be found.
    static const NameSet names = [] {
        NameSet s;
        for (const char* n : {"autostart",
                              "autostart-scripts",
                              "systemd",
                              "environment.d",
                              "menus",
                              "session",
                              "xdg-desktop-portal",
                              "dconf",
                              "gtk-2.0",
                              "gtk-3.0",
                              "gtk-4.0",
                              "qt5ct",
                              "qt6ct",
                              "fontconfig",
                              "pulse",
                              "ibus",
                              "fcitx",
                              "fcitx5",
                              "xsettingsd",
                              "user-dirs.dirs",
                              "user-dirs.locale",
                              "mimeapps.list",
                              "kdedefaults",
                              "plasma-workspace",
                              "kde.org",
                              "kdeglobals",
                              "kwinrc",
                              "gnome-control-center",
                              "gnome-session",
                              "gnome-initial-setup-done",
                              "cinnamon-session",
                              "mate-session",
                              "xfce4-session",
                              "lxsession",
                              "openbox",
                              "i3",
                              "sway",
                              "hypr",
                              "waybar",
                              "compton",
                              "picom",
                              "gnupg",
                              "ssh",
                              "pki",
                              "keyring",
                              "gcloud",
                              "containers",
                              "monitors.xml",
                              "nvidia-settings-rc",
                              "Trolltech.conf",
                              "enchant",
                              "procps",
                              "user-tmpfiles.d",
                              "systemd-user"})
            s.insert(su::lower_ascii(n));
        return s;
    }();
    return names;
}

const NameSet& data_keep() {
    // Lowered like the configuration names, so "Trash" and "trash" end up as one entry.
    static const NameSet names = [] {
        NameSet s;
        for (const char* n : {"applications",
                              "icons",
                              "fonts",
                              "mime",
                              "themes",
                              "sounds",
                              "backgrounds",
                              "desktop-directories",
                              "metainfo",
                              "appdata",
                              "man",
                              "locale",
                              "glib-2.0",
                              "dbus-1",
                              "systemd",
                              "xorg",
                              "wayland-sessions",
                              "xsessions",
                              "gnome-shell",
                              "nautilus",
                              "gvfs-metadata",
                              "gvfs",
                              "recently-used.xbel",
                              "user-places.xbel",
                              "app-info",
                              "swcatalog",
                              "zeitgeist",
                              "tracker",
                              "tracker3",
                              "webkitgtk",
                              "grilo-plugins",
                              "icc",
                              "color",
                              "sessions",
                              "flatpak",
                              "Trash",
                              "trash",
                              "keyrings",
                              "keyring",
                              "org.freedesktop.secrets",
                              "kwalletd",
                              "kservices5",
                              "kservicetypes5",
                              "kxmlgui5",
                              "knewstuff3",
                              "plasma",
                              "plasma_icons",
                              "plasmashell",
                              "kactivitymanagerd",
                              "baloo",
                              "akonadi",
                              "sddm",
                              "kwin",
                              "kscreen",
                              "kglobalaccel",
                              "kactivities",
                              "cinnamon",
                              "mate",
                              "xfce4",
                              "unity",
                              "bamf",
                              "caribou",
                              "budgie",
                              "evolution",
                              "folks",
                              "telepathy",
                              "gsettings-data-convert",
                              "containers",
                              "flatpak-builder",
                              "virtualenv",
                              "pipx",
                              "nvim",
                              "vim"})
            s.insert(su::lower_ascii(n));
        return s;
    }();
    return names;
}

// Equal to an entry, or equal to it in ASCII lower case.
bool in_keep_list(const NameSet& list, const std::string& name) {
    return list.count(su::lower_ascii(name)) > 0;
}

// Makes different spellings of one name meet: "My-App_Name" and "my app name" both become
// "myappname". Dots stay, since add_forms uses them to split reverse-domain names.
std::string squash(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (char c : su::lower_ascii(s))
        if (c != ' ' && c != '-' && c != '_') out.push_back(c);
    return out;
}

// Adds the spellings under which a name may turn up elsewhere. "org.example.Text-Editor" gives
// "org.example.text-editor", "org.example.texteditor", "org.example.text", "text-editor" and
// "texteditor". Leading dots are dropped first, so ".example" counts as "example", and a name with
// fewer than three characters left adds nothing.
void add_forms(NameSet& into, std::string_view raw) {
    std::size_t start = raw.find_first_not_of('.');
    if (start == std::string_view::npos || raw.size() - start < 3) return;
    std::string name(raw.substr(start));
    std::string low = su::lower_ascii(name);
    into.insert(low);
    into.insert(squash(name));
    std::size_t sep = low.find_first_of("-_ ");
    // The part before the first separator must have at least four characters: "firefox-esr" also
    // gives "firefox", but "lib-foo" does not give "lib", which would match too much.
    if (sep != std::string::npos && sep >= 4) into.insert(low.substr(0, sep));
    std::size_t last_dot = low.rfind('.');
    if (last_dot != std::string::npos) {
        std::size_t dots = 0;
        for (char c : low) dots += c == '.';
        std::string last = low.substr(last_dot + 1);
        // Two dots are the sign of a reverse-domain name. With one, as in "example.conf", the last
        // part is more likely a suffix, and adding "conf" would tie unrelated names together.
        if (dots >= 2 && last.size() >= 3) {
            into.insert(last);
            into.insert(squash(last));
        }
    }
}

// Adds the forms of the whole package name and of the name without a language or category prefix:
// "python3-requests" also gives "requests". A remainder shorter than three characters is not used.
void add_package_forms(NameSet& into, const std::string& pkg) {
    add_forms(into, pkg);
    std::string low = su::lower_ascii(pkg);
    for (auto prefix : kPrefixes) {
        if (low.starts_with(prefix) && low.size() - prefix.size() >= 3) {
            add_forms(into, std::string_view(low).substr(prefix.size()));
            return;
        }
    }
}

// Calls `fn` with every entry name except "." and ".." until it returns false;
// false when the folder cannot be opened.
template <class Fn>
bool for_each_entry_while(const std::string& scan_dir, Fn fn) {
    // The string_view given to `fn` points into the directory entry and may be overwritten by the
    // next readdir, so a callback that keeps the name must copy it. Stopping early still closes
    // the folder and returns true; false is kept for a folder that did not open.
    DIR* d = opendir(scan_dir.c_str());
    if (!d) return false;
    while (struct dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        if (!fn(n)) break;
    }
    closedir(d);
    return true;
}

// For callbacks that want each entry: the wrapper answers true every time, so the walk does not
// stop early.
template <class Fn>
bool for_each_entry(const std::string& scan_dir, Fn fn) {
    return for_each_entry_while(scan_dir, [&](std::string_view n) {
        fn(n);
        return true;
    });
}

// The result of the walk is ignored, so a folder that does not exist on this system adds nothing.
void scan_executables(const std::string& dir, NameSet& into) {
    for_each_entry(to_scan_path(dir), [&](std::string_view n) { add_forms(into, n); });
}

// Takes names from the command and the window class, as either may differ from the name of the
// desktop file. Reading ends at the first action group, so the Exec lines of extra menu actions
// are not used.
void read_desktop_file(const std::string& path, NameSet& into) {
    auto text = safe_file::read_regular(path, 1u << 20);
    if (!text) return;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("[Desktop Action")) break;
        if (line.starts_with("Exec=")) {
            std::string_view cmd = std::string_view(line).substr(5);
            // "Exec=/usr/bin/example --new %U" gives "example": the command is cut at the first
            // space, then its folders are dropped. Without a space, find returns npos and substr
            // takes the whole command.
            add_forms(into, su::basename_of(cmd.substr(0, cmd.find(' '))));
        } else if (line.starts_with("StartupWMClass=")) {
            add_forms(into, std::string_view(line).substr(15));
        }
    }
}

void scan_desktop_files(const std::string& dir, NameSet& into) {
    std::string scan = to_scan_path(dir);
    for_each_entry(scan, [&](std::string_view n) {
        if (!n.ends_with(".desktop")) return;
        // The 8 characters of ".desktop" are cut, so "org.example.Editor.desktop" adds
        // "org.example.editor" and also "editor".
        add_forms(into, n.substr(0, n.size() - 8));
        read_desktop_file(su::join_path(scan, n), into);
    });
}

// Takes the lower-cased name of each entry without checking its type. The result tells an empty
// folder, which is true, from one that cannot be opened, and feeds the readable flags in State.
bool collect_child_dirs(const std::string& scan_dir, NameSet& into) {
    return for_each_entry(scan_dir,
                          [&](std::string_view n) { into.insert(su::lower_ascii(std::string(n))); });
}

// Reads line by line instead of loading the whole package database. The 9 characters of "Package:
// " are cut off; a missing file yields no lines and adds nothing.
void read_dpkg_status(NameSet& into) {
    std::ifstream in(to_scan_path(system_path("/var/lib/dpkg/status")));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("Package: ")) add_package_forms(into, line.substr(9));
}

// firefox-121.0-1 gives firefox: the version and the release are cut off.
void read_pacman_local(NameSet& into) {
    for_each_entry(to_scan_path(system_path("/var/lib/pacman/local")), [&](std::string_view n) {
        std::string name(n);
        // Cutting from the right keeps dashes that belong to the name: "xorg-server-21.1-2" gives
        // "xorg-server". An entry that runs out of dashes is used as far as it was cut.
        for (int cut = 0; cut < 2; ++cut) {
            std::size_t dash = name.rfind('-');
            if (dash == std::string::npos) break;
            name.resize(dash);
        }
        add_package_forms(into, name);
    });
}

// The mutex `m` guards all the other fields. `index` holds name forms made by add_forms, while
// `snaps` and `flatpaks` hold whole lower-cased names. The readable flags record whether those
// folders could be opened, which an empty set alone would not tell.
struct State {
    std::mutex m;
    bool built = false;
    NameSet index;
    NameSet snaps;
    NameSet flatpaks;
    bool snaps_readable = false;
    bool flatpaks_readable = false;
};

State& state() {
    static State s;
    return s;
}

// Fills the state once; later calls return at once. The caller must hold `s.m`. Sources that are
// absent add nothing, so the same code serves systems with dpkg, with pacman or with neither.
void build_index_locked(State& s) {
    if (s.built) return;
    std::string home = real_home();
    for (const char* d : kExecutableDirs) scan_executables(system_path(d), s.index);
    if (!home.empty()) {
        scan_executables(home + "/.local/bin", s.index);
        scan_executables(home + "/bin", s.index);
    }
    for (const char* d : kDesktopDirs) scan_desktop_files(system_path(d), s.index);
    if (!home.empty()) {
        scan_desktop_files(home + "/.local/share/applications", s.index);
        scan_desktop_files(home + "/.local/share/flatpak/exports/share/applications", s.index);
    }
    if (const char* xdg = std::getenv("XDG_DATA_DIRS")) {
        std::string_view all = xdg;
        // Splits the variable at its colons and skips empty parts: "/a::/b" scans
        // "/a/applications" and "/b/applications". After the last part `all` becomes empty, which
        // ends the loop.
        while (!all.empty()) {
            std::size_t colon = all.find(':');
            std::string_view part = all.substr(0, colon);
            if (!part.empty()) scan_desktop_files(std::string(part) + "/applications", s.index);
            all = colon == std::string_view::npos ? std::string_view() : all.substr(colon + 1);
        }
    }
    read_dpkg_status(s.index);
    read_pacman_local(s.index);
    s.snaps_readable = collect_child_dirs(to_scan_path(system_path("/snap")), s.snaps);
    s.flatpaks_readable = collect_child_dirs(to_scan_path(system_path("/var/lib/flatpak/app")), s.flatpaks);
    // Flatpaks may be installed for the system or for one user, so one readable folder of the two
    // is enough, and the names of both go into the same set.
    if (!home.empty() && collect_child_dirs(to_scan_path(home + "/.local/share/flatpak/app"), s.flatpaks))
        s.flatpaks_readable = true;
    s.built = true;
}

// The reason `name` counts as left behind, or null when it belongs to something installed.
const char* reason_for(LeftoverKind kind, const std::string& name) {
    // The index must already be built, as source_readable does, or installed programs would look
    // left behind. This function takes the mutex itself, so it must not be called with `s.m` held.
    State& s = state();
    if (kind == LeftoverKind::SnapData || kind == LeftoverKind::FlatpakData) {
        // Snap and flatpak folders are compared by their whole name in lower case, without the
        // looser forms used for configuration and data folders.
        std::string low = su::lower_ascii(name);
        std::lock_guard<std::mutex> lock(s.m);
        if (kind == LeftoverKind::SnapData) return s.snaps.count(low) ? nullptr : kReasonSnap;
        return s.flatpaks.count(low) ? nullptr : kReasonFlatpak;
    }
    // Checked before the index, because these desktop folders often have no program or package of
    // the same name.
    if (in_keep_list(kind == LeftoverKind::ConfigDir ? config_keep() : data_keep(), name)) return nullptr;
    NameSet forms;
    add_forms(forms, name);
    std::lock_guard<std::mutex> lock(s.m);
    for (const auto& f : forms)
        if (f.size() >= 3 && s.index.count(f)) return nullptr;
    return kReasonUnmatched;
}

// lstat looks at the link itself, so a symbolic link to a folder is not a directory here and find
// passes over it.
bool is_directory_no_follow(const std::string& scan) {
    struct stat st {};
    return lstat(scan.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 stands for a failed stat. In find it either loses to the newest time inside the folder or,
// when that is 0 too, keeps an aged kind off the list.
time_t own_mtime(const std::string& scan) {
    struct stat st {};
    return stat(scan.c_str(), &st) == 0 ? st.st_mtime : 0;
}

}  // namespace

namespace leftovers {

// Builds the index on first use, then tells whether there is enough data to judge this kind. If
// the snap folder could not be opened, for example, an empty set would make all snap data look
// left behind, so find gives up on false.
bool source_readable(LeftoverKind kind) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    build_index_locked(s);
    switch (kind) {
        case LeftoverKind::SnapData:
            return s.snaps_readable;
        case LeftoverKind::FlatpakData:
            return s.flatpaks_readable;
        default:
            return s.index.size() > kMinIndexForms;
    }
}

// Returns an empty list for an empty base or an unreadable source. Once the cancel flag is seen
// the walk ends and the entries found so far are returned, so a cancelled result may be partial.
std::vector<Leftover> find(LeftoverKind kind, const std::string& base, const std::atomic<bool>* cancel) {
    std::vector<Leftover> out;
    if (base.empty() || !source_readable(kind)) return out;
    // Snap and flatpak data is judged by name alone; for configuration and data folders the name
    // match is looser, so age is asked for as well.
    bool aged = kind == LeftoverKind::ConfigDir || kind == LeftoverKind::DataDir;
    for_each_entry_while(to_scan_path(base), [&](std::string_view entry) {
        if (cancel && cancel->load()) return false;
        std::string name(entry);
        std::string path = su::join_path(base, name);
        std::string scan = to_scan_path(path);
        // The type, protection and name tests come before the measuring, which has to walk the
        // whole tree. Returning true here means "go on with the next entry", not "accept".
        if (!is_directory_no_follow(scan) || deletion_guard::is_protected(path)) return true;
        const char* reason = reason_for(kind, name);
        if (!reason) return true;
        scanner::Measure m = scanner::measure_guarded(path, measure_seconds(), cancel);
        // Without a full walk neither the size nor the age is known.
        if (!m.complete) return true;
        // The folder's own time counts too, since adding or removing an entry directly in it
        // changes that time even when the files left inside are old.
        time_t modified = std::max(m.newest_mtime, own_mtime(scan));
        // An unknown time of 0 would look very old, so it is ruled out first. A difference of
        // 31536000 seconds, 365 days, passes; one second less does not.
        if (aged && !(modified > 0 && time(nullptr) - modified > kOneYear)) return true;
        // The name is cleaned up to valid UTF-8 for display, while the path keeps its original
        // bytes so that it still names the same folder on disk.
        out.push_back({path, su::sanitize_utf8(name), reason, m.bytes, modified});
        return true;
    });
    return out;
}

}  // namespace leftovers

namespace leftovers_testing {

// Makes the next search gather everything again. The sets are cleared as well as the flag, because
// building just inserts and would keep names from the earlier run. Without ORCHARD_TEST_HOOKS the
// body is empty.
void reset_cache() {
#ifdef ORCHARD_TEST_HOOKS
    State& s = state();
    std::lock_guard<std::mutex> lock(s.m);
    s.built = false;
    s.index.clear();
    s.snaps.clear();
    s.flatpaks.clear();
    s.snaps_readable = s.flatpaks_readable = false;
#endif
}

// Sets the time limit that measure_seconds hands to each folder's measurement; 0 brings back the
// default. Without ORCHARD_TEST_HOOKS the value is ignored.
void set_measure_seconds(double seconds) {
#ifdef ORCHARD_TEST_HOOKS
    g_measure_seconds.store(seconds);
#else
    (void)seconds;
#endif
}

}  // namespace leftovers_testing
