/*
 * Works out whose home and settings apply and where the host's files are found from inside a snap.
 * Display paths are what the user sees; to_scan_path turns them into paths that can be opened, and
 * to_display_path turns them back. When started as root through pkexec, invoking_user finds the
 * person behind the session, and AsInvokingUser lets the current thread touch files with that
 * person's rights. The answers about the sandbox are computed once and cached.
 */
#include "core/paths.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

#include "core/strutil.h"

namespace {

constexpr std::string_view kHostfs = "/var/lib/snapd/hostfs";
constexpr std::string_view kMedia[] = {"/media/", "/mnt/", "/run/media/"};
constexpr std::string_view kMediaDirs[] = {"/media", "/mnt", "/run/media"};

// A variable that is set but empty counts as not set.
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
    // Moves the older folder only while the new one doesn't exist, so current settings are never
    // replaced.
    if (stat(dir.c_str(), &st) == 0) return;
    std::string legacy = base + "/BrightDustPanel";
    if (stat(legacy.c_str(), &st) == 0) (void)std::rename(legacy.c_str(), dir.c_str());
}

// PKEXEC_UID as pkexec writes it: decimal digits only, no sign or spaces.
std::optional<uid_t> parse_uid(const char* text) {
    if (!text || !*text) return std::nullopt;
    for (const char* p = text; *p; ++p)
        if (*p < '0' || *p > '9') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return std::nullopt;
    auto uid = static_cast<uid_t>(n);
    // Rejects numbers that don't fit: with a 32-bit uid_t, 4294967296 would shrink to 0 and pass
    // for root. The value -1 is refused too, as the system calls use it for "no change".
    if (static_cast<unsigned long long>(uid) != n || uid == static_cast<uid_t>(-1)) return std::nullopt;
    return uid;
}

// The raw system call changes the calling thread only; glibc's setgroups changes them all.
bool set_thread_groups(const std::vector<gid_t>& groups) {
    return syscall(SYS_setgroups, groups.size(), groups.data()) == 0;
}

// Retries with a larger buffer, and falls back to the primary group alone if that doesn't help.
std::vector<gid_t> groups_of(const InvokingUser& user) {
    std::vector<gid_t> groups;
    int count = 32;
    for (int tries = 0; tries < 4; ++tries) {
        int room = count;
        groups.resize(static_cast<std::size_t>(room));
        if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // If the needed size isn't reported, the room goes from 32 to 64, 128 and 256 before
        // giving up.
        if (count <= room) count = 2 * room;  // the needed size is not told everywhere
    }
    return {user.gid};
}

bool reachable_directly(const std::string& path) {
    std::string home = real_home();
    // The added slash keeps "/home/ab" from counting as inside "/home/a".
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

bool compute_hostfs() {
    if (!running_in_snap()) return false;
    // Opening the folder proves that it can really be read; its mere existence would not.
    DIR* d = opendir(system_path(kHostfs).c_str());
    if (!d) return false;
    closedir(d);
    return true;
}

}  // namespace

// Empty unless the process runs as root and PKEXEC_UID names an existing, non-root user with an
// absolute home folder.
std::optional<InvokingUser> invoking_user() {
    if (geteuid() != 0) return std::nullopt;
    std::optional<uid_t> uid = parse_uid(std::getenv("PKEXEC_UID"));
    if (!uid || *uid == 0) return std::nullopt;
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    int rc = 0;
    // ERANGE means the buffer was too small. From 16384 bytes it doubles up to six times and stops
    // at 1 MiB.
    while ((rc = getpwuid_r(*uid, &pw, buf.data(), buf.size(), &found)) == ERANGE && buf.size() < (1u << 20))
        buf.resize(buf.size() * 2);
    // A return code of 0 with found still null means there is no such user.
    if (rc != 0 || !found || !pw.pw_name || !*pw.pw_name || !pw.pw_dir || pw.pw_dir[0] != '/')
        return std::nullopt;
    std::string home = pw.pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return InvokingUser{*uid, pw.pw_gid, pw.pw_name, home};
}

AsInvokingUser::AsInvokingUser(const std::optional<InvokingUser>& user) {
    if (!user) return;
    int count = getgroups(0, nullptr);
    if (count < 0) return;
    m_groups.resize(static_cast<std::size_t>(count));
    if (count > 0 && getgroups(count, m_groups.data()) != count) return;
    // Groups are switched first because this is the step that can report failure, and then nothing
    // has changed yet. setfsgid and setfsuid return the previous id, which is kept for the
    // destructor.
    if (!set_thread_groups(groups_of(*user))) return;
    m_fsgid = static_cast<gid_t>(setfsgid(user->gid));
    m_fsuid = static_cast<uid_t>(setfsuid(user->uid));
    m_active = true;
}

AsInvokingUser::~AsInvokingUser() {
    // Undoes the switch in reverse order. It has to run on the thread that built the object, since
    // these ids are per thread.
    if (!m_active) return;
    (void)setfsuid(m_fsuid);
    (void)setfsgid(m_fsgid);
    (void)set_thread_groups(m_groups);
}

std::string real_home() {
    // The order matters: under pkexec HOME isn't the user's, and inside a snap HOME points to the
    // snap's own data folder, so it comes after SNAP_REAL_HOME.
    if (auto user = invoking_user()) return user->home;
    if (auto v = env_or_null("SNAP_REAL_HOME")) return *v;
    if (auto v = env_or_null("HOME")) return *v;
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return {};
}

std::string config_dir() {
    std::optional<InvokingUser> user = invoking_user();
    std::string base;
    if (user) {
        base = user->home + "/.config";  // pkexec passes none of the user's XDG variables
    } else if (auto v = env_or_null("XDG_CONFIG_HOME")) {
        base = *v;
    } else if (auto h = env_or_null("HOME")) {
        base = *h + "/.config";
    } else {
        return ".";
    }
    std::string dir = base + "/OrchardSweeper";
    AsInvokingUser as_user(user);  // the folders belong to the user whose session this is
    (void)mkdir(base.c_str(), 0700);
    // Must come before the new folder is created, or the old one would never be moved.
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

// Inside a snap "/usr/share" becomes "/var/lib/snapd/hostfs/usr/share". The home folder, media
// folders and relative paths stay as they are, and so do paths already below hostfs, so a second
// call changes nothing.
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
    // The hostfs folder itself stands for the host's root.
    return rest.empty() ? "/" : rest;
}

// Within a snap only the home and media folders count as writable; elsewhere no limit is applied
// here.
bool is_writable_location(const std::string& display_path) {
    if (!running_in_snap()) return true;
    return reachable_directly(display_path);
}

// Returns the path unchanged in normal builds; with the test hooks a chosen root is put in front.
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
    g_system_root = root;
#else
    (void)root;
#endif
}

// Needed after changing the test root or environment, because the cached answers would otherwise
// still describe the earlier setup.
void reset_cached_flags() {
#ifdef ORCHARD_TEST_HOOKS
    g_in_snap = -1;
    g_in_flatpak = -1;
    g_hostfs = -1;
#endif
}

}  // namespace paths_testing
