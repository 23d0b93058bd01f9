/*
 * Keeps one in-memory set of user choices and moves it to and from a small JSON text file. Reading
 * checks each text value before accepting it, so a bad entry falls back instead of failing the
 * load. Writing builds the whole text first, then hands it over in one call. The key names and
 * value forms in load() and save() must stay matched.
 */
#include "core/settings.h"

#include <sys/stat.h>

#include <cstdlib>

#include "core/i18n.h"
#include "core/json_file.h"
#include "core/paths.h"

namespace settings_util {

// Accepts 1 to 300 bytes with at least one that isn't blank. Quotes, backslashes and control
// characters are refused, so save() can put the command between JSON quotes unescaped. The
// unsigned type lets UTF-8 bytes above 127 pass the c < 32 test.
bool valid_file_manager_command(const std::string& cmd) {
    if (cmd.empty() || cmd.size() > 300) return false;
    bool has_visible = false;
    for (unsigned char c : cmd) {
        if (c < 32 || c == 127 || c == '"' || c == '\\') return false;
        if (c != ' ' && c != '\t') has_visible = true;
    }
    return has_visible;
}

}  // namespace settings_util

namespace {

bool is_language_code(const std::string& code) {
    for (const auto& lang : I18n::instance().available())
        if (lang.code == code) return true;
    return false;
}

// stat follows links, so a link to a directory counts.
bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char* bool_text(bool v) {
    return v ? "true" : "false";
}

}  // namespace

SettingsStore& SettingsStore::instance() {
    static SettingsStore store;
    return store;
}

std::string SettingsStore::path() const {
    return config_dir() + "/settings.json";
}

void SettingsStore::load() {
    AsInvokingUser as_user;
    auto text = json_file::read_all(path());
    // Without a readable file the current values stay, so a first run keeps the "auto" theme.
    if (!text) return;
    using json_file::read_bool;
    using json_file::read_string;
    Settings& s = m_settings;
    if (std::string v = read_string(*text, "language"); v == "auto" || (!v.empty() && is_language_code(v)))
        s.language = v;
    // New users follow the system; a file from before that default chose the light theme.
    std::string theme = read_string(*text, "theme");
    s.theme = theme == "auto" || theme == "light" || theme == "dark" ? theme : "light";
    if (std::string v = read_string(*text, "projects_root"); !v.empty() && v[0] == '/' && is_directory(v))
        s.projects_root = v;
    s.show_permission_notice = read_bool(*text, "show_permission_notice", true);
    s.delete_notice_seen = read_bool(*text, "delete_notice_seen", false);
    if (std::string v = read_string(*text, "cron_last_frequency"); !v.empty()) {
        // The number is stored as quoted text: "3" gives 3, while "7" is out of range and leaves
        // the current value.
        long n = std::strtol(v.c_str(), nullptr, 10);
        if (n >= 0 && n <= 6) s.cron_last_frequency = static_cast<int>(n);
    }
    if (std::string v = read_string(*text, "file_manager_command");
        settings_util::valid_file_manager_command(v))
        s.file_manager_command = v;
}

bool SettingsStore::save() const {
    const Settings& s = m_settings;
    // An invalid command is written as empty, which load() then ignores; the one in memory is
    // unchanged.
    std::string fm =
        settings_util::valid_file_manager_command(s.file_manager_command) ? s.file_manager_command : "";
    std::string text = "{\n";
    text += "  \"language\": \"" + s.language + "\",\n";
    text += "  \"theme\": \"" + s.theme + "\",\n";
    text += "  \"projects_root\": \"" + s.projects_root + "\",\n";
    text += "  \"file_manager_command\": \"" + fm + "\",\n";
    text += std::string("  \"show_permission_notice\": ") + bool_text(s.show_permission_notice) + ",\n";
    text += std::string("  \"delete_notice_seen\": ") + bool_text(s.delete_notice_seen) + ",\n";
    text += "  \"cron_last_frequency\": \"" + std::to_string(s.cron_last_frequency) + "\"\n";
    text += "}\n";
    AsInvokingUser as_user;
    return json_file::write_atomically(path(), text);
}
