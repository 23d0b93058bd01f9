/*
 * Decides whether a path may be deleted: a reason text means no, null means yes. classify runs its
 * checks in order on the normalized path and the first hit wins; a path that passes them and is
 * not itself a symlink is then resolved and, if it leads elsewhere, judged again there. The exact
 * locations come from one shared list built on first use, while mounts and the keep list are
 * consulted during the check.
 */
#include "core/deletion_guard.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "core/keep_list.h"
#include "core/mounts.h"
#include "core/paths.h"
#include "core/strutil.h"

namespace {

constexpr const char* kSystem = "Protected system location";
constexpr const char* kReadOnly = "Read-only location";
constexpr const char* kOtherHome = "Another user's home directory";
constexpr const char* kKept = "On the keep list";
constexpr const char* kHoldsKept = "Holds a path on the keep list";

// Protected together with everything below them, unlike the exact lists that follow: /usr/share/x
// is refused here, while /opt/x is not stopped by the entry /opt.
constexpr const char* kTrees[] = {"/boot",  "/bin",    "/sbin", "/lib",  "/lib32",
                                  "/lib64", "/libx32", "/usr",  "/etc",  "/proc",
                                  "/sys",   "/dev",    "/run",  "/snap", "/var/lib/snapd"};
constexpr const char* kFixedExact[] = {"/",    "/home", "/root",  "/var", "/opt",
                                       "/srv", "/tmp",  "/media", "/mnt"};
constexpr const char* kHomeExact[] = {
    "Desktop", "Documents", "Downloads",    "Music",  "Pictures", "Videos", "Templates", "Public",
    ".config", ".local",    ".local/share", ".cache", ".ssh",     ".gnupg", ".var",      "snap"};

// The paths in `exact` are normalized and matched as whole strings, so a path must go through
// normalize before it is looked up.
struct Lists {
    std::string home;
    std::unordered_set<std::string> exact;
};

// Works on the text alone: "//var//log/" becomes "/var/log", and "/" stays as it is.
std::string normalize(const std::string& p) {
    std::string out;
    out.reserve(p.size());
    for (char c : p)
        if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// When realpath fails the path comes back unchanged, which classify treats like a path with no
// link on the way.
std::string resolve(const std::string& p) {
    char buf[PATH_MAX];
    if (!realpath(p.c_str(), buf)) return p;
    return normalize(buf);
}

// The folders named in the desktop's user-directories file.
void add_user_dirs(const std::string& home, std::unordered_set<std::string>& exact) {
    std::ifstream in(home + "/.config/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string value = line.substr(eq + 1);
        if (value.size() > 1 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // substr(5) drops "$HOME" and keeps the slash, so "$HOME/Music" becomes the home path plus
        // "/Music".
        if (value.starts_with("$HOME/"))
            exact.insert(normalize(home + value.substr(5)));
        else if (value.starts_with("/"))
            exact.insert(normalize(value));
    }
}

Lists build_lists() {
    Lists l;
    l.home = normalize(real_home());
    for (const char* p : kFixedExact) l.exact.insert(p);
    if (!l.home.empty()) {
        l.exact.insert(l.home);
        for (const char* rel : kHomeExact) l.exact.insert(normalize(l.home + "/" + rel));
        add_user_dirs(l.home, l.exact);
    }
    return l;
}

#ifdef ORCHARD_TEST_HOOKS
std::mutex g_mutex;
std::vector<std::unique_ptr<const Lists>> g_lists;  // earlier ones stay alive for readers
bool g_stale = true;
#endif

const Lists& lists() {
#ifdef ORCHARD_TEST_HOOKS
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_stale) {
        g_lists.push_back(std::make_unique<const Lists>(build_lists()));
        g_stale = false;
    }
    return *g_lists.back();
#else
    // The first caller builds the list and other threads wait for it; later edits to
    // user-dirs.dirs have no effect until the program restarts.
    static const Lists l = build_lists();
    return l;
#endif
}

// The character after the prefix must be a slash, so /usr covers /usr/lib but not /usrlocal.
bool is_inside(const std::string& p, const std::string& tree) {
    if (tree.empty()) return false;
    return tree == "/" || p == tree ||
           (p.starts_with(tree) && p.size() > tree.size() && p[tree.size()] == '/');
}

bool is_direct_child(const std::string& p, const std::string& parent) {
    return !parent.empty() && p.size() > parent.size() + 1 && p.starts_with(parent) &&
           p[parent.size()] == '/' && p.find('/', parent.size() + 1) == std::string::npos;
}

bool is_mount_point(const std::string& p) {
    for (const auto& m : mounts::all())
        if (normalize(m.point) == p) return true;
    return false;
}

bool in_protected_tree(const std::string& p) {
    for (const char* t : kTrees)
        if (is_inside(p, t)) return true;
    return false;
}

bool is_symlink(const std::string& p) {
    struct stat st {};
    return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

const char* kept_reason(const std::string& p) {
    if (keep_list::covers(p)) return kKept;
    if (keep_list::holds_kept(p)) return kHoldsKept;
    return nullptr;
}

const char* classify(const std::string& path) {
    const Lists& l = lists();
    std::string p = normalize(path);
    if (p.empty() || p[0] != '/') return kSystem;
    if (const char* kept = kept_reason(p)) return kept;
    // Tested before writability, so a read-only mount point is reported as a system location.
    if (is_mount_point(p)) return kSystem;
    if (!is_writable_location(p)) return kReadOnly;
    if (l.exact.count(p)) return kSystem;
    if (in_protected_tree(p)) return kSystem;
    // The user's own home, when known, is in the exact list and has already returned above.
    if (is_direct_child(p, "/home")) return kOtherHome;
    // Refuses the folders above the home, which would take it along: with the home at /data/u/x,
    // both /data and /data/u.
    if (!l.home.empty() && p != l.home && is_inside(l.home, p)) return kSystem;
    if (is_symlink(p)) return nullptr;  // only the link itself goes
    std::string r = resolve(p);
    if (r == p) return nullptr;
    // A keep-list entry may name the real location while the path came in through a link, so the
    // list is asked again.
    if (const char* kept = kept_reason(r)) return kept;
    // A link somewhere on the way: judge where it leads.
    if (l.exact.count(r) || in_protected_tree(r)) return kSystem;
    if (is_direct_child(r, "/home")) return kOtherHome;
    if (is_mount_point(r)) return kSystem;
    return nullptr;
}

}  // namespace

namespace deletion_guard {

const char* reason_key(const std::string& path) {
    return classify(path);
}

bool is_protected(const std::string& path) {
    return reason_key(path) != nullptr;
}

}  // namespace deletion_guard

namespace deletion_guard_testing {

void reset_cache() {
#ifdef ORCHARD_TEST_HOOKS
    std::lock_guard<std::mutex> lock(g_mutex);
    // The next lists() call rebuilds; references handed out earlier stay valid because g_lists
    // keeps the old objects.
    g_stale = true;
#endif
}

}  // namespace deletion_guard_testing
