/*
 * Works out what the process may do under its packaging and runs commands as administrator. Each
 * public capability query hands its compute function to cached(), which runs it on first use and
 * keeps the answer. The compute functions mostly look at the sandbox first and then probe the
 * system: files, a socket, programs on the PATH or PackageKit over D-Bus. run_privileged() depends
 * on the cached delete_system() answer unless it runs directly as root, and limitations() gathers
 * the capabilities that are missing. The probes can block, so a first call may be slow.
 */
#include "core/environment.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

#include "core/gobj.h"
#include "core/paths.h"
#include "core/tool_run.h"

namespace env {
namespace {

// The command line run by root needs no authorisation and must never wait for one.
std::atomic<bool> g_direct_as_root{false};

bool set_and_non_empty(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

// Really opens the file instead of looking at its permission bits, so whatever else may refuse
// access counts as well.
bool file_readable(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool dir_readable(const std::string& path) {
    DIR* d = opendir(path.c_str());
    if (!d) return false;
    closedir(d);
    return true;
}

// stat() follows links, so a link whose target is missing counts as absent.
bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool have_binary(const char* name) {
    GChars found(g_find_program_in_path(name));
    return found != nullptr;
}

bool socket_connects(const std::string& path) {
    sockaddr_un addr{};
    // The path needs room for its closing NUL: with the 108 bytes Linux gives sun_path, 107
    // characters fit and 108 are refused. The copy of size() + 1 bytes below relies on this.
    if (path.size() >= sizeof addr.sun_path) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Connecting tells a listening service from a socket file left behind, which refuses the
    // connection.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// A fixed system location as this process reaches it (host view in a Snap, fixture root in tests).
std::string scan(const char* display_path) {
    return system_path(to_scan_path(display_path));
}

#ifdef ORCHARD_TEST_HOOKS
std::optional<bool> g_packagekit_override;
#endif

bool packagekit_answers() {
#ifdef ORCHARD_TEST_HOOKS
    if (g_packagekit_override) return *g_packagekit_override;
#endif
    GErrorSlot error;
    GObj<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, error.out()));
    if (!bus) return false;
    // The version itself is not used; a reply of any value proves the service is there. Without
    // the no-auto-start flag the bus may launch PackageKit to answer, and the limit of 2500 ms
    // keeps a silent service from holding up the caller for longer.
    GVariantPtr reply(
        g_dbus_connection_call_sync(bus.get(), "org.freedesktop.PackageKit", "/org/freedesktop/PackageKit",
                                    "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.freedesktop.PackageKit", "VersionMajor"),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2500, nullptr, nullptr));
    return reply != nullptr;
}

Capability yes() {
    return {true, nullptr, {}};
}
// An empty `fix` means there is no command to suggest to the user.
Capability no(const char* reason, std::string fix = {}) {
    return {false, reason, std::move(fix)};
}

Capability compute_read_system() {
    if (running_in_snap())
        return hostfs_available() ? yes() : no("limit.snap_no_hostfs", snap_connect_command());
    // Being able to open /var/log stands for reading the system as a whole. Only the reason
    // differs between Flatpak and the rest.
    bool readable = dir_readable(system_path("/var/log"));
    if (running_in_flatpak()) return readable ? yes() : no("limit.flatpak_no_host");
    return readable ? yes() : no("limit.no_read_access");
}

// Only the presence of pkexec is tested. Whether the user will be authorised shows when
// run_privileged() runs a command.
Capability compute_delete_system() {
    if (running_in_snap()) return no("limit.snap_read_only");
    if (running_in_flatpak()) return no("limit.flatpak_read_only");
    return have_binary("pkexec") ? yes() : no("limit.no_pkexec");
}

// One source is enough: PackageKit, the dpkg status file or the pacman database. The Snap reason
// comes after all three, since a missing host view matters only when none of them answered.
Capability compute_list_packages() {
    if (packagekit_answers()) return yes();
    if (file_readable(scan("/var/lib/dpkg/status"))) return yes();
    if (is_dir(scan("/var/lib/pacman/local"))) return yes();
    if (running_in_snap() && !hostfs_available()) return no("limit.snap_no_hostfs", snap_connect_command());
    return no("limit.no_packagekit");
}

Capability compute_remove_packages() {
    if (running_in_snap()) return no("limit.snap_no_packagekit");
    if (running_in_flatpak()) return no("limit.flatpak_read_only");
    if (packagekit_answers()) return yes();
    constexpr const char* kNativeTools[] = {"/var/lib/dpkg/status", "/var/lib/pacman/local",
                                            "/usr/bin/zypper", "/usr/bin/dnf"};
    bool tool = false;
    for (const char* t : kNativeTools) tool = tool || exists(scan(t));
    // The native tools need administrator rights, so finding one counts only together with
    // delete_system(). This goes through the cache and takes the lock of g_delete.
    if (tool && delete_system().available) return yes();
    return no("limit.no_packagekit");
}

// The socket is tried before the sandbox is considered, so a Snap that can reach snapd gets a yes.
// When it fails outside a Snap, the snap program tells "installed but not running" from "not
// installed".
Capability compute_manage_snaps() {
    if (socket_connects(system_path("/run/snapd.socket"))) return yes();
    if (running_in_snap()) return no("limit.snap_no_snapd");
    return have_binary("snap") ? no("limit.snapd_not_running") : no("limit.no_snapd");
}

Capability compute_manage_flatpaks() {
    if (running_in_snap()) return no("limit.snap_no_flatpak");
    if (running_in_flatpak()) return no("limit.flatpak_no_flatpak");
    return have_binary("flatpak") ? yes() : no("limit.no_flatpak");
}

// Answers are computed once; tests may forget them. Cached values are never
// destroyed, so references handed out stay valid for the life of the process.
struct Cached {
    std::mutex mutex;
    std::deque<Capability> answers;  // a deque never moves what it holds
    // Null until the first answer and again after a reset; otherwise it points into `answers`,
    // where older answers stay behind.
    const Capability* current = nullptr;
};

const Capability& cached(Cached& slot, Capability (*compute)()) {
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        if (slot.current) return *slot.current;
    }
    // Computed outside the lock: remove_packages asks delete_system, and the
    // PackageKit probe may take seconds. Two racing threads compute the same answer.
    Capability fresh = compute();
    std::lock_guard<std::mutex> lock(slot.mutex);
    // A second look is needed because another thread may have stored its answer while this one was
    // computing. The first one stored wins and the later is dropped, so both callers get the same
    // reference.
    if (!slot.current) slot.current = &slot.answers.emplace_back(std::move(fresh));
    return *slot.current;
}

Cached g_read, g_delete, g_list, g_remove, g_snaps, g_flatpaks;
std::mutex g_pk_mutex;
// Empty until PackageKit has been asked. It is kept apart from g_list and g_remove, whose compute
// functions ask on their own.
std::optional<bool> g_pk_reachable;

}  // namespace

Packaging packaging() {
    if (running_in_snap()) return Packaging::Snap;
    if (running_in_flatpak()) return Packaging::Flatpak;
    // Both variables must be set and non-empty; with APPDIR alone the answer is Native.
    if (set_and_non_empty("APPDIR") && set_and_non_empty("APPIMAGE")) return Packaging::AppImage;
    return Packaging::Native;
}

const char* packaging_name() {
    switch (packaging()) {
        case Packaging::Snap:
            return "Snap";
        case Packaging::Flatpak:
            return "Flatpak";
        case Packaging::AppImage:
            return "AppImage";
        default:
            return ".deb/RPM";
    }
}

bool is_sandboxed() {
    return running_in_snap() || running_in_flatpak();
}

std::string snap_connect_command() {
    // The single quotes keep $i for the inner shell, which connects orchardsweeper:system-backup
    // and then orchardsweeper:log-observe under one sudo.
    return std::string("sudo sh -c 'for i in system-backup log-observe; do snap connect ") +
           "orchardsweeper" + ":$i; done'";
}

const Capability& read_system() {
    return cached(g_read, compute_read_system);
}
const Capability& delete_system() {
    return cached(g_delete, compute_delete_system);
}
const Capability& list_packages() {
    return cached(g_list, compute_list_packages);
}
const Capability& remove_packages() {
    return cached(g_remove, compute_remove_packages);
}
const Capability& manage_snaps() {
    return cached(g_snaps, compute_manage_snaps);
}
const Capability& manage_flatpaks() {
    return cached(g_flatpaks, compute_manage_flatpaks);
}

bool packagekit_reachable() {
    // Held during the probe, unlike in cached(): a second caller waits for the first answer
    // instead of asking the bus again.
    std::lock_guard<std::mutex> lock(g_pk_mutex);
    if (!g_pk_reachable) g_pk_reachable = packagekit_answers();
    return *g_pk_reachable;
}

void run_privileged_directly_as_root(bool on) {
    g_direct_as_root = on;
}

bool privileged_possible() {
    return delete_system().available;
}

bool run_privileged(const std::vector<std::string>& argv, std::string& error,
                    const std::atomic<bool>* cancel) {
    error.clear();
    if (argv.empty()) return false;
    // The switch alone is not enough. Without root as the effective user the command still goes
    // through pkexec.
    bool direct = g_direct_as_root && geteuid() == 0;
    if (!direct && !delete_system().available) {
        error = "no privileged route";
        return false;
    }
    std::vector<std::string> args;
    // {"tool", "arg"} becomes {"pkexec", "tool", "arg"}; run directly it stays as it is.
    if (!direct) args.push_back("pkexec");
    args.insert(args.end(), argv.begin(), argv.end());
    tool_run::Result r = tool_run::run(args, {.timeout = tool_run::kPackageChange, .cancel = cancel});
    // Must come before the exit code is looked at, because these runs did not end by themselves
    // with a code that means anything.
    if (!r.started || r.timed_out || r.cancelled) {
        error = r.started ? r.error : "limit.no_pkexec";
        return false;
    }
    const std::string& captured = r.err;
    if (r.exit_code == 0) return true;
    // pkexec exits with 127 when authorisation was not obtained or an error occurred, and with 126
    // when the user dismissed the dialog. The second must leave `error` empty, as callers tell a
    // dismissal by that.
    if (r.exit_code == 127) {
        error = "limit.no_pkexec";
    } else if (r.exit_code == 126) {
        error.clear();
        return false;
    } else {
        error = captured.empty() ? "command failed" : captured;
    }
    return false;
}

std::vector<Limitation> limitations() {
    struct Row {
        const char* what;
        // A function, not a value, so each capability is asked for only when its row is reached.
        // On a first call this may run the probes, including those to PackageKit.
        const Capability& (*capability)();
    };
    const Row rows[] = {
        {"limit.what.read_system", read_system},     {"limit.what.delete_system", delete_system},
        {"limit.what.list_packages", list_packages}, {"limit.what.remove_packages", remove_packages},
        {"limit.what.manage_snaps", manage_snaps},   {"limit.what.manage_flatpaks", manage_flatpaks}};
    std::vector<Limitation> out;
    for (const auto& row : rows) {
        const Capability& c = row.capability();
        if (!c.available && c.reason_key) out.push_back({row.what, c.reason_key, c.fix_command});
    }
    return out;
}

}  // namespace env

namespace env_testing {

void reset_cache() {
#ifdef ORCHARD_TEST_HOOKS
    using namespace env;
    // Takes one slot lock at a time and lets it go before the next, so no two are held together.
    for (Cached* slot : {&g_read, &g_delete, &g_list, &g_remove, &g_snaps, &g_flatpaks}) {
        std::lock_guard<std::mutex> lock(slot->mutex);
        slot->current = nullptr;  // references already handed out stay valid
    }
    std::lock_guard<std::mutex> lock(g_pk_mutex);
    g_pk_reachable.reset();
#endif
}

// Applies to the next question put to PackageKit. Answers already cached keep the old result until
// reset_cache().
void set_packagekit_answer(std::optional<bool> answer) {
#ifdef ORCHARD_TEST_HOOKS
    env::g_packagekit_override = answer;
#else
    (void)answer;
#endif
}

}  // namespace env_testing
