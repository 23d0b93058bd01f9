/*
 * Lists the session's autostart entries and lets the user's own ones be switched, edited, deleted
 * and created. list() scans the folders into Entry copies, and the changing functions check by
 * path which folder an entry lies in before they touch it. A command exists in two notations, the
 * shell-like text a user edits and the stored Exec value; exec_of() and command_of() convert
 * between them, and check_command() has to pass before a command is stored. list() and the
 * changing functions hold an AsInvokingUser guard during their file work. Nothing is cached, so a
 * change shows only after another list().
 */
#include "core/autostart.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "core/gobj.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "core/safe_file.h"
#include "core/strutil.h"

namespace autostart {
namespace {

constexpr const char* kGroup = "Desktop Entry";

// An XDG_CONFIG_HOME that is not absolute is ignored in favour of .config in the home folder. The
// empty result for an unknown home has to be tested before a file name is appended, or the path
// would start at the root.
std::string config_home_child(const char* child) {
    // An administrator instance has root's environment: the invoking user's folder is the default.
    const char* xdg = invoking_user() ? nullptr : std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return std::string(xdg) + "/" + child;
    std::string home = real_home();
    if (home.empty()) return {};
    return home + "/.config/" + child;
}

// A missing or unreadable folder simply gives no names. "." and ".." are still in the list and are
// dropped by the callers' own filters.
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

// The default covers an absent key as well as a value GLib cannot read as a boolean.
bool get_bool(GKeyFile* kf, const char* key, bool missing) {
    GErrorSlot error;
    gboolean v = g_key_file_get_boolean(kf, kGroup, key, error.out());
    return error ? missing : v != FALSE;
}

std::string get_string(GKeyFile* kf, const char* key, bool localised) {
    GChars v(localised ? g_key_file_get_locale_string(kf, kGroup, key, nullptr, nullptr)
                       : g_key_file_get_string(kf, kGroup, key, nullptr));
    return v ? v.get() : "";
}

// The name as stored, repaired for display when it is not UTF-8 (GLib then refuses the value).
std::string get_name(GKeyFile* kf) {
    std::string name = get_string(kf, "Name", true);
    if (!name.empty()) return name;
    // g_key_file_get_value hands out the raw bytes without the UTF-8 check that made the call
    // above fail. An absent key still ends as "", and read_entry() then uses the file name.
    GChars raw(g_key_file_get_value(kf, kGroup, "Name", nullptr));
    return raw ? su::sanitize_utf8(raw.get()) : "";
}

// Fills entry only once the file has been read, parsed and found not to be NoDisplay; on false the
// caller's object is unchanged. The text is read first and parsed from memory, so GLib never opens
// the path itself.
bool read_entry(const std::string& path, bool is_system, Entry& entry) {
    auto text = safe_file::read_regular(path);
    GKeyFilePtr kf(g_key_file_new());
    if (!text || !g_key_file_load_from_data(kf.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
        return false;
    if (get_bool(kf.get(), "NoDisplay", false)) return false;
    entry = Entry{};
    entry.path = path;
    entry.name = get_name(kf.get());
    if (entry.name.empty()) entry.name = su::sanitize_utf8(su::basename_of(path));
    entry.comment = get_string(kf.get(), "Comment", true);
    entry.exec = get_string(kf.get(), "Exec", false);
    entry.system = is_system;
    // An entry runs only if neither key objects. Hidden=true wins even when
    // X-GNOME-Autostart-enabled is true.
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
        if (stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || access(path.c_str(), X_OK) != 0) continue;
        Entry e;
        // The path keeps the raw file name, since remove() needs the exact bytes; only the name
        // shown is repaired to UTF-8.
        e.path = e.exec = path;
        e.name = su::sanitize_utf8(name);
        e.enabled = true;
        e.script = true;
        out.push_back(std::move(e));
    }
}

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
            // Reads the errno left by the write, so nothing may run between the two. Zero means no
            // reason is known and the fixed text is used.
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

// Keeps a-z and 0-9 and turns each run of anything else into one dash. "Sync & Backup" becomes
// "sync-backup". Slashes and dots cannot get through, so the stem always names a file directly in
// the folder.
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

// Looks at the link itself, so even a dangling link makes create() move on to the next name.
bool path_exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// A file directly in the folder: the folder's own path, a slash and a plain file name.
bool directly_in(const std::string& path, const std::string& dir) {
    // With an empty folder the comparison below would become "/" + base and match files in the
    // root folder.
    if (dir.empty()) return false;
    std::string base = su::basename_of(path);
    // A plain text comparison without resolving links: for the folder /d, the path /d/x passes,
    // while /d/sub/x and /d/../x do not, because rebuilding them from the base name gives a
    // different string.
    return !base.empty() && base != "." && base != ".." && path == dir + "/" + base;
}

bool in_system_dir(const std::string& path) {
    for (const auto& dir : system_dirs())
        if (directly_in(path, dir)) return true;
    return false;
}

// Why a file that is not the user's own is left alone.
const char* not_own_reason(const Entry& entry) {
    // The system flag alone is not enough for the first answer, since the path has to lie in a
    // system folder as well.
    return entry.system && in_system_dir(entry.path) ? "autostart.err_system_entry"
                                                     : "autostart.err_outside_folders";
}

bool load_keyfile(GKeyFile* kf, const std::string& path, std::string& error) {
    auto text = safe_file::read_regular(path);
    if (!text) {
        // errno has to be read straight after read_regular. EINVAL is reported as a file of the
        // wrong kind, as the system's own text for it would tell a user little.
        error = std::string("could not read the entry: ") +
                (errno == EINVAL ? "not a regular file" : std::strerror(errno));
        return false;
    }
    GErrorSlot gerror;
    // The flags keep comments and the translations of other locales in memory. Without them a
    // later save would strip both from the file.
    if (g_key_file_load_from_data(
            kf, text->data(), text->size(),
            static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
            gerror.out()))
        return true;
    error = gerror ? gerror.message() : "could not read the entry";
    return false;
}

// Field codes the session fills in itself; an argument that is exactly one stays unquoted.
bool is_field_code(const std::string& arg) {
    return arg.size() == 2 && arg[0] == '%' && std::strchr("fFuUdDnNickvm", arg[1]) != nullptr;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes behind the inserted text. Without that, replacing "%" by "%%" would find
    // its own output again and never end. from must not be empty.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The characters an Exec argument has to be quoted for, and those escaped inside the quotes.
constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";
constexpr const char* kEscapedInQuotes = "\"`$\\";

// Wraps the argument in double quotes and puts a backslash before each character found in escaped,
// so a"b becomes "a\"b".
std::string quote_arg(const std::string& arg, const char* escaped) {
    std::string out = "\"";
    for (char c : arg) {
        if (std::strchr(escaped, c)) out += '\\';
        out += c;
    }
    return out + "\"";
}

// The result of split_command() is not looked at, so the command must have passed check_command()
// before. One that does not parse would leave argv empty and store an empty Exec.
std::string set_exec(GKeyFile* kf, const std::string& command) {
    std::vector<std::string> argv;
    split_command(command, argv);
    std::string exec = exec_of(argv);
    g_key_file_set_string(kf, kGroup, "Exec", exec.c_str());
    return exec;
}

// Sets a localised key to one value: its translations go, as they would show the old text.
void set_untranslated(GKeyFile* kf, const char* key, const std::string& value) {
    gsize n = 0;
    GStrvPtr keys(g_key_file_get_keys(kf, kGroup, &n, nullptr));
    // The bracket limits the match to translations: for "Name" it finds Name[de] but neither Name
    // itself nor a longer key such as NameExtra. The key list is a copy, so removing keys while
    // walking it is fine.
    std::string prefix = std::string(key) + "[";
    for (gsize i = 0; keys && i < n; ++i)
        if (su::starts_with(keys.get()[i], prefix)) g_key_file_remove_key(kf, kGroup, keys.get()[i], nullptr);
    if (value.empty())
        g_key_file_remove_key(kf, kGroup, key, nullptr);
    else
        g_key_file_set_string(kf, kGroup, key, value.c_str());
}

}  // namespace

std::string user_dir() {
    return config_home_child("autostart");
}
std::string scripts_dir() {
    return config_home_child("autostart-scripts");
}

// Parts that are empty or relative are dropped: "/a::rel:/b" gives /a/autostart and /b/autostart.
// If nothing remains, the standard folder is used, so callers always get at least one.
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

// Returns nullptr in exactly the cases where available() is true. The two lists of conditions have
// to be kept in step.
const char* unavailable_reason() {
    if (running_in_snap()) return "autostart.limit_snap";
    if (running_in_flatpak()) return "autostart.limit_flatpak";
    if (user_dir().empty()) return "autostart.limit_no_home";
    return nullptr;
}

std::vector<Entry> list() {
    std::vector<Entry> out;
    if (!available()) return out;
    // Constructed before the first folder is opened and alive until the function returns, so the
    // whole scan happens within its scope.
    AsInvokingUser as_user;
    std::map<std::string, std::size_t> seen;
    auto add = [&](const std::string& path, bool is_system) {
        std::string base = su::basename_of(path);
        // The file name identifies an entry across folders. Since the user's folder is scanned
        // first, its file supplies the data, and a later file of that name only marks the entry as
        // system and shadowed.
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
    // Must come after the scan, as seen holds indexes into out that sorting would invalidate.
    // Entries whose names differ only in ASCII case compare equal and have no fixed order between
    // them.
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
    // The user's own file is rewritten; a system file is never, its switch is a user override
    // of the same name. An override that is there already is the one changed, whatever the
    // entry was read from.
    std::string dir = user_dir();
    std::string target;
    if (directly_in(entry.path, dir))
        target = entry.path;
    else if (entry.system && in_system_dir(entry.path))
        target = dir + "/" + su::basename_of(entry.path);
    else {
        error = "autostart.err_outside_folders";
        return false;
    }
    AsInvokingUser as_user;
    GKeyFilePtr kf(g_key_file_new());
    // The first switch of a system entry loads the system file and saves a copy as the override.
    // Later ones load the override, so other changes made in it survive even if entry still
    // carries the system path.
    if (!load_keyfile(kf.get(), path_exists(target) ? target : entry.path, error)) return false;
    // Both keys are set together, because read_entry() treats either one as enough to disable the
    // entry.
    g_key_file_set_boolean(kf.get(), kGroup, "Hidden", !enabled);
    g_key_file_set_boolean(kf.get(), kGroup, "X-GNOME-Autostart-enabled", enabled);
    make_user_dir(dir);
    return save_keyfile(kf.get(), target, error);
}

// Decides by path alone, with a different folder for scripts than for .desktop files. The system
// flag is left out on purpose of this test: an override in the user's folder carries it too and is
// still the user's own file.
bool is_own(const Entry& entry) {
    return entry.script ? directly_in(entry.path, scripts_dir()) : directly_in(entry.path, user_dir());
}

// Narrower than is_own(): a user file that shadows a system one has system set, so it can be
// removed but not edited.
bool is_editable(const Entry& entry) {
    return !entry.script && !entry.system && is_own(entry);
}

// Deletes .desktop files and scripts alike. Deleting an override brings the system file of the
// same name back into the next list().
bool remove(const Entry& entry, std::string& error) {
    error.clear();
    if (!is_own(entry)) {
        error = not_own_reason(entry);
        return false;
    }
    AsInvokingUser as_user;
    if (::unlink(entry.path.c_str()) != 0) {
        error = "autostart.err_delete_failed";
        return false;
    }
    return true;
}

// Splits by shell quoting rules without expanding anything: /bin/sh -c "a b" gives three
// arguments. On false, argv is empty.
bool split_command(const std::string& command, std::vector<std::string>& argv) {
    argv.clear();
    // GLib reports a blank command as an error. Catching it here keeps "nothing entered" apart
    // from broken quoting, which check_command() answers differently.
    if (command.find_first_not_of(" \t") == std::string::npos) return true;
    int argc = 0;
    char** parsed = nullptr;
    if (!g_shell_parse_argv(command.c_str(), &argc, &parsed, nullptr)) return false;
    GStrvPtr owner(parsed);
    for (int i = 0; i < argc; ++i) argv.emplace_back(parsed[i]);
    return true;
}

// Quoted by the Desktop Entry rules. systemd's autostart generator, which starts the entries in
// GNOME and KDE sessions, takes each argument through one more round of C unescaping, so a
// backslash is doubled once more for it. A literal "%" is written "%%".
std::string exec_of(const std::vector<std::string>& argv) {
    std::string exec;
    for (const auto& arg : argv) {
        if (!exec.empty()) exec += ' ';
        if (is_field_code(arg)) {
            exec += arg;
            continue;
        }
        // Doubling comes before quoting, and the quoting doubles again: a\b becomes a\\b here and
        // is stored as "a\\\\b". A plain 100% is stored as 100%% without quotes.
        std::string value = replace_all(replace_all(arg, "\\", "\\\\"), "%", "%%");
        // An empty argument needs its pair of quotes, or it would vanish from the line and shift
        // the ones after it.
        exec += value.empty() || value.find_first_of(kReserved) != std::string::npos
                    ? quote_arg(value, kEscapedInQuotes)
                    : value;
    }
    return exec;
}

// The reverse of exec_of(), giving text that split_command() can read again. The stored "a\\\\b"
// is parsed to a\\b, reduced to a\b and shown as "a\\b". An Exec value that does not parse is
// returned unchanged, so the user still sees it.
std::string command_of(const std::string& exec) {
    int argc = 0;
    char** parsed = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), &argc, &parsed, nullptr)) return exec;
    GStrvPtr owner(parsed);
    std::string command;
    for (int i = 0; i < argc; ++i) {
        std::string arg = parsed[i];
        // Real field codes such as %f stay as they are. "%%" is not among them, so it does reach
        // the replacement and becomes "%".
        if (!is_field_code(arg)) arg = replace_all(replace_all(arg, "%%", "%"), "\\\\", "\\");
        if (!command.empty()) command += ' ';
        // Shell quoting in double quotes escapes the same characters as the Exec rules.
        command += arg.empty() || arg.find_first_of(kReserved) != std::string::npos
                       ? quote_arg(arg, kEscapedInQuotes)
                       : arg;
    }
    return command;
}

// Returns nullptr when the command can be stored. The newline test has to come first, because the
// shell parser takes a newline between arguments as a mere separator and it would go unnoticed.
// The test for an empty first argument also guards the argv[0][0] below it.
const char* check_command(const std::string& command) {
    if (command.find('\n') != std::string::npos) return "autostart.err_newline";
    std::vector<std::string> argv;
    if (!split_command(command, argv)) return "autostart.err_quotes";
    if (argv.empty() || argv[0].empty()) return "autostart.err_empty_command";
    if (argv[0][0] != '/') return "autostart.err_relative";
    return nullptr;
}

// Waits at most timeout for the answer. Unknown covers both a command that cannot be split and a
// check that has not finished in time.
Program check_program(const std::string& command, std::chrono::milliseconds timeout) {
    std::vector<std::string> argv;
    if (!split_command(command, argv) || argv.empty()) return Program::Unknown;
    // stat can hang on a mount that does not answer; the thread is then left to finish alone.
    struct State {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
        Program result = Program::Unknown;
    };
    // Shared ownership keeps the mutex and the result alive for a thread that outlasts this call.
    // The program path is copied into the thread for the same reason.
    auto state = std::make_shared<State>();
    std::thread([state, program = argv[0]] {
        struct stat st {};
        Program result = Program::Ok;
        if (stat(program.c_str(), &st) != 0)
            result = Program::Missing;
        else if (!S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0)
            result = Program::NotExecutable;
        // Taken only after stat and access have returned, so a hanging file system never holds the
        // mutex the caller needs when its wait ends.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->result = result;
        state->finished = true;
        state->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(state->mutex);
    // The predicate covers a thread that finished before the wait began, whose notification would
    // otherwise be missed, as well as spurious wakeups.
    state->done.wait_for(lock, timeout, [&] { return state->finished; });
    return state->finished ? state->result : Program::Unknown;
}

bool create(const std::string& name, const std::string& command, const std::string& comment,
            std::string& error) {
    error.clear();
    // Has to stay ahead of set_exec(), which relies on a command that splits cleanly.
    if (const char* problem = check_command(command)) {
        error = problem;
        return false;
    }
    std::string dir = user_dir();
    if (dir.empty()) {
        error = "autostart.limit_no_home";
        return false;
    }
    AsInvokingUser as_user;
    make_user_dir(dir);
    std::string stem = stem_of(name);
    std::string path = dir + "/" + stem + ".desktop";
    // Counts from foo.desktop to foo-2.desktop and on to foo-99.desktop until a name is free. If
    // all 99 are taken, n becomes 100 and nothing is written.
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
    set_exec(kf.get(), command);
    g_key_file_set_boolean(kf.get(), kGroup, "Terminal", FALSE);
    g_key_file_set_boolean(kf.get(), kGroup, "Hidden", FALSE);
    g_key_file_set_boolean(kf.get(), kGroup, "X-GNOME-Autostart-enabled", TRUE);
    return save_keyfile(kf.get(), path, error);
}

// Changes only the fields that differ from entry, which therefore has to hold the values the user
// started from. Keys not mentioned here stay as loaded.
bool update(const Entry& entry, const std::string& name, const std::string& command,
            const std::string& comment, std::string& error) {
    error.clear();
    if (!is_own(entry)) {
        error = not_own_reason(entry);
        return false;
    }
    // Reached by the user's own scripts and by overrides of system files, which pass is_own() but
    // cannot be edited.
    if (!is_editable(entry)) {
        error = "autostart.err_system_entry";
        return false;
    }
    if (const char* problem = check_command(command)) {
        error = problem;
        return false;
    }
    AsInvokingUser as_user;
    GKeyFilePtr kf(g_key_file_new());
    if (!load_keyfile(kf.get(), entry.path, error)) return false;
    // Comparing with the name as it was shown keeps translations, and a name repaired for display,
    // untouched in the file unless the user really changed it. An emptied name is replaced by the
    // command.
    if (name != entry.name) set_untranslated(kf.get(), "Name", name.empty() ? command : name);
    if (comment != entry.comment) set_untranslated(kf.get(), "Comment", comment);
    // Compares in the notation the user edits. An unchanged command leaves the stored Exec value
    // exactly as it was, even where exec_of() would quote it differently.
    if (command != command_of(entry.exec)) set_exec(kf.get(), command);
    return save_keyfile(kf.get(), entry.path, error);
}

}  // namespace autostart
