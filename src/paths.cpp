/*
 * Finds the home and configuration directories, detects the sandbox and maps paths between what
 * the user sees and what a Snap can open. The sandbox answers are computed on first use and cached
 * in atomics, and the path mapping and the writable check rest on them. Fixed system locations go
 * through system_path, which lets test builds put them below another root.
 */
#include "paths.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "strutil.h"

namespace {

constexpr std::string_view kHostfs = "/var/lib/snapd/hostfs";
constexpr std::string_view kMedia[] = {"/media/", "/mnt/", "/run/media/"};
constexpr std::string_view kMediaDirs[] = {"/media", "/mnt", "/run/media"};

// A variable set to an empty value counts as unset, so callers fall through to their next source.
std::optional<std::string> env_or_null(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

// -1 unknown, 0 false, 1 true. Computing twice is harmless: the answer is the same.
std::atomic<int> g_in_snap{-1};
std::atomic<int> g_in_flatpak{-1};
std::atomic<int> g_hostfs{-1};

bool cached(std::atomic<int>& flag, bool (*compute)()) {
    int v = flag.load(std::memory_order_acquire);
    if (v < 0) {
        v = compute() ? 1 : 0;
        flag.store(v, std::memory_order_release);
    }
    return v == 1;
}

#ifdef ORCHARD_TEST_HOOKS
std::mutex g_root_mutex;
std::optional<std::string> g_system_root;

std::string system_root() {
    std::lock_guard<std::mutex> lock(g_root_mutex);
    if (!g_system_root) g_system_root = env_or_null("ORCHARDSWEEPER_TEST_SYSROOT").value_or("");
    return *g_system_root;
}
#endif

void migrate_legacy_config(const std::string& dir, const std::string& base) {
    struct stat st {};
    // An existing new directory wins, and the old one is then left untouched.
    if (stat(dir.c_str(), &st) == 0) return;
    std::string legacy = base + "/BrightDustPanel";
    if (stat(legacy.c_str(), &st) == 0) (void)std::rename(legacy.c_str(), dir.c_str());
}

bool reachable_directly(const std::string& path) {
    std::string home = real_home();
    if (!home.empty() && (path == home || su::starts_with(path, home + "/"))) return true;
    for (auto prefix : kMedia)
        if (su::starts_with(path, prefix)) return true;
    for (auto dir : kMediaDirs)
        if (path == dir) return true;
    return false;
}

bool compute_in_snap() {
    return env_or_null("SNAP") && env_or_null("SNAP_NAME");
}

bool compute_in_flatpak() {
    struct stat st {};
    return stat(system_path("/.flatpak-info").c_str(), &st) == 0;
}

// Opens the directory instead of only checking that it exists, since a Snap may see it without
// being allowed to read it.
bool compute_hostfs() {
    if (!running_in_snap()) return false;
    DIR* d = opendir(system_path(kHostfs).c_str());
    if (!d) return false;
    closedir(d);
    return true;
}

}  // namespace

// SNAP_REAL_HOME comes first because HOME inside a Snap points to the Snap's own folder. The
// password database is the last resort, and the result is empty when that fails too.
std::string real_home() {
    if (auto v = env_or_null("SNAP_REAL_HOME")) return *v;
    if (auto v = env_or_null("HOME")) return *v;
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string config_dir() {
    std::string base;
    if (auto v = env_or_null("XDG_CONFIG_HOME")) {
        base = *v;
    } else if (auto h = env_or_null("HOME")) {
        base = *h + "/.config";
    } else {
        return ".";
    }
    std::string dir = base + "/OrchardSweeper";
    (void)mkdir(base.c_str(), 0700);
    // Must run before the new directory is created: the migration does nothing once that exists,
    // and the old settings would stay behind.
    migrate_legacy_config(dir, base);
    (void)mkdir(dir.c_str(), 0700);
    return dir;
}

bool running_in_snap() {
    return cached(g_in_snap, compute_in_snap);
}
bool running_in_flatpak() {
    return cached(g_in_flatpak, compute_in_flatpak);
}
bool hostfs_available() {
    return cached(g_hostfs, compute_hostfs);
}

// With the host file system available, "/usr/share" becomes "/var/lib/snapd/hostfs/usr/share".
// Relative paths, the home, the media folders and paths already below the prefix come back
// unchanged, so mapping twice does no harm.
std::string to_scan_path(const std::string& display_path) {
    if (!hostfs_available()) return display_path;
    if (display_path.empty() || display_path[0] != '/') return display_path;
    if (reachable_directly(display_path)) return display_path;
    if (display_path == kHostfs || su::starts_with(display_path, std::string(kHostfs) + "/"))
        return display_path;
    return std::string(kHostfs) + display_path;
}

std::string to_display_path(const std::string& scan_path) {
    if (!su::starts_with(scan_path, kHostfs)) return scan_path;
    std::string rest = scan_path.substr(kHostfs.size());
    // The prefix alone stands for the host's root, so it is shown as "/" and not as an empty path.
    return rest.empty() ? "/" : rest;
}

// In a Snap only the home and the media folders count as writable; what is reached through the
// host prefix does not.
bool is_writable_location(const std::string& display_path) {
    if (!running_in_snap()) return true;
    return reachable_directly(display_path);
}

std::string system_path(std::string_view abs) {
#ifdef ORCHARD_TEST_HOOKS
    std::string root = system_root();
    if (!root.empty()) return root + std::string(abs);
#endif
    return std::string(abs);
}

namespace paths_testing {

void set_system_root(const std::string& root) {
#ifdef ORCHARD_TEST_HOOKS
    std::lock_guard<std::mutex> lock(g_root_mutex);
    // An empty root also counts as set, so the environment variable is not consulted afterwards.
    g_system_root = root;
#else
    (void)root;
#endif
}

void reset_cached_flags() {
#ifdef ORCHARD_TEST_HOOKS
    // All three go together, because the hostfs answer is derived from the Snap flag.
    g_in_snap = -1;
    g_in_flatpak = -1;
    g_hostfs = -1;
#endif
}

}  // namespace paths_testing
