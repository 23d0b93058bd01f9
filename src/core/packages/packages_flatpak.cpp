/*
 * Lists installed Flatpak apps and runtimes, finds runtimes that are left over and removes a
 * package, all by running the flatpak tool and reading its text output. For the listings,
 * run_flatpak fetches tab-separated columns, the lines are split, and record_of turns the fields
 * into a PackageInfo whose id is the full ref. That id is what remove hands back to flatpak, and
 * its part before the first slash is what the runtime checks compare. No results are kept between
 * calls, so each one asks flatpak afresh.
 */
#include "core/packages/packages_flatpak.h"

#include <glib.h>
#include <sys/stat.h>

#include <cmath>
#include <set>

#include "core/environment.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/paths.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace {

bool cancelled(packages::Cancel c) {
    return c && c->load();
}

// Empty parts are kept so that columns stay in place: "a", two tabs and "b" give three fields with
// an empty middle one. An empty string gives one empty part.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto pos = s.find(sep, start);
        parts.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return parts;
}

std::vector<std::string> split_tabs(const std::string& line) {
    return split(line, '\t');
}

std::vector<std::string> non_empty_lines(const std::string& text) {
    std::vector<std::string> lines;
    for (auto& l : split(text, '\n'))
        if (!l.empty()) lines.push_back(std::move(l));
    return lines;
}

tool_run::Result flatpak_result(const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                                packages::Cancel cancel) {
    std::vector<std::string> argv = {"flatpak"};
    argv.insert(argv.end(), args.begin(), args.end());
    // needed_for searches for English words and parse_size for English units, so both variables
    // pin the tool's language.
    return tool_run::run(argv, {.timeout = timeout, .cancel = cancel, .env_set = {"LC_ALL=C", "LANGUAGE=C"}});
}

bool run_flatpak(const std::vector<std::string>& args, std::string& out,
                 std::chrono::milliseconds timeout = tool_run::kQuery, packages::Cancel cancel = nullptr) {
    tool_run::Result r = flatpak_result(args, timeout, cancel);
    out = std::move(r.out);
    return r.ok();
}

// The apps flatpak names when it keeps a runtime: "Can't remove R, it is needed for: A, B".
std::string needed_for(const std::string& text) {
    static const std::string marker = "needed for:";
    auto pos = text.find(marker);
    if (pos == std::string::npos) return {};
    std::string rest = text.substr(pos + marker.size());
    rest = rest.substr(0, rest.find('\n'));
    auto first = rest.find_first_not_of(" \t\r");
    auto last = rest.find_last_not_of(" \t\r");
    rest = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
    return su::is_valid_utf8(rest) ? rest : su::sanitize_utf8(rest);
}

// "org.x.App/x86_64/stable" gives "org.x.App"; a string without a slash comes back whole, as find
// then returns npos.
std::string ref_id(const std::string& ref) {
    return ref.substr(0, ref.find('/'));
}

std::time_t mtime_of(const std::string& path) {
    struct stat st {};
    return stat(to_scan_path(path).c_str(), &st) == 0 ? st.st_mtime : 0;
}

std::int64_t parse_size(const std::string& s) {
    const char* start = s.c_str();
    char* end = nullptr;
    double number = g_ascii_strtod(start, &end);
    if (end == start) return -1;
    std::size_t i = static_cast<std::size_t>(end - start);
    // Under LC_ALL=C the tool turns its no-break space before the unit into "?".
    while (i < s.size() && (s[i] == ' ' || s[i] == '\xa0' || s[i] == '\xc2' || s[i] == '?')) ++i;
    const std::string unit = su::lower_ascii(s.substr(i));
    // Units are powers of 1000: "1.2 GB" becomes 1.2 * 1e9 = 1200000000. An unknown unit gives -1,
    // the same as a missing number.
    double factor = 0;
    if (su::starts_with(unit, "kb")) {
        factor = 1e3;
    } else if (su::starts_with(unit, "mb")) {
        factor = 1e6;
    } else if (su::starts_with(unit, "gb")) {
        factor = 1e9;
    } else if (su::starts_with(unit, "tb")) {
        factor = 1e12;
    } else if (unit.empty() || su::starts_with(unit, "byte")) {
        factor = 1;
    } else {
        return -1;
    }
    double bytes = number * factor;
    // "inf", "nan" and absurd figures do not fit a byte count.
    if (!std::isfinite(bytes) || std::fabs(bytes) >= 9.2e18) return -1;
    return static_cast<std::int64_t>(bytes);
}

// The app "org.x.App/x86_64/stable" of the system installation gives
// /var/lib/flatpak/app/org.x.App/x86_64/stable/active. A ref with fewer than three parts, or a
// user installation without a known home, gives an empty string, and record_of then sets the
// install time to 0.
std::string deploy_path(bool apps, const std::string& installation, const std::string& ref) {
    auto parts = split(ref, '/');
    if (parts.size() < 3) return {};
    std::string base = system_path("/var/lib/flatpak");
    if (installation == "user") {
        std::string home = real_home();
        if (home.empty()) return {};
        base = home + "/.local/share/flatpak";
    }
    return base + "/" + (apps ? "app" : "runtime") + "/" + parts[0] + "/" + parts[1] + "/" + parts[2] +
           "/active";
}

// f must hold five fields in the order of list_kind's --columns option; list_kind checks the count
// before the call. A change to that option has to be matched here.
PackageInfo record_of(bool apps, const std::vector<std::string>& f, packages::Cancel cancel) {
    PackageInfo p{};
    p.id = f[0];
    p.name = f[1].empty() ? ref_id(f[0]) : f[1];
    p.version = f[2];
    p.size = f[3].empty() ? -1 : parse_size(f[3]);
    p.source = PkgSource::Flatpak;
    p.user_installed = apps;
    p.user_installed_known = true;
    p.summary = ref_id(f[0]);
    p.installation = f[4];
    p.runtime = !apps;
    std::string path = deploy_path(apps, f[4], f[0]);
    p.installed = path.empty() ? 0 : mtime_of(path);
    if (apps) {
        std::string home = real_home();
        // What the app wrote to its data, not the time of the folder itself.
        if (!home.empty())
            p.last_used = pkg_usage::newest_inside(to_scan_path(home + "/.var/app/" + ref_id(f[0])), cancel);
        // The basis is set only with a time in hand, as newest_inside returns 0 when it finds
        // nothing.
        if (p.last_used > 0) p.usage_basis = UsageBasis::Reported;
    }
    return p;
}

std::vector<PackageInfo> list_kind(bool apps, packages::Cancel cancel) {
    std::vector<PackageInfo> out;
    std::string text;
    if (!run_flatpak({"list", apps ? "--app" : "--runtime", "--columns=ref,name,version,size,installation"},
                     text, tool_run::kQuery, cancel))
        return out;
    for (const auto& line : non_empty_lines(text)) {
        // Building an app's record can walk many files, so the flag is checked before each one; a
        // stopped call returns the records gathered so far.
        if (cancelled(cancel)) break;
        auto f = split_tabs(line);
        if (f.size() < 5) continue;
        out.push_back(record_of(apps, f, cancel));
    }
    return out;
}

std::set<std::string> needed_runtimes(packages::Cancel cancel) {
    std::set<std::string> needed;
    std::string text;
    if (run_flatpak({"list", "--app", "--columns=runtime"}, text, tool_run::kQuery, cancel))
        for (const auto& line : non_empty_lines(text)) needed.insert(ref_id(line));
    return needed;
}

// "flatpak pin" alone shows the system installation's pins only; the per-user
// installation pins every runtime installed by hand, so both are asked.
std::set<std::string> pinned_runtimes(packages::Cancel cancel) {
    std::set<std::string> pinned;
    for (const auto& args : {std::vector<std::string>{"pin"}, std::vector<std::string>{"pin", "--user"}}) {
        std::string text;
        if (!run_flatpak(args, text, tool_run::kQuery, cancel)) continue;
        for (const auto& line : non_empty_lines(text)) {
            auto slash = line.find('/');
            // A pin such as "runtime/org.x.Platform/x86_64/stable" first loses its leading
            // "runtime/" and then everything after the id, which leaves "org.x.Platform".
            pinned.insert(ref_id(slash == std::string::npos ? line : line.substr(slash + 1)));
        }
    }
    return pinned;
}

bool is_needed(const std::string& id, const std::set<std::string>& needed) {
    if (needed.count(id)) return true;
    // Extensions carry the id of their runtime plus a suffix: with org.x.Platform needed,
    // org.x.Platform.Locale counts as needed too. The added dot keeps org.x.PlatformExtra from
    // matching.
    for (const auto& n : needed)
        if (su::starts_with(id, n + ".")) return true;
    return false;
}

}  // namespace

namespace pkg_flatpak {

bool available() {
    return env::manage_flatpaks().available;
}

std::vector<PackageInfo> list(packages::Cancel cancel) {
    if (!available()) return {};
    auto out = list_kind(true, cancel);
    for (auto& r : list_kind(false, cancel)) out.push_back(std::move(r));
    return out;
}

// Takes the installed runtimes and drops those that are pinned or needed. The comparison is by id
// without architecture and branch, so one app using org.x.Platform keeps every installed branch of
// it off the list.
std::vector<PackageInfo> unused_runtimes(packages::Cancel cancel) {
    std::vector<PackageInfo> out;
    if (!available()) return out;
    const auto needed = needed_runtimes(cancel);
    const auto pinned = pinned_runtimes(cancel);
    for (auto& r : list_kind(false, cancel)) {
        if (cancelled(cancel)) break;
        std::string id = ref_id(r.id);
        if (pinned.count(id) || is_needed(id, needed)) continue;
        r.orphan = true;
        r.user_installed = false;
        r.user_installed_known = true;
        out.push_back(std::move(r));
    }
    return out;
}

bool remove(const PackageInfo& pkg, std::string& error) {
    error.clear();
    if (!available()) {
        error = "limit.no_flatpak";
        return false;
    }
    // The installation the record came from; without one flatpak picks or asks.
    std::vector<std::string> args{"uninstall", "--assumeyes"};
    if (pkg.installation == "user") {
        args.push_back("--user");
    } else if (pkg.installation == "system") {
        args.push_back("--system");
    } else if (!pkg.installation.empty()) {
        args.push_back("--installation=" + pkg.installation);
    }
    // The id is the full ref, so architecture and branch are fixed and flatpak need not choose
    // between several branches of one name.
    args.push_back(pkg.id);
    tool_run::Result r = flatpak_result(args, tool_run::kPackageChange, nullptr);
    if (r.ok()) return true;
    // If either stream names apps that still need the runtime, the error becomes a finished text
    // with their names; otherwise it is a bare message key.
    std::string users = needed_for(r.err);
    if (users.empty()) users = needed_for(r.out);
    error = users.empty() ? "error.flatpak_remove_failed"
                          : trf("error.flatpak_runtime_needed", pkg.name.c_str(), users.c_str());
    return false;
}

// All or nothing: one malformed line clears out and returns false, so a partial list is not taken
// for the full one. No installed apps at all is a success with an empty list.
bool app_runtimes(packages::Cancel cancel, std::vector<AppRuntime>& out) {
    out.clear();
    if (!available()) return false;
    std::string text;
    if (!run_flatpak({"list", "--app", "--columns=application,runtime,installation"}, text, tool_run::kQuery,
                     cancel))
        return false;
    for (const auto& line : non_empty_lines(text)) {
        auto f = split_tabs(line);
        if (f.size() != 3 || f[0].empty() || f[1].find('/') == std::string::npos || f[2].empty()) {
            out.clear();
            return false;
        }
        out.push_back({f[0], f[1], f[2]});
    }
    return true;
}

std::string ref_id(const std::string& ref) {
    // The leading :: selects the file-local function; without it the call would find this function
    // itself and recurse without end.
    return ::ref_id(ref);
}

}  // namespace pkg_flatpak

#ifdef ORCHARD_TEST_HOOKS
namespace pkg_flatpak_testing {
std::int64_t parse_size(const std::string& s) {
    return ::parse_size(s);
}
}  // namespace pkg_flatpak_testing
#endif
