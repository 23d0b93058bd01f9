/*
 * Collects available updates from PackageKit or pacman, from snap and from flatpak, and installs a
 * chosen subset. check runs the sources one after another, and each appends to the same Result, so
 * one failing source doesn't discard what the others found. install sorts the chosen items by
 * source again and runs each group on its own. System packages go through PackageKit first and,
 * where possible, through the distribution's own tool as a second way. Errors are mostly message
 * keys, and the first one is kept.
 */
#include "core/packages/updates.h"

#include <sys/stat.h>

#include <cstring>
#include <sstream>

#include "core/environment.h"
#include "core/gobj.h"
#include "core/logger.h"
#include "core/packages/packages_internal.h"
#include "core/paths.h"
#include "core/tool_run.h"

namespace updates {
namespace {

bool on_path(const char* name) {
    GChars found(g_find_program_in_path(name));
    return found != nullptr;
}

bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// A tool that hangs or is cancelled leaves its message in *failure.
bool run_tool(const std::string& tool, const std::vector<std::string>& args, std::string& out,
              std::chrono::milliseconds timeout, const std::atomic<bool>* cancel = nullptr,
              std::string* failure = nullptr) {
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), args.begin(), args.end());
    // The C locale keeps the output in the untranslated form that the parsers below split into
    // words.
    tool_run::Result r = tool_run::run(argv, {.timeout = timeout, .cancel = cancel, .env_set = {"LC_ALL=C"}});
    out = std::move(r.out);
    // An ordinary non-zero exit sets no message, because some of these tools exit that way when
    // there is simply nothing to update.
    if (failure && (r.timed_out || r.cancelled)) *failure = r.error;
    return r.ok();
}

void note_failure(Result& r, const std::string& failure) {
    if (!failure.empty() && r.error.empty()) r.error = failure;
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// The path is mapped to the host's file system first, so inside a snap the test concerns the
// host's files where those are reachable.
bool exists(const char* display_path) {
    struct stat st {};
    return stat(system_path(to_scan_path(display_path)).c_str(), &st) == 0;
}

void check_packagekit(Result& r, const std::atomic<bool>* cancel) {
    std::string error;
    std::vector<pkg_pk::RawUpdate> raw = pkg_pk::updates(error, cancel);
    // Only a reply without an error counts as an answer. After a failure check can still turn to
    // pacman, while the message stays in the result.
    if (!error.empty())
        r.error = error;
    else
        r.any_source_answered = true;
    for (const auto& u : raw) {
        if (cancelled(cancel)) return;
        Update item;
        item.id = u.id;
        item.name = u.name;
        item.summary = u.summary;
        item.version_new = u.version;
        item.severity = severity_of(u.info);
        r.items.push_back(std::move(item));
    }
}

void check_pacman(Result& r, const std::atomic<bool>* cancel) {
    std::string out, failure;
    // checkupdates compares against a freshly synced copy of the package databases. pacman -Qu
    // knows only the last sync, so it is asked just when the first gave no output.
    if (on_path("checkupdates")) run_tool("checkupdates", {}, out, tool_run::kQuery, cancel, &failure);
    if (out.empty() && !cancelled(cancel))
        run_tool("pacman", {"-Qu"}, out, tool_run::kQuery, cancel, &failure);
    note_failure(r, failure);
    r.any_source_answered = true;
    for (const auto& line : lines_of(out)) {
        if (cancelled(cancel)) return;
        auto w = words_of(line);
        // Expects "name old -> new", as in "zlib 1.3-1 -> 1.3-2". Lines with more words, such as
        // those pacman marks as ignored, are passed over.
        if (w.size() != 4 || w[2] != "->") continue;
        Update item;
        item.id = item.name = w[0];
        item.version_new = w[3];
        r.items.push_back(std::move(item));
    }
}

void check_snaps(Result& r, const std::atomic<bool>* cancel) {
    std::string out, failure;
    bool ok = run_tool("snap", {"refresh", "--list"}, out, tool_run::kQuery, cancel, &failure);
    note_failure(r, failure);
    r.any_source_answered = true;
    if (!ok) return;
    auto lines = lines_of(out);
    // Starts at 1 because the first line holds the column titles. With no lines at all the loop
    // doesn't run.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (cancelled(cancel)) return;
        auto w = words_of(lines[i]);
        if (w.size() < 4) continue;
        Update item;
        item.id = item.name = w[0];
        item.version_new = w[1];
        item.source = PkgSource::Snap;
        r.items.push_back(std::move(item));
    }
}

// Flatpak writes refs with their kind in front ("app/org.gnome.Maps/x86_64/stable");
// the name is the part before the architecture either way.
std::string flatpak_name(const std::string& ref) {
    // "app/org.gnome.Maps/x86_64/stable" loses "app/" and is then cut at the next slash, leaving
    // "org.gnome.Maps". A ref without a slash comes back whole.
    std::string rest = ref;
    for (const char* kind : {"app/", "runtime/"})
        if (rest.rfind(kind, 0) == 0 && rest.size() > std::strlen(kind))
            rest = rest.substr(std::strlen(kind));
    return rest.substr(0, rest.find('/'));
}

void check_flatpaks(Result& r, const std::atomic<bool>* cancel) {
    std::string out, failure;
    bool ok = run_tool("flatpak", {"remote-ls", "--updates", "--columns=ref,version"}, out, tool_run::kQuery,
                       cancel, &failure);
    note_failure(r, failure);
    r.any_source_answered = true;
    if (!ok) return;
    for (const auto& line : lines_of(out)) {
        if (cancelled(cancel)) return;
        std::size_t tab = line.find('\t');
        Update item;
        // Without a tab the whole line becomes the id and the version stays empty. The id keeps
        // the full ref, since install passes it back to flatpak.
        item.id = line.substr(0, tab);
        item.version_new = tab == std::string::npos ? "" : line.substr(tab + 1);
        item.name = flatpak_name(item.id);
        item.source = PkgSource::Flatpak;
        r.items.push_back(std::move(item));
    }
}

// The system part of an install; returns the error that remains (empty: done).
std::string install_system(const std::vector<std::string>& ids, const std::vector<std::string>& names,
                           const ProgressFn& on_progress) {
    std::vector<std::string> tool = update_tool_argv();
    // The second way needs both a known package tool and the means to run it with privileges.
    bool fallback = !tool.empty() && env::privileged_possible();
    std::string pk_error;
    Log& log = Log::instance();
    // PackageKit is skipped only if there is a second way. Without one it is tried even when it
    // reports itself offline, as nothing else is left.
    if (fallback && pkg_pk::network_offline()) {
        log.warnf(
            "PackageKit meldet 'offline' (NetworkManager kennt die Verbindung nicht) — ueberspringe es, "
            "sonst "
            "kostet es eine Kennwortabfrage ohne Wirkung");
        pk_error = "updates.err_install_failed";
    } else {
        log.infof("Updates ueber PackageKit: %zu Paket-IDs (Ausweichweg: %s)", ids.size(),
                  fallback ? "ja" : "nein");
        if (pkg_pk::install_updates(ids, pk_error, on_progress)) return {};
        log.warnf("PackageKit schlug fehl: '%s'", pk_error.c_str());
        // The user said no (or stopped it): no second password prompt.
        if (pk_error == "updates.err_not_authorized" || pk_error == "updates.err_cancelled") return pk_error;
    }
    // With no second way, PackageKit's error is the final one.
    if (!fallback) return pk_error;
    if (on_progress) on_progress("updates.phase_wait_lock", 0, 0);
    // Comes before the package tool starts, because that tool needs the package system's lock for
    // itself.
    pkg_pk::release_backend_lock(20);
    std::vector<std::string> argv = tool;
    // The tool takes package names, whereas PackageKit was given its own ids; that is why both
    // lists are passed in.
    argv.insert(argv.end(), names.begin(), names.end());
    // For the log only: a command that starts with "env" and a variable has the real program at
    // index 2, here "apt-get".
    const std::string& program = tool.size() > 2 && tool[0] == "env" ? tool[2] : tool[0];
    log.infof("Zweiter Weg: pkexec %s (%zu Pakete)", program.c_str(), names.size());
    std::string error;
    if (env::run_privileged(argv, error)) return {};
    // A failure without a message is taken as a declined password prompt.
    if (error.empty()) return "updates.err_not_authorized";
    log.warnf("Zweiter Weg schlug fehl: '%s'", error.c_str());
    return error;
}

}  // namespace

// Any other value, including ones unknown here, counts as Normal.
Severity severity_of(std::uint32_t info) {
    if (info == 8) return Severity::Security;
    if (info == 7) return Severity::Important;
    return Severity::Normal;
}

// Gives the command up to the point where install_system appends package names, so each variant
// must accept names at its end. The first match wins, so a system with dpkg's status file gets
// apt-get even if a later tool is present too. Empty means no known tool, which rules out the
// second way.
std::vector<std::string> update_tool_argv() {
    if (exists("/var/lib/dpkg/status"))
        return {"env", "DEBIAN_FRONTEND=noninteractive",  "apt-get", "-o", "Dpkg::Options::=--force-confdef",
                "-o",  "Dpkg::Options::=--force-confold", "install", "-y", "--only-upgrade"};
    if (exists("/var/lib/pacman/local")) return {"pacman", "-S", "--noconfirm"};
    if (exists("/usr/bin/zypper")) return {"zypper", "--non-interactive", "update"};
    if (exists("/usr/bin/dnf")) return {"dnf", "upgrade", "-y"};
    if (exists("/usr/bin/yum")) return {"yum", "update", "-y"};
    return {};
}

bool can_install() {
    if (running_in_snap() || running_in_flatpak()) return false;
    return env::packagekit_reachable() || env::privileged_possible();
}

// Ask can_install first. This function doesn't look at env::privileged_possible, so it also
// returns a reason on systems where only the second way works.
const char* cannot_install_reason() {
    if (running_in_snap()) return "updates.limit_snap";
    if (running_in_flatpak()) return "updates.limit_flatpak";
    if (env::packagekit_reachable()) return nullptr;
    return "limit.no_packagekit";
}

Result check(const std::atomic<bool>* cancel) {
    Result r;
    if (env::packagekit_reachable()) check_packagekit(r, cancel);
    // pacman stands in for PackageKit and runs only if that gave no answer; asking both would list
    // the same packages twice. Snaps and Flatpaks are asked either way.
    if (!cancelled(cancel) && !r.any_source_answered && on_path("pacman")) check_pacman(r, cancel);
    if (!cancelled(cancel) && on_path("snap")) check_snaps(r, cancel);
    if (!cancelled(cancel) && on_path("flatpak")) check_flatpaks(r, cancel);
    // Read once at the end, so a cancel during any source marks the list as partial.
    r.cancelled = cancelled(cancel);
    return r;
}

bool install(const std::vector<Update>& items, std::string& error, const ProgressFn& on_progress) {
    error.clear();
    // Nothing chosen counts as success, even where installing is impossible.
    if (items.empty()) return true;
    if (running_in_snap()) {
        error = "updates.limit_snap";
        return false;
    }
    if (running_in_flatpak()) {
        error = "updates.limit_flatpak";
        return false;
    }
    if (!env::packagekit_reachable() && !env::privileged_possible()) {
        error = "limit.no_packagekit";
        return false;
    }
    // Ids and names of system packages are filled side by side, so the two lists have the same
    // length and order.
    std::vector<std::string> system_ids, system_names, snaps, flatpaks;
    for (const auto& u : items) {
        if (u.source == PkgSource::System) {
            system_ids.push_back(u.id);
            system_names.push_back(u.name);
        } else if (u.source == PkgSource::Snap) {
            snaps.push_back(u.id);
        } else {
            flatpaks.push_back(u.id);
        }
    }
    bool ok = true;
    if (!system_ids.empty()) {
        // A failure here doesn't stop the snaps and Flatpaks below. The return value is true only
        // if every group succeeded.
        if (std::string e = install_system(system_ids, system_names, on_progress); !e.empty()) {
            error = e;
            ok = false;
        }
    }
    if (!snaps.empty()) {
        std::vector<std::string> argv{"snap", "refresh"};
        argv.insert(argv.end(), snaps.begin(), snaps.end());
        std::string snap_error;
        if (!env::run_privileged(argv, snap_error)) {
            // A dismissed prompt here still leaves the Flatpaks, which need none.
            ok = false;
            if (error.empty()) error = snap_error.empty() ? "updates.err_not_authorized" : snap_error;
        }
    }
    if (!flatpaks.empty()) {
        std::vector<std::string> args{"update", "--assumeyes"};
        args.insert(args.end(), flatpaks.begin(), flatpaks.end());
        std::string out;
        // No cancel flag is passed, so only the time limit can cut this change short.
        if (!run_tool("flatpak", args, out, tool_run::kPackageChange)) {
            ok = false;
            if (error.empty()) error = "updates.err_install_failed";
        }
    }
    return ok;
}

}  // namespace updates
