/*
 * Finds out whether the program can be started again as root and does so by launching pkexec.
 * availability() returns the first obstacle it meets, and restart_as_root() asks it before
 * anything else, turning an obstacle into a translation key. The new process is started through
 * env, because pkexec hands on only a minimal environment and the display variables would be lost.
 * The X cookie file found by x_cookie_path() serves both as a condition and as one of those
 * variables.
 */
#include "core/elevate.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "core/environment.h"
#include "core/gobj.h"
#include "core/paths.h"

namespace elevate {
namespace {

#ifdef ORCHARD_TEST_HOOKS
bool g_pretend_not_root = false;
#endif

// An unset variable and an empty one read the same here.
std::string env_value(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool readable(const std::string& path) {
    return !path.empty() && access(path.c_str(), R_OK) == 0;
}

std::string first_xauth_entry(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string found;
    while (dirent* e = readdir(d)) {
        // A test for the prefix only: "xauth_ab" matches, "my_xauth" does not. readdir() gives no
        // particular order, so with several matches whichever comes first is taken.
        if (std::string(e->d_name).rfind("xauth", 0) == 0) {
            found = dir + "/" + e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

// Tries the explicit setting, then the runtime folder, then the home. A candidate that cannot be
// read is passed over for the next one; an empty result makes availability() answer NoDisplay.
std::string x_cookie_path() {
    if (std::string v = env_value("XAUTHORITY"); readable(v)) return v;
    if (std::getenv("XDG_RUNTIME_DIR")) {
        std::string run = env_value("XDG_RUNTIME_DIR");
        for (const char* name : {"/gdm/Xauthority", "/xauth_", "/Xauthority"})
            if (readable(run + name)) return run + name;
        if (std::string entry = first_xauth_entry(run); readable(entry)) return entry;
    }
    if (std::string home = real_home(); !home.empty() && readable(home + "/.Xauthority"))
        return home + "/.Xauthority";
    return {};
}

std::string executable_path() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, 4095);
    if (n <= 0) return {};
    // readlink() writes no terminating NUL, so the length must come from n.
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool running_as_root() {
#ifdef ORCHARD_TEST_HOOKS
    // The GUI tests run the program as root and see it as a user would with this set.
    if (g_pretend_not_root || std::getenv("ORCHARDSWEEPER_TEST_NOT_ROOT")) return false;
#endif
    return geteuid() == 0;
}

// The order decides which reason the user sees: in a sandbox the answer is Sandboxed whether or
// not pkexec can be found.
Availability availability() {
    if (running_as_root()) return Availability::AlreadyRoot;
    env::Packaging p = env::packaging();
    if (p == env::Packaging::Snap || p == env::Packaging::Flatpak) return Availability::Sandboxed;
    GChars pkexec(g_find_program_in_path("pkexec"));
    if (!pkexec) return Availability::NoPkexec;
    if (x_cookie_path().empty()) return Availability::NoDisplay;
    return Availability::Yes;
}

const char* reason_key(Availability a) {
    switch (a) {
        case Availability::Sandboxed:
            // Sandboxed does not say which sandbox it is, so the packaging is asked again.
            return env::packaging() == env::Packaging::Snap ? "limit.snap_read_only"
                                                            : "limit.flatpak_read_only";
        case Availability::NoDisplay:
            return "root.no_display";
        default:
            return "limit.no_pkexec";
    }
}

// True means only that pkexec was started, not that the user authorised it; that shows later in
// the exit status of the process. On failure `error` holds a translation key or GLib's own
// message.
bool restart_as_root(int x, int y, int width, int height, std::string& error, GPid* pid_out) {
    error.clear();
    if (Availability a = availability(); a != Availability::Yes) {
        error = reason_key(a);
        return false;
    }
    std::string exe = executable_path();
    if (exe.empty()) {
        error = "limit.no_pkexec";
        return false;
    }
    std::string display = std::getenv("DISPLAY") ? env_value("DISPLAY") : ":0";
    std::vector<std::string> args{"pkexec", "env", "DISPLAY=" + display, "XAUTHORITY=" + x_cookie_path()};
    if (std::string w = env_value("WAYLAND_DISPLAY"); !w.empty()) args.push_back("WAYLAND_DISPLAY=" + w);
    if (std::string r = env_value("XDG_RUNTIME_DIR"); !r.empty()) args.push_back("XDG_RUNTIME_DIR=" + r);
    args.push_back(exe);
    // For a window of 800 by 600 at x 10, y 20 this gives --geometry=800x600+10+20.
    GChars geometry(g_strdup_printf("--geometry=%dx%d+%d+%d", width, height, x, y));
    args.push_back(geometry.get());

    // These pointers lead into the strings of args, so args must not change from here until the
    // spawn. The closing null marks the end of the list for GLib.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GPid pid = 0;
    GErrorSlot spawn_error;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status to whoever receives the process id, by a
    // child watch or waitpid(). Without the flag GLib would collect it itself.
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                       nullptr, &pid, spawn_error.out())) {
        error = spawn_error && *spawn_error.message() ? spawn_error.message() : "limit.no_pkexec";
        return false;
    }
    if (pid_out)
        *pid_out = pid;
    else
        g_spawn_close_pid(pid);
    return true;
}

}  // namespace elevate

namespace elevate_testing {
void pretend_not_root(bool on) {
#ifdef ORCHARD_TEST_HOOKS
    elevate::g_pretend_not_root = on;
#else
    (void)on;
#endif
}
}  // namespace elevate_testing
