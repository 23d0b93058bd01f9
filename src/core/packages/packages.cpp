/*
 * Lists packages from the system, Snap and Flatpak back ends, works out what a removal would take
 * along, and carries it out. Listings pass through repaired() before they are returned. System
 * packages are removed through PackageKit where it can be reached, otherwise through the native
 * tool with raised rights. Throughout removal, false with an empty error means that the user
 * cancelled, while a filled error is a failure. unneeded_before() has to run before the removal
 * and its result is then handed to unneeded_after().
 */
#include "core/packages/packages.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "core/environment.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/package_guard.h"
#include "core/packages/packages_dryrun.h"
#include "core/packages/packages_internal.h"
#include "core/paths.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace {

// A null token means that the work cannot be cancelled.
bool cancelled(packages::Cancel c) {
    return c && c->load();
}

// One native way to remove packages: the path whose existence reveals it, the short command shown
// to the user, and the full arguments to which a package name is appended.
struct RemovalTool {
    const char* probe;
    const char* text;
    std::vector<std::string> argv;
};

// The order matters, since found_tool() takes the first entry whose path exists. The text "apt-get
// remove" is also compared in unneeded_before(), so the two must change together.
const std::vector<RemovalTool>& removal_tools() {
    static const std::vector<RemovalTool> tools = {
        // No questions, and a changed configuration file is kept, so dpkg cannot stop halfway.
        {"/var/lib/dpkg/status",
         "apt-get remove",
         {"env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "-o", "Dpkg::Options::=--force-confdef", "-o",
          "Dpkg::Options::=--force-confold", "remove", "-y"}},
        {"/var/lib/pacman/local", "pacman -R", {"pacman", "-R", "--noconfirm"}},
        {"/usr/bin/zypper", "zypper remove", {"zypper", "--non-interactive", "remove"}},
        {"/usr/bin/dnf", "dnf remove", {"dnf", "remove", "-y"}},
        {"/usr/bin/yum", "yum remove", {"yum", "remove", "-y"}},
    };
    return tools;
}

// The result points into the static table and stays valid for the run; null means that no tool was
// found. The paths are probed again on each call.
const RemovalTool* found_tool() {
    for (const auto& t : removal_tools()) {
        struct stat st {};
        if (stat(to_scan_path(system_path(t.probe)).c_str(), &st) == 0) return &t;
    }
    return nullptr;
}

std::string removal_tool() {
    const RemovalTool* t = found_tool();
    return t ? t->text : "";
}

// Hands out a copy, so callers can append the package name without changing the table.
std::vector<std::string> removal_argv() {
    const RemovalTool* t = found_tool();
    return t ? t->argv : std::vector<std::string>{};
}

const char* source_label(PkgSource s) {
    switch (s) {
        case PkgSource::Snap:
            return "Snap";
        case PkgSource::Flatpak:
            return "Flatpak";
        default:
            return "System";
    }
}

// The program of a command line, past "env NAME=value".
std::string tool_name(const std::vector<std::string>& argv) {
    // For the apt entry this skips "env" and "DEBIAN_FRONTEND=noninteractive" and returns
    // "apt-get".
    for (const auto& a : argv)
        if (a != "env" && a.find('=') == std::string::npos) return a;
    return argv.empty() ? std::string() : argv.front();
}

// The result may point into err, so it must be used while err is alive and unchanged.
const char* or_cancelled(const std::string& err) {
    return err.empty() ? "(abgebrochen)" : err.c_str();
}

std::string without_last_newlines(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// Tries PackageKit first and falls back to the native tool through pkexec. argv is the tool's
// command without a package name, and is empty if there is no tool.
bool remove_with_packagekit(const PackageInfo& pkg, std::vector<std::string> argv, std::string& error) {
    Log& log = Log::instance();
    log.infof("entferne '%s' (%s) — Weg 1: PackageKit", pkg.name.c_str(), source_label(pkg.source));
    std::string err;
    if (pkg_pk::remove(pkg, err)) {
        log.infof("'%s' ueber PackageKit entfernt", pkg.name.c_str());
        return true;
    }
    if (err == "error.package_not_found") {
        // Gone already, for instance along with a package removed before it.
        log.infof("'%s' ist nicht (mehr) installiert", pkg.name.c_str());
        return true;
    }
    log.warnf("PackageKit konnte '%s' nicht entfernen: %s", pkg.name.c_str(), or_cancelled(err));
    // An empty error means the user declined, so the second way is not tried; it would only ask
    // again.
    if (err.empty()) {
        error.clear();
        return false;
    }
    if (!argv.empty() && env::privileged_possible()) {
        argv.push_back(packages::qualified_name(pkg));
        log.infof("Weg 2 fuer '%s': pkexec %s", pkg.name.c_str(), tool_name(argv).c_str());
        std::string err2;
        if (env::run_privileged(argv, err2)) {
            log.infof("'%s' ueber pkexec entfernt", pkg.name.c_str());
            return true;
        }
        log.errorf("pkexec konnte '%s' nicht entfernen: %s", pkg.name.c_str(), or_cancelled(err2));
        // The daemon's reason comes first: it is usually the one that explains.
        if (!err2.empty())
            err = trf("error.both_ways", tr(err.c_str()), tr(without_last_newlines(err2).c_str()));
    }
    error = err;
    return false;
}

// What the lists show is valid text, whatever bytes a package database holds;
// the id stays as the package system wrote it. A size below zero is unknown.
std::vector<PackageInfo> repaired(std::vector<PackageInfo> pkgs) {
    for (auto& p : pkgs) {
        for (std::string* text : {&p.name, &p.summary, &p.version, &p.installation, &p.arch})
            if (!su::is_valid_utf8(*text)) *text = su::sanitize_utf8(*text);
        if (p.size < 0) p.size = -1;
    }
    return pkgs;
}

}  // namespace

namespace packages {

// Takes the first back end that is available and does not merge several, so a package is not
// listed twice. Without one the list is empty.
std::vector<PackageInfo> list_system(Cancel cancel) {
    std::vector<PackageInfo> out;
    if (pkg_dpkg::available()) {
        out = pkg_dpkg::list(cancel);
    } else if (pkg_pacman::available()) {
        out = pkg_pacman::list(cancel);
    } else if (pkg_pk::available()) {
        out = pkg_pk::list(cancel);
    }
    out = repaired(std::move(out));
    pkg_apps::annotate(out);
    return out;
}

std::vector<PackageInfo> list_snaps(Cancel cancel) {
    auto out = repaired(pkg_snap::list(cancel));
    pkg_apps::annotate(out);
    return out;
}

std::vector<PackageInfo> list_flatpaks(Cancel cancel) {
    auto out = repaired(pkg_flatpak::list(cancel));
    pkg_apps::annotate(out);
    return out;
}

// A cancelled call returns what was gathered so far. Names are marked at the end, when the entries
// of all sources are together.
std::vector<PackageInfo> list_all(Cancel cancel) {
    auto out = list_system(cancel);
    if (!cancelled(cancel))
        for (auto& p : list_snaps(cancel)) out.push_back(std::move(p));
    if (!cancelled(cancel))
        for (auto& p : list_flatpaks(cancel)) out.push_back(std::move(p));
    mark_shared_names(out);
    return out;
}

int program_count(const std::vector<PackageInfo>& pkgs) {
    return static_cast<int>(
        std::count_if(pkgs.begin(), pkgs.end(), [](const PackageInfo& p) { return p.is_app; }));
}

// Counts first and marks second, because an early entry cannot know of a later twin. With libc6
// for amd64 and i386 both get the mark; a snap and a system package of the same name do not, as
// the source is part of the key. Running it on a shorter list overwrites earlier marks.
void mark_shared_names(std::vector<PackageInfo>& pkgs) {
    std::map<std::pair<PkgSource, std::string>, int> seen;
    for (const auto& p : pkgs) ++seen[{p.source, p.name}];
    for (auto& p : pkgs) p.shares_name = seen[{p.source, p.name}] > 1;
}

// Relies on mark_shared_names() having run; without the mark the text is empty.
std::string distinction(const PackageInfo& pkg) {
    if (!pkg.shares_name) return {};
    if (pkg.source == PkgSource::Flatpak) {
        if (pkg.installation == "user") return tr("packages.inst_user");
        if (pkg.installation == "system") return tr("packages.inst_system");
        return pkg.installation;
    }
    return pkg.arch;
}

// With amd64 and i386 both installed, the second becomes "libc6:i386", so the tool removes the
// right one. A unique name, an unknown architecture or "all" leaves the plain name.
std::string qualified_name(const PackageInfo& pkg) {
    if (pkg.source != PkgSource::System || !pkg.shares_name || pkg.arch.empty() || pkg.arch == "all")
        return pkg.name;
    return pkg.name + ":" + pkg.arch;
}

std::vector<PackageInfo> old_snap_revisions(Cancel cancel) {
    return repaired(pkg_snap::old_revisions(cancel));
}

std::vector<PackageInfo> unused_flatpak_runtimes(Cancel cancel) {
    return repaired(pkg_flatpak::unused_runtimes(cancel));
}

bool usage_times_available() {
    return pkg_usage::atime_usable();
}

// Builds the command for showing, from the short text and not from the real arguments. It is empty
// if there is no tool or no system package among pkgs.
std::string remove_command(const std::vector<PackageInfo>& pkgs) {
    std::string cmd = removal_tool();
    if (cmd.empty()) return {};
    bool any = false;
    for (const auto& p : pkgs) {
        if (p.source != PkgSource::System) continue;
        cmd += " " + qualified_name(p);
        any = true;
    }
    return any ? cmd : std::string();
}

// Snap and Flatpak go straight to their back ends. A system package must first pass the hold and
// the guard. Only pkg itself is judged here; what would go along with it is for removal_impact()
// and package_guard::review().
bool remove(const PackageInfo& pkg, std::string& error) {
    if (pkg.source == PkgSource::Snap) return pkg_snap::remove(pkg, error);
    if (pkg.source == PkgSource::Flatpak) return pkg_flatpak::remove(pkg, error);
    if (pkg.held) {
        error = trf("guard.package_held", pkg.name.c_str(), qualified_name(pkg).c_str());
        return false;
    }
    package_guard::Verdict v = package_guard::judge(pkg);
    if (v != package_guard::Verdict::Allowed) {
        const char* key = package_guard::reason_key(v);
        error = key ? key : "error.package_essential";
        return false;
    }
    // Fetched before the choice of way, because the PackageKit path needs it for its own fallback.
    std::vector<std::string> argv = removal_argv();
    if (env::packagekit_reachable()) return remove_with_packagekit(pkg, std::move(argv), error);
    if (!argv.empty() && env::privileged_possible()) {
        argv.push_back(qualified_name(pkg));
        // A dismissed prompt leaves err2 empty: cancelled.
        bool ok = env::run_privileged(argv, error);
        return ok;
    }
    const char* reason = env::remove_packages().reason_key;
    error = reason ? reason : "limit.no_packagekit";
    return false;
}

// Removes one package after another and carries on after a failure. failed collects the names,
// while error keeps the message of the last failure.
RemovalJob remove_all(const std::vector<PackageInfo>& pkgs, Cancel cancel,
                      const std::function<void(const PackageInfo&)>& on_next) {
    RemovalJob job;
    // Flatpak keeps a runtime while an app uses it: apps chosen along go first.
    std::vector<PackageInfo> ordered = pkgs;
    // The order within both groups is kept: runtime A, app B, system package C become B, C, A.
    std::stable_partition(ordered.begin(), ordered.end(), [](const PackageInfo& p) {
        return !(p.source == PkgSource::Flatpak && p.runtime);
    });
    for (const PackageInfo& pkg : ordered) {
        // Checked between packages, so a removal that has begun is not broken off here.
        if (cancelled(cancel)) {
            job.cancelled = true;
            break;
        }
        if (on_next) on_next(pkg);
        std::string err;
        if (remove(pkg, err)) {
            ++job.removed;
        } else if (err.empty()) {
            // A dismissed prompt ends the whole job: no second prompt for the next package.
            job.cancelled = true;
            break;
        } else {
            job.error = err;
            job.failed.push_back(pkg.name);
        }
    }
    return job;
}

// Callers must look at error as well: an empty list with an empty error means that nothing else
// goes, while an empty list with an error means the impact is not known.
std::vector<PackageInfo> removal_impact(const std::vector<PackageInfo>& pkgs, std::string& error,
                                        Cancel cancel) {
    error.clear();
    std::vector<PackageInfo> system;
    for (const auto& p : pkgs)
        if (p.source == PkgSource::System) system.push_back(p);
    if (system.empty()) return {};
    if (env::packagekit_reachable()) return pkg_pk::simulate_remove(system, error, cancel);
    if (impact::native_tool() != impact::Tool::None) {
        impact::Result r = impact::native_dry_run(system, cancel);
        // Asked before the result is read, so a stopped dry run is reported as cancelled and not
        // as a failure of the tool.
        if (cancelled(cancel)) {
            error = "guard.check_cancelled";
            return {};
        }
        if (r.established) return std::move(r.also_removed);
        error = r.error.empty() ? "guard.impact_unknown" : r.error;
        return {};
    }
    error = "guard.impact_unknown";
    return {};
}

namespace {

// Ids may be written differently by different sources, so unequal ids do not settle it and name
// and architecture decide. A missing architecture fits any: "foo" from apt matches "foo" for
// amd64.
bool same_package(const PackageInfo& a, const PackageInfo& b) {
    if (!a.id.empty() && a.id == b.id) return true;
    return a.name == b.name && (a.arch.empty() || b.arch.empty() || a.arch == b.arch);
}

bool among(const PackageInfo& p, const std::vector<PackageInfo>& set) {
    return std::any_of(set.begin(), set.end(), [&](const PackageInfo& q) { return same_package(p, q); });
}

// apt's autoremove set as it stands; false when apt could not be asked.
bool apt_autoremove_set(Cancel cancel, std::vector<PackageInfo>& out, std::string& error) {
    // With -s apt only simulates, so nothing is removed. LC_ALL=C keeps its output untranslated
    // for the parser.
    tool_run::Result r =
        tool_run::run({"apt-get", "-s", "autoremove"},
                      {.timeout = tool_run::kQuery, .cancel = cancel, .env_set = {"LC_ALL=C"}});
    if (!r.ok()) {
        // Prefers the runner's own message, then the first line of stderr, and last a text with
        // the exit code, so a failure does not come back with an empty error.
        error = !r.error.empty() ? r.error : r.err.substr(0, r.err.find('\n'));
        if (error.empty()) error = "apt-get -s autoremove: exit " + std::to_string(r.exit_code);
        return false;
    }
    out = read_apt_autoremove(r.out);
    return true;
}

}  // namespace

// With PackageKit this already yields the final answer. With apt it records what autoremove would
// take now, as the baseline that unneeded_after() subtracts. known tells an empty answer from a
// missing one.
Unneeded unneeded_before(const std::vector<PackageInfo>& chosen, const std::vector<PackageInfo>& along,
                         Cancel cancel) {
    Unneeded u;
    std::vector<PackageInfo> system;
    for (const auto& p : chosen)
        if (p.source == PkgSource::System) system.push_back(p);
    if (system.empty()) {
        u.known = true;
        return u;
    }
    if (env::packagekit_reachable()) {
        u.way = Unneeded::Way::PackageKit;
        std::string err;
        auto with = pkg_pk::simulate_remove(system, err, cancel, true);
        if (!err.empty()) {
            u.error = err;
            return u;
        }
        // What goes anyway is no news; the rest is what this removal leaves unneeded.
        for (auto& p : with)
            if (!among(p, along) && !among(p, system)) u.pkgs.push_back(std::move(p));
        u.known = true;
        return u;
    }
    if (removal_tool() == "apt-get remove") {
        u.way = Unneeded::Way::Apt;
        u.known = apt_autoremove_set(cancel, u.pkgs, u.error);
    }
    return u;
}

// For apt, call it once the removal is done. If autoremove would have taken a before and takes a
// and b now, the result is b. Other ways, and a baseline that failed, return before unchanged.
Unneeded unneeded_after(const Unneeded& before, Cancel cancel) {
    if (before.way != Unneeded::Way::Apt || !before.known) return before;
    Unneeded u;
    u.way = before.way;
    std::vector<PackageInfo> now;
    u.known = apt_autoremove_set(cancel, now, u.error);
    // Only what became unneeded now: what apt would have taken before stays unmentioned.
    for (auto& p : now)
        if (!among(p, before.pkgs)) u.pkgs.push_back(std::move(p));
    return u;
}

// Reads the "Remv" lines and skips the rest. "Remv libfoo:i386 [1.2-3]" gives name libfoo,
// architecture i386 and version 1.2-3; without a colon the architecture stays empty.
std::vector<PackageInfo> read_apt_autoremove(const std::string& out) {
    std::vector<PackageInfo> pkgs;
    std::size_t start = 0;
    while (start < out.size()) {
        std::size_t nl = out.find('\n', start);
        if (nl == std::string::npos) nl = out.size();
        std::string line = out.substr(start, nl - start);
        start = nl + 1;
        if (line.rfind("Remv ", 0) != 0) continue;
        // If no blank follows the name, the length becomes huge and substr stops at the end of the
        // line, which is what is wanted.
        std::string token = line.substr(5, line.find(' ', 5) - 5);
        if (token.empty()) continue;
        PackageInfo p{};
        p.source = PkgSource::System;
        auto colon = token.find(':');
        p.name = token.substr(0, colon);
        if (colon != std::string::npos) p.arch = token.substr(colon + 1);
        auto open = line.find(" [");
        auto close = line.find(']', open == std::string::npos ? 0 : open);
        if (open != std::string::npos && close != std::string::npos) {
            // open stands on the blank before the bracket, so the text starts two characters later
            // and is close - open - 2 long.
            p.version = line.substr(open + 2, close - open - 2);
            // "[1.0] (stable [amd64])" and "[1.0 stable]" forms: the version alone
            p.version = p.version.substr(0, p.version.find(' '));
        }
        p.id = p.name;
        pkgs.push_back(std::move(p));
    }
    return pkgs;
}

// Replaces the sparse entries parsed from tool output with the full records of the listing.
void take_records(std::vector<PackageInfo>& found, const std::vector<PackageInfo>& listing) {
    for (auto& f : found) {
        const PackageInfo* match = nullptr;
        int count = 0;
        for (const auto& l : listing) {
            if (l.source != PkgSource::System || l.name != f.name) continue;
            if (!f.arch.empty() && !l.arch.empty() && l.arch != f.arch) continue;
            match = &l;
            ++count;
        }
        // Replaced only if the match is unique. "libfoo" without an architecture, listed for both
        // amd64 and i386, counts 2 and stays as it was.
        if (count == 1) f = *match;
    }
}

// Returns one entry for each chosen runtime, even if no app uses it. The use of runtimes is
// queried once for all of them, so a failed query marks every entry as unknown.
std::vector<RuntimeUsers> runtime_users(const std::vector<PackageInfo>& chosen, Cancel cancel) {
    std::vector<RuntimeUsers> out;
    std::vector<const PackageInfo*> runtimes;
    for (const auto& p : chosen)
        if (p.source == PkgSource::Flatpak && p.runtime) runtimes.push_back(&p);
    if (runtimes.empty()) return out;
    std::vector<pkg_flatpak::AppRuntime> uses;
    const bool known = pkg_flatpak::app_runtimes(cancel, uses);
    // An app that is removed in the same go, from the same installation, is no reason to warn
    // about its runtime.
    auto chosen_along = [&](const pkg_flatpak::AppRuntime& use) {
        return std::any_of(chosen.begin(), chosen.end(), [&](const PackageInfo& p) {
            return p.source == PkgSource::Flatpak && !p.runtime && p.installation == use.installation &&
                   pkg_flatpak::ref_id(p.id) == use.app;
        });
    };
    for (const PackageInfo* r : runtimes) {
        RuntimeUsers u;
        u.runtime = r->name;
        u.known = known;
        for (const auto& use : uses) {
            // A runtime without a recorded installation is matched against the apps of all
            // installations, so the same app may turn up twice; the search below lists it once.
            if (use.runtime != r->id || (!r->installation.empty() && use.installation != r->installation))
                continue;
            if (chosen_along(use) || std::find(u.apps.begin(), u.apps.end(), use.app) != u.apps.end())
                continue;
            u.apps.push_back(use.app);
        }
        out.push_back(std::move(u));
    }
    return out;
}

// An unknown use gets its own warning, while a runtime known to have no users adds nothing. An
// empty result means there is nothing to warn about.
std::string runtime_users_text(const std::vector<RuntimeUsers>& users) {
    constexpr std::size_t kNamed = 10;
    std::string text;
    for (const auto& u : users) {
        std::string part;
        if (!u.known) {
            part = trf("confirm.runtime_users_unknown", u.runtime.c_str());
        } else if (!u.apps.empty()) {
            std::string apps;
            // With 12 apps the first ten are named and an ellipsis stands for the other two.
            for (std::size_t i = 0; i < u.apps.size() && i < kNamed; ++i) apps += (i ? ", " : "") + u.apps[i];
            if (u.apps.size() > kNamed) apps += ", …";
            part = trf("confirm.runtime_in_use", u.runtime.c_str(), apps.c_str());
        }
        if (part.empty()) continue;
        if (!text.empty()) text += "\n\n";
        text += part;
    }
    return text;
}

}  // namespace packages
