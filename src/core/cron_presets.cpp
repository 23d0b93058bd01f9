/*
 * Builds the crontab command that starts this program's clean-up, and recognises such a command in
 * an existing job. Building takes the program's path through shell quoting and then percent
 * escaping; recognition splits the command as a shell would and compares its words, and describe
 * labels only a command that passes it.
 */
#include "core/cron_presets.h"

#include <glib.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "core/clean_model.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strutil.h"

namespace {

constexpr const char* kProgram = "orchardsweeper";

std::string program_path() {
    if (running_in_snap()) return std::string("/snap/bin/") + kProgram;
    // Inside an AppImage /proc/self/exe points into a temporary mount, so the image file's own
    // path is used, if absolute.
    if (const char* appimage = g_getenv("APPIMAGE"); appimage && *appimage == '/') return appimage;
    char exe[PATH_MAX];
    // readlink adds no terminator; one byte is held back for the zero written at exe[n].
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    exe[n] = 0;
    return exe;
}

// cron hands everything after an unescaped "%" to the command's standard input.
std::string escape_percent(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%') out += '\\';
        out += c;
    }
    return out;
}

}  // namespace

namespace cron_presets {

std::string clean_safe_command() {
    if (running_in_flatpak()) return {};
    std::string path = program_path();
    if (path.empty()) return {};
    return escape_percent(clean_model::posix_quote(path)) + " --clean --safe";
}

bool is_clean_safe(const std::string& command) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) return false;
    std::unique_ptr<gchar*, decltype(&g_strfreev)> owned(argv, &g_strfreev);
    // The program and two flags, in either order; one more word, such as a redirection, makes it
    // another command.
    if (argc != 3) return false;
    std::string program = su::basename_of(argv[0]);
    std::string a = argv[1], b = argv[2];
    bool flags = (a == "--clean" && b == "--safe") || (a == "--safe" && b == "--clean");
    return flags && (program == kProgram || program.starts_with("OrchardSweeper"));
}

std::string describe(const std::string& command, const std::string& schedule_words) {
    if (!is_clean_safe(command)) return {};
    return trf("cron.preset_clean_safe_when", schedule_words.c_str());
}

}  // namespace cron_presets
