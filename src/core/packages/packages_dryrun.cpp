/*
 * Asks the package manager's own dry run which further packages a removal would take, and turns
 * the printed answer into a Result. native_dry_run finds the tool by probing for files, builds the
 * command line, runs it under the C locale and hands the exit code and both streams to that tool's
 * reader. The reader gathers the packages to be removed as entries, and sorted_out then separates
 * the chosen ones from the rest. An answer that lacks a chosen package or has an unexpected shape
 * yields an error with established false, not a partial list.
 */
#include "core/packages/packages_dryrun.h"

#include <glib.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "core/gobj.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace impact {
namespace {

struct Entry {
    std::string name, arch, version;
    std::int64_t size = -1;
};

struct Probe {
    const char* path;
    Tool tool;
};

// The same order as the removal command's: where dpkg is, removals go through apt.
constexpr Probe kProbes[] = {{"/var/lib/dpkg/status", Tool::None},
                             {"/var/lib/pacman/local", Tool::Pacman},
                             {"/usr/bin/zypper", Tool::Zypper},
                             {"/usr/bin/dnf", Tool::Dnf}};

constexpr std::size_t kWordsLines = 6;
constexpr std::size_t kWordsLineMax = 240;

const char* command_text(Tool tool) {
    switch (tool) {
        case Tool::Pacman:
            return "pacman -Rp";
        case Tool::Dnf:
            return "dnf remove --assumeno";
        case Tool::Zypper:
            return "zypper remove --dry-run";
        default:
            return "";
    }
}

const char* program(Tool tool) {
    switch (tool) {
        case Tool::Pacman:
            return "pacman";
        case Tool::Dnf:
            return "dnf";
        case Tool::Zypper:
            return "zypper";
        default:
            return "";
    }
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> tokens(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string t; in >> t;) out.push_back(t);
    return out;
}

std::string trimmed(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// The tool's own words for a failure: its messages, a few lines, as valid text.
std::string words(Tool tool, const std::vector<std::string>& lines) {
    std::string out;
    std::size_t kept = 0;
    for (const auto& raw : lines) {
        std::string line = trimmed(raw);
        if (line.empty() || line.find_first_not_of("=-") == std::string::npos) continue;
        if (line == "Dependencies resolved." || line == "Complete!") continue;  // dnf's progress
        if (line.size() > kWordsLineMax) line = line.substr(0, kWordsLineMax) + "…";
        out += (kept ? "\n" : "") + line;
        if (++kept == kWordsLines) break;
    }
    // The cut above counts bytes and may split a multi-byte character, so the repair has to come
    // after it, on the joined text.
    out = su::sanitize_utf8(out);
    std::string head = command_text(tool);
    return out.empty() ? head : head + ": " + out;
}

Result failed(std::string error) {
    Result r;
    r.error = std::move(error);
    return r;
}

Result unreadable(Tool tool) {
    return failed(trf("impact.unreadable", command_text(tool)));
}

// An empty architecture on either side matches any other. read_pacman leaves it empty in its
// entries, so there the name alone decides; with dnf, a chosen foo of x86_64 does not match a
// removed foo of i686.
bool same_package(const PackageInfo& p, const Entry& e) {
    if (p.name != e.name) return false;
    return p.arch.empty() || e.arch.empty() || p.arch == e.arch;
}

// Every chosen package must be among the removed ones; the rest goes along.
Result sorted_out(Tool tool, const std::vector<PackageInfo>& chosen, const std::vector<Entry>& removed) {
    // One flag per removed entry, because a chosen package without an architecture can match
    // several entries. With chosen {a} and removed {a, b, c} the flags are true, false, false, and
    // also_removed gets b and c.
    std::vector<bool> is_chosen(removed.size(), false);
    for (const auto& p : chosen) {
        bool found = false;
        for (std::size_t i = 0; i < removed.size(); ++i)
            if (same_package(p, removed[i])) is_chosen[i] = found = true;
        if (!found) return unreadable(tool);
    }
    Result r;
    r.established = true;
    for (std::size_t i = 0; i < removed.size(); ++i) {
        if (is_chosen[i]) continue;
        PackageInfo p;
        p.id = removed[i].name;
        p.name = su::sanitize_utf8(removed[i].name);
        p.arch = su::sanitize_utf8(removed[i].arch);
        p.version = su::sanitize_utf8(removed[i].version);
        p.size = removed[i].size;
        p.source = PkgSource::System;
        r.also_removed.push_back(std::move(p));
    }
    return r;
}

// pacman -Rp --print-format "%n %v": one "name version" line per package it would remove.
Result read_pacman(const std::vector<PackageInfo>& chosen, int exit_code, const std::string& out,
                   const std::string& err) {
    if (exit_code != 0) {
        std::vector<std::string> lines = split_lines(err);
        for (auto& l : split_lines(out)) lines.push_back(l);
        return failed(words(Tool::Pacman, lines));
    }
    std::vector<Entry> removed;
    for (const auto& line : split_lines(out)) {
        std::vector<std::string> t = tokens(line);
        if (t.empty()) continue;
        // One line of another shape voids the whole answer: skipping it could hide a package that
        // would be removed.
        if (t.size() != 2) return unreadable(Tool::Pacman);
        removed.push_back({t[0], "", t[1], -1});
    }
    return sorted_out(Tool::Pacman, chosen, removed);
}

// dnf's sizes: "0", "512 k", "1.1 M" (dnf 4), "1.1 MiB" (dnf 5), in steps of 1024.
std::int64_t dnf_size(const std::vector<std::string>& t, std::size_t from) {
    if (from >= t.size()) return -1;
    char* end = nullptr;
    double value = std::strtod(t[from].c_str(), &end);
    if (end == t[from].c_str() || value < 0 || !std::isfinite(value)) return -1;
    // The unit may be glued to the number or be the next token: "512k" leaves "k" at end, "512 k"
    // leaves nothing there and takes t[from + 1]. With neither, the unit is empty and counts as
    // bytes.
    std::string unit = *end ? std::string(end) : (from + 1 < t.size() ? t[from + 1] : std::string());
    constexpr const char* kUnits[][2] = {{"", "B"}, {"k", "KiB"}, {"M", "MiB"}, {"G", "GiB"}, {"T", "TiB"}};
    for (std::size_t i = 0; i < std::size(kUnits); ++i)
        if (unit == kUnits[i][0] || unit == kUnits[i][1] || (i == 1 && unit == "K"))
            return static_cast<std::int64_t>(value * std::pow(1024.0, static_cast<double>(i)));
    return -1;
}

// dnf remove --assumeno: the transaction table, then "Operation aborted." and exit code 1.
Result read_dnf(const std::vector<PackageInfo>& chosen, int exit_code, const std::string& out,
                const std::string& err) {
    std::vector<std::string> lines = split_lines(err);
    std::vector<std::string> out_lines = split_lines(out);
    std::vector<std::string> messages = lines;  // what is not the table
    bool error = false, aborted = false, summary = false, odd_section = false;
    enum class Section { None, Removing, Other } section = Section::None;
    std::vector<Entry> removed;
    std::string pending;  // a long name dnf put on a line of its own
    for (const auto& line : lines) {
        if (line.rfind("Error", 0) == 0) error = true;
        if (line.find("Operation aborted") != std::string::npos) aborted = true;
    }
    for (const auto& line : out_lines) {
        if (line.rfind("Error", 0) == 0) error = true;
        if (line.find("Operation aborted") != std::string::npos) aborted = true;
        if (summary || line.empty()) continue;
        if (line.rfind("Transaction Summary", 0) == 0) {
            summary = true;
            continue;
        }
        if (line[0] != ' ' && line.back() == ':') {
            // "Removing dependent packages:" and "Removing unused dependencies:" start with the
            // same word, so packages dnf adds on its own are gathered along with the chosen ones.
            section = line.rfind("Removing", 0) == 0 ? Section::Removing : Section::Other;
            messages.push_back(line);
            continue;
        }
        if (line[0] != ' ' || section == Section::None) {
            messages.push_back(line);
            continue;
        }
        std::vector<std::string> t = tokens(line);
        // A lone token is a package name whose other columns follow on the next line. Held in
        // pending, it is put in front of that line's tokens: "long-name" and then "x86_64 1.0
        // @repo 512 k" become six tokens.
        if (t.size() == 1 && pending.empty()) {
            pending = t[0];
            continue;
        }
        if (!pending.empty()) t.insert(t.begin(), pending);
        pending.clear();
        if (section == Section::Other) {
            // Something besides removals in the transaction, or a failure's explanation.
            odd_section = true;
            messages.push_back(line);
            continue;
        }
        // The columns are name, architecture, version, repository and size. Only the first four
        // are required; without a size, dnf_size finds no token at index 4 and returns -1.
        if (t.size() < 4) return unreadable(Tool::Dnf);
        removed.push_back({t[0], t[1], t[2], dnf_size(t, 4)});
    }
    // Exit code 1 counts as an answer only together with "Operation aborted", which --assumeno
    // brings about; 0 passes as well, and other codes fail. A line starting with "Error" fails the
    // run whatever the code.
    if (error || (exit_code != 0 && !aborted) || exit_code < 0 || exit_code > 1)
        return failed(words(Tool::Dnf, messages));
    // "Nothing to do." after "No match for argument": dnf does not know what was chosen.
    if (!summary) return failed(words(Tool::Dnf, messages));
    // Checked after the failures above, so that a failed run reports dnf's own messages rather
    // than the bare notice that its output was not understood.
    if (odd_section) return unreadable(Tool::Dnf);
    return sorted_out(Tool::Dnf, chosen, removed);
}

// State shared by the three markup callbacks, which get it as user data during one parse. The
// flags record which element the parser is inside, since a callback sees just one event at a time.
struct ZypperRead {
    std::vector<Entry> removed;
    std::vector<std::string> errors;
    bool summary = false;
    bool in_remove = false;
    bool in_error = false;
    std::string text;
};

const char* attribute(const char** names, const char** values, const char* wanted) {
    for (std::size_t i = 0; names[i]; ++i)
        if (std::strcmp(names[i], wanted) == 0) return values[i];
    return nullptr;
}

void zypper_start(GMarkupParseContext*, const char* element, const char** names, const char** values,
                  gpointer data, GError**) {
    auto* z = static_cast<ZypperRead*>(data);
    if (std::strcmp(element, "install-summary") == 0) {
        z->summary = true;
    } else if (std::strcmp(element, "to-remove") == 0) {
        z->in_remove = true;
    } else if (std::strcmp(element, "solvable") == 0 && z->in_remove) {
        const char* name = attribute(names, values, "name");
        const char* arch = attribute(names, values, "arch");
        const char* edition = attribute(names, values, "edition");
        // Reached only between the to-remove tags, so solvables listed under other elements are
        // not taken for removals. A missing name is stored as empty and makes read_zypper reject
        // the answer.
        z->removed.push_back({name ? name : "", arch ? arch : "", edition ? edition : "", -1});
    } else if (std::strcmp(element, "message") == 0) {
        const char* type = attribute(names, values, "type");
        z->in_error = type && std::strcmp(type, "error") == 0;
        z->text.clear();
    }
}

void zypper_end(GMarkupParseContext*, const char* element, gpointer data, GError**) {
    auto* z = static_cast<ZypperRead*>(data);
    if (std::strcmp(element, "to-remove") == 0) z->in_remove = false;
    if (std::strcmp(element, "message") == 0) {
        if (z->in_error) z->errors.push_back(z->text);
        z->in_error = false;
    }
}

void zypper_text(GMarkupParseContext*, const char* text, gsize len, gpointer data, GError**) {
    auto* z = static_cast<ZypperRead*>(data);
    // GMarkup may deliver one text in several pieces and without a terminating null, hence the
    // append with an explicit length.
    if (z->in_error) z->text.append(text, len);
}

// zypper --xmlout remove --dry-run: <install-summary> with the <to-remove> solvables.
Result read_zypper(const std::vector<PackageInfo>& chosen, int exit_code, const std::string& out,
                   const std::string& err) {
    ZypperRead z;
    GMarkupParser parser{};
    parser.start_element = zypper_start;
    parser.end_element = zypper_end;
    parser.text = zypper_text;
    GMarkupParseContext* ctx =
        g_markup_parse_context_new(&parser, G_MARKUP_PREFIX_ERROR_POSITION, &z, nullptr);
    GErrorPtr parse_error;
    GError* e = nullptr;
    // The second call runs only if the first succeeded; it is what catches a document that breaks
    // off with elements still open.
    bool parsed = g_markup_parse_context_parse(ctx, out.data(), static_cast<gssize>(out.size()), &e) &&
                  g_markup_parse_context_end_parse(ctx, e ? nullptr : &e);
    parse_error.reset(e);
    g_markup_parse_context_free(ctx);
    if (exit_code != 0 || !z.errors.empty()) {
        std::vector<std::string> lines = z.errors;
        for (auto& l : split_lines(err)) lines.push_back(l);
        if (!parsed && z.errors.empty())
            for (auto& l : split_lines(out)) lines.push_back(l);
        return failed(words(Tool::Zypper, lines));
    }
    if (!parsed || !z.summary) return unreadable(Tool::Zypper);
    for (const auto& entry : z.removed)
        if (entry.name.empty()) return unreadable(Tool::Zypper);
    return sorted_out(Tool::Zypper, chosen, z.removed);
}

std::string target(Tool tool, const PackageInfo& p) {
    // pacman keeps one architecture per name; dnf and zypper take "name.arch".
    if (tool == Tool::Pacman || !p.shares_name || p.arch.empty()) return p.name;
    return p.name + "." + p.arch;
}

}  // namespace

// Returns at the first path that exists, so a machine with both dpkg's status file and
// /usr/bin/dnf gets None. None is also the result when no path exists.
Tool native_tool() {
    for (const Probe& p : kProbes) {
        struct stat st {};
        if (stat(to_scan_path(system_path(p.path)).c_str(), &st) == 0) return p.tool;
    }
    return Tool::None;
}

std::vector<std::string> dry_run_argv(Tool tool, const std::vector<PackageInfo>& chosen) {
    std::vector<std::string> argv;
    switch (tool) {
        case Tool::Pacman:
            // What "pacman -R" would remove, without the lock or root.
            argv = {"pacman", "-Rp", "--print-format", "%n %v", "--"};
            break;
        case Tool::Dnf:
            // --assumeno answers dnf's question with no, so the table is printed and nothing is
            // removed. The "--" keeps a package name from being read as an option.
            argv = {"dnf", "remove", "--assumeno", "--"};
            break;
        case Tool::Zypper:
            argv = {"zypper", "--non-interactive", "--xmlout", "remove", "--dry-run", "--"};
            break;
        default:
            return {};
    }
    for (const auto& p : chosen) argv.push_back(target(tool, p));
    return argv;
}

Result read_answer(Tool tool, const std::vector<PackageInfo>& chosen, int exit_code, const std::string& out,
                   const std::string& err) {
    switch (tool) {
        case Tool::Pacman:
            return read_pacman(chosen, exit_code, out, err);
        case Tool::Dnf:
            return read_dnf(chosen, exit_code, out, err);
        case Tool::Zypper:
            return read_zypper(chosen, exit_code, out, err);
        default:
            return failed("guard.impact_unknown");
    }
}

Result native_dry_run(const std::vector<PackageInfo>& chosen, packages::Cancel cancel) {
    Tool tool = native_tool();
    if (tool == Tool::None || chosen.empty()) return failed("guard.impact_unknown");
    std::vector<std::string> argv = dry_run_argv(tool, chosen);
    Log::instance().infof("Probelauf: %s fuer %zu Paket(e)", command_text(tool), chosen.size());
    // The readers depend on the C locale: read_dnf looks for the English "Removing", "Transaction
    // Summary" and "Operation aborted", which a translated dnf would not print.
    tool_run::Result run =
        tool_run::run(argv, {.timeout = tool_run::kQuery, .cancel = cancel, .env_set = {"LC_ALL=C"}});
    Result r;
    // Exit code and output count only if the tool ended by itself. Output cut short by a time-out
    // or a signal could pass for a shorter list of removals, so it is not read.
    if (!run.started || run.timed_out || run.cancelled || run.signal != 0) {
        r.error = run.error;
        r.cancelled = run.cancelled;
    } else {
        r = read_answer(tool, chosen, run.exit_code, run.out, run.err);
    }
    if (r.established)
        Log::instance().infof("Probelauf %s: %zu weitere(s) Paket(e)", program(tool), r.also_removed.size());
    else
        Log::instance().warnf("Probelauf %s ohne Antwort: %s", program(tool), r.error.c_str());
    return r;
}

}  // namespace impact
