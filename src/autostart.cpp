/*
 * Finds the autostart entries of the desktop session and switches, deletes or creates them. list()
 * reads the .desktop files of the user's folder first and of the system folders after it, adds the
 * executable scripts and returns Entry copies sorted by name. set_enabled() and remove() then work
 * from the path and flags recorded in such a copy. Nothing is cached between calls, so a caller
 * has to list again to see a change. Failures return false with error filled in, sometimes with a
 * dotted identifier and sometimes with plain text.
 */
#include "autostart.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "gobj.h"
#include "json_file.h"
#include "paths.h"
#include "strutil.h"

namespace autostart {
namespace {

constexpr const char* kGroup = "Desktop Entry";

// A relative or empty XDG_CONFIG_HOME is ignored and ~/.config is used. With XDG_CONFIG_HOME=/cfg,
// the child "autostart" gives /cfg/autostart. An empty result means no home folder is known, and
// callers have to test for it before they append a file name.
std::string config_home_child(const char* child) {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + child;
    std::string home = real_home();
    if (home.empty()) return {};
    return home + "/.config/" + child;
}

// A folder that cannot be opened gives the same empty list as an empty one. The names still
// include "." and "..", which the callers filter out. Sorting makes the scan order repeatable,
// since readdir promises none.
std::vector<std::string> sorted_names(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> desktop_files(const std::string& dir) {
    std::vector<std::string> out;
    if (dir.empty()) return out;
    for (const auto& name : sorted_names(dir))
        if (su::ends_with(name, ".desktop")) out.push_back(dir + "/" + name);
    return out;
}

// GLib sets an error both for an absent key and for a value that is not a boolean, so either case
// yields the caller's default.
bool get_bool(GKeyFile* kf, const char* key, bool missing) {
    GErrorSlot error;
    gboolean v = g_key_file_get_boolean(kf, kGroup, key, error.out());
    return error ? missing : v != FALSE;
}

// An absent key and an empty value both come back as "". With localised set, GLib picks the
// translation for the current locale.
std::string get_string(GKeyFile* kf, const char* key, bool localised) {
    GChars v(localised ? g_key_file_get_locale_string(kf, kGroup, key, nullptr, nullptr)
                       : g_key_file_get_string(kf, kGroup, key, nullptr));
    return v ? v.get() : "";
}

// Returns false for files that do not parse and for those marked NoDisplay. The entry is reset
// only after both tests, so a false result leaves the caller's object untouched.
bool read_entry(const std::string& path, bool is_system, Entry& entry) {
    GKeyFilePtr kf(g_key_file_new());
    if (!g_key_file_load_from_file(kf.get(), path.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
    if (get_bool(kf.get(), "NoDisplay", false)) return false;
    entry = Entry{};
    entry.path = path;
    entry.name = get_string(kf.get(), "Name", true);
    if (entry.name.empty()) entry.name = su::basename_of(path);
    entry.comment = get_string(kf.get(), "Comment", true);
    entry.exec = get_string(kf.get(), "Exec", false);
    entry.system = is_system;
    // Two keys can switch an entry off, and either one is enough: Hidden=true, or
    // X-GNOME-Autostart-enabled=false. With neither key present the entry counts as enabled.
    entry.enabled =
        !get_bool(kf.get(), "Hidden", false) && get_bool(kf.get(), "X-GNOME-Autostart-enabled", true);
    return true;
}

void append_scripts(std::vector<Entry>& out) {
    std::string dir = scripts_dir();
    if (dir.empty()) return;
    for (const auto& name : sorted_names(dir)) {
        if (name.empty() || name[0] == '.') continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        // stat follows symbolic links, so a link to an executable is listed while a dangling one
        // is skipped. Folders need their own test because they usually carry the execute bit too.
        if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || access(path.c_str(), X_OK) != 0) continue;
        Entry e;
        e.path = e.exec = path;
        e.name = name;
        e.enabled = true;
        e.script = true;
        out.push_back(std::move(e));
    }
}

// Serialises the key file and hands the text to write_via_tmp, turning each outcome into a
// message. error is written only on failure, so callers clear it beforehand.
bool save_keyfile(GKeyFile* kf, const std::string& path, std::string& error) {
    GErrorSlot gerror;
    gsize length = 0;
    GChars data(g_key_file_to_data(kf, &length, gerror.out()));
    if (!data) {
        error = gerror ? gerror.message() : "could not serialise the entry";
        return false;
    }
    switch (json_file::write_via_tmp(path, std::string(data.get(), length))) {
        case json_file::WriteResult::Ok:
            return true;
        case json_file::WriteResult::WriteFailed:
            // errno still has to be the one left by the write, so no other call may be put in
            // front of this line.
            error = errno ? std::strerror(errno) : "could not write the entry";
            return false;
        case json_file::WriteResult::RenameFailed:
            error = "could not replace the entry";
            return false;
    }
    return false;
}

bool make_user_dir(const std::string& dir) {
    return g_mkdir_with_parents(dir.c_str(), 0700) == 0;
}

// Turns a display name into a file name stem of a-z, 0-9 and single dashes. "My App (2)" becomes
// "my-app-2": each run of other characters gives one dash, and leading or trailing ones give none.
// A name with no usable character falls back to "autostart-entry".
std::string stem_of(const std::string& name) {
    std::string stem;
    for (unsigned char c : su::lower_ascii(name)) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            stem += static_cast<char>(c);
        else if (!stem.empty() && stem.back() != '-')
            stem += '-';
    }
    while (!stem.empty() && stem.back() == '-') stem.pop_back();
    return stem.empty() ? "autostart-entry" : stem;
}

// lstat does not follow links, so a dangling link also counts as a taken name.
bool path_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string user_dir() {
    return config_home_child("autostart");
}
std::string scripts_dir() {
    return config_home_child("autostart-scripts");
}

// Splits XDG_CONFIG_DIRS at the colons and keeps absolute parts only. "/a::rel:/b" gives
// /a/autostart and /b/autostart. The result is never empty, because /etc/xdg/autostart steps in
// when no part qualifies.
std::vector<std::string> system_dirs() {
    const char* var = std::getenv("XDG_CONFIG_DIRS");
    std::string value = var && *var ? var : "/etc/xdg";
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        std::size_t colon = value.find(':', start);
        std::string part =
            value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty() && part[0] == '/') out.push_back(part + "/autostart");
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (out.empty()) out.push_back("/etc/xdg/autostart");
    return out;
}

bool available() {
    return !running_in_snap() && !running_in_flatpak() && !user_dir().empty();
}

// Tests the same three conditions as available(), so nullptr here corresponds to true there. A
// condition added to one has to be added to the other.
const char* unavailable_reason() {
    if (running_in_snap()) return "autostart.limit_snap";
    if (running_in_flatpak()) return "autostart.limit_flatpak";
    if (user_dir().empty()) return "autostart.limit_no_home";
    return nullptr;
}

std::vector<Entry> list() {
    std::vector<Entry> out;
    if (!available()) return out;
    // Maps a file name to its index in out. The indexes hold only while out is appended to, which
    // is why sorting waits until the scan is over.
    std::map<std::string, std::size_t> seen;
    auto add = [&](const std::string& path, bool is_system) {
        std::string base = su::basename_of(path);
        // The first file read under a name supplies the entry; a later one of the same name only
        // sets flags on it. Scanning the user's folder first therefore lets the user's version
        // win.
        if (auto it = seen.find(base); it != seen.end()) {
            out[it->second].system = true;
            out[it->second].shadowed = true;
            return;
        }
        Entry e;
        if (!read_entry(path, is_system, e)) return;
        seen[base] = out.size();
        out.push_back(std::move(e));
    };
    for (const auto& path : desktop_files(user_dir())) add(path, false);
    for (const auto& dir : system_dirs())
        for (const auto& path : desktop_files(dir)) add(path, true);
    append_scripts(out);
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
        return su::lower_ascii(a.name) < su::lower_ascii(b.name);
    });
    return out;
}

bool set_enabled(const Entry& entry, bool enabled, std::string& error) {
    error.clear();
    if (entry.script) {
        error = "autostart.err_script_no_switch";
        return false;
    }
    if (const char* why = unavailable_reason()) {
        error = why;
        return false;
    }
    // A system entry that is not shadowed is read from its own path but saved in the user's folder
    // under the same file name. Switching /etc/xdg/autostart/foo.desktop writes foo.desktop in
    // user_dir(), which the next list() finds first.
    std::string target =
        !entry.system || entry.shadowed ? entry.path : user_dir() + "/" + su::basename_of(entry.path);
    if (target.empty()) {
        error = "autostart.limit_no_home";
        return false;
    }
    GKeyFilePtr kf(g_key_file_new());
    GErrorSlot gerror;
    // Without these flags GLib would drop comments and the translations of other locales on
    // loading, and the save below would lose them for good.
    if (!g_key_file_load_from_file(
            kf.get(), entry.path.c_str(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
            gerror.out())) {
        error = gerror ? gerror.message() : "could not read the entry";
        return false;
    }
    // Both keys are written because read_entry() requires both to agree before it reports an entry
    // as enabled.
    g_key_file_set_boolean(kf.get(), kGroup, "Hidden", !enabled);
    g_key_file_set_boolean(kf.get(), kGroup, "X-GNOME-Autostart-enabled", enabled);
    make_user_dir(user_dir());
    return save_keyfile(kf.get(), target, error);
}

bool remove(const Entry& entry, std::string& error) {
    error.clear();
    std::string home = real_home();
    // The slash after home matters: with home /home/ann it keeps /home/anna/x from matching the
    // prefix.
    if ((entry.system && !entry.shadowed) || home.empty() || !su::starts_with(entry.path, home + "/")) {
        error = "autostart.err_system_entry";
        return false;
    }
    if (::unlink(entry.path.c_str()) != 0) {
        error = "autostart.err_delete_failed";
        return false;
    }
    return true;
}

// Returns nullptr for an acceptable command. Leading blanks are skipped, so "  /usr/bin/foo"
// passes as absolute. The blank test comes first because exec[start] needs a valid index.
const char* check_command(const std::string& exec) {
    std::size_t start = exec.find_first_not_of(" \t");
    if (start == std::string::npos) return "autostart.err_empty_command";
    if (exec.find('\n') != std::string::npos) return "autostart.err_newline";
    if (exec[start] != '/') return "autostart.err_relative";
    return nullptr;
}

bool create(const std::string& name, const std::string& exec, const std::string& comment,
            std::string& error) {
    error.clear();
    if (const char* problem = check_command(exec)) {
        error = problem;
        return false;
    }
    std::string dir = user_dir();
    if (dir.empty()) {
        error = "autostart.limit_no_home";
        return false;
    }
    make_user_dir(dir);
    std::string stem = stem_of(name);
    std::string path = dir + "/" + stem + ".desktop";
    // Tries foo.desktop, then foo-2.desktop up to foo-99.desktop, so an existing entry is not
    // overwritten. When foo-99 is taken too, n reaches 100 and the creation fails.
    for (int n = 2; path_exists(path); ++n) {
        if (n > 99) {
            error = "There is no free file name left for this entry.";
            return false;
        }
        path = dir + "/" + stem + "-" + std::to_string(n) + ".desktop";
    }
    GKeyFilePtr kf(g_key_file_new());
    g_key_file_set_string(kf.get(), kGroup, "Type", "Application");
    g_key_file_set_string(kf.get(), kGroup, "Name", name.c_str());
    if (!comment.empty()) g_key_file_set_string(kf.get(), kGroup, "Comment", comment.c_str());
    g_key_file_set_string(kf.get(), kGroup, "Exec", exec.c_str());
    g_key_file_set_boolean(kf.get(), kGroup, "Terminal", FALSE);
    g_key_file_set_boolean(kf.get(), kGroup, "Hidden", FALSE);
    g_key_file_set_boolean(kf.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
    return save_keyfile(kf.get(), path, error);
}

}  // namespace autostart
