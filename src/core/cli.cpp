/*
 * Runs the program from the command line without a window: it turns the arguments into one
 * request, carries it out and returns an exit status. main loads the settings and the language
 * first, because messages are translated, then run parses the arguments and hands the request to
 * the function for its verb. Preview and clean share one path from the named categories through
 * scan and plan, so a preview is built exactly as a clean-up is. Commands collect their text in
 * two strings, for standard output and standard error, which main writes once the command has
 * ended. With --json the result is one document in the output string.
 */
#include "core/cli.h"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "core/build_info.h"
#include "core/catalog.h"
#include "core/clean_model.h"
#include "core/disk_usage.h"
#include "core/environment.h"
#include "core/format.h"
#include "core/gobj.h"
#include "core/i18n.h"
#include "core/keep_list.h"
#include "core/logger.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace {

using nlohmann::json;

// None stands both for "this argument is no command" and for "no command given yet"; parse relies
// on both meanings.
enum class Verb { None, List, Preview, Clean, Keep, Unkeep, ListKept, Usage, Help, Version };

struct VerbOption {
    const char* name;
    Verb verb;
};
// Two spellings may share a verb. "--help -h" is therefore one command given twice, which parse
// accepts, and not two commands in conflict.
constexpr VerbOption kVerbs[] = {
    {"--list", Verb::List},       {"--preview", Verb::Preview}, {"--clean", Verb::Clean},
    {"--keep", Verb::Keep},       {"--unkeep", Verb::Unkeep},   {"--list-kept", Verb::ListKept},
    {"--usage", Verb::Usage},     {"--help", Verb::Help},       {"-h", Verb::Help},
    {"--version", Verb::Version},
};

struct Request {
    Verb verb = Verb::None;
    // The spelling as typed, kept for error messages, so that "-h" is reported as "-h" and not as
    // "--help".
    std::string verb_name;
    std::vector<std::string> operands;  // category ids or paths
    bool safe = false;
    bool json = false;
};

// The whole argument must match. "--clean=x" gives None, and parse then refuses it as an unknown
// option.
Verb verb_of(const std::string& arg) {
    for (const auto& v : kVerbs)
        if (arg == v.name) return v.verb;
    return Verb::None;
}

// Verbs for which this and takes_paths are both false take no operands, except --usage, which
// parse handles by itself.
bool takes_ids(Verb v) {
    return v == Verb::Preview || v == Verb::Clean;
}
bool takes_paths(Verb v) {
    return v == Verb::Keep || v == Verb::Unkeep;
}

// False with a message for arguments that make no sense together.
bool parse(const std::vector<std::string>& args, Request& r, std::string& error) {
    // Flags, verb and operands may come in any order; rules that depend on the verb are checked
    // after the loop, when the verb is known. Verbs have to be looked up before the test for a
    // leading dash, since they start with one too.
    for (const auto& a : args) {
        if (a == "--json") {
            r.json = true;
        } else if (a == "--safe") {
            r.safe = true;
        } else if (Verb v = verb_of(a); v != Verb::None) {
            // Repeating the same verb is allowed; "--list --clean" is not.
            if (r.verb != Verb::None && r.verb != v) {
                error = tr("cli.err_two_commands");
                return false;
            }
            r.verb = v;
            r.verb_name = a;
        } else if (a.size() > 1 && a[0] == '-') {
            // A lone "-" does not come here but counts as an operand. "--" has no special meaning
            // and is refused, so a path that starts with a dash has to be written as "./-name".
            error = trf("cli.err_unknown_option", a.c_str());
            return false;
        } else {
            r.operands.push_back(a);
        }
    }
    if (r.verb == Verb::None) {
        error = tr("cli.err_no_command");
        return false;
    }
    if (r.safe && !takes_ids(r.verb)) {
        error = trf("cli.err_not_with", "--safe", r.verb_name.c_str());
        return false;
    }
    // --usage takes one folder at most.
    std::size_t allowed = r.operands.size();
    // For verbs that take ids or paths the limit stays at the number given, so the check below
    // cannot fail. "--usage a b" has a limit of 1 and reports operands[1], "b"; "--list x" has a
    // limit of 0 and reports "x".
    if (!takes_ids(r.verb) && !takes_paths(r.verb)) allowed = r.verb == Verb::Usage ? 1 : 0;
    if (r.operands.size() > allowed) {
        error = trf("cli.err_unexpected", r.operands[allowed].c_str());
        return false;
    }
    // "--clean" alone is an error rather than a request to clean everything. With --safe the ids
    // may be missing, because the flag itself picks the categories.
    if ((takes_ids(r.verb) && r.operands.empty() && !r.safe) || (takes_paths(r.verb) && r.operands.empty())) {
        error = trf(takes_ids(r.verb) ? "cli.err_no_ids" : "cli.err_no_paths", r.verb_name.c_str());
        return false;
    }
    return true;
}

// Tests the effective user, so running under sudo counts as root.
bool is_root() {
    return geteuid() == 0;
}

// A category cleaned by its own command counts as needing root whatever its scope says.
bool needs_root(const CategoryDef& def) {
    return def.scope == Scope::System || clean_model::cleaned_by_command(def);
}

std::string joined(const std::vector<std::string>& items, const char* sep) {
    std::string out;
    for (const auto& s : items) out += (out.empty() ? "" : sep) + s;
    return out;
}

std::vector<std::string> ids_of(const std::vector<CategoryDef>& rows) {
    std::vector<std::string> ids;
    for (const auto& r : rows) ids.push_back(r.id);
    return ids;
}

// Without the replace handler, dump would throw on the first invalid byte. Replacement changes the
// text, so put_name stores the exact bytes as well where a caller needs them.
std::string dump(const json& doc) {
    // Paths need not be UTF-8; JSON must be.
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string items_text(std::size_t n) {
    return trf_n("cli.items_one", "cli.items", static_cast<long long>(n),
                 fmt::count(static_cast<long long>(n)).c_str());
}

// With the working directory /tmp, "docs" becomes "/tmp/docs". "." and ".." are not resolved here,
// and if the working directory cannot be read the path comes back unchanged.
std::string absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// ---- What a preview or clean-up covers -------------------------------------------------

struct Selection {
    // What is scanned and planned. An entry in left_out only leads to a note, while a single entry
    // in refused stops the whole request before anything is scanned.
    std::vector<CategoryDef> rows;
    std::vector<std::string> left_out;  // --safe categories that need root
    std::vector<std::string> refused;   // named categories that need root
};

// False (with the message in `error`) when an id is unknown.
bool select_rows(const Request& r, Selection& s, std::string& error) {
    std::vector<CategoryDef> all = clean_model::rows();
    // A set, so an id given twice counts once. Ids are all checked before a row is picked, so a
    // mistyped one ends the request with the selection still empty.
    std::set<std::string> wanted(r.operands.begin(), r.operands.end());
    for (const auto& id : wanted) {
        if (std::none_of(all.begin(), all.end(), [&](const CategoryDef& d) { return d.id == id; })) {
            error = trf("cli.err_unknown_id", id.c_str()) + "\n" +
                    trf("cli.known_ids", joined(ids_of(all), ", ").c_str());
            return false;
        }
    }
    // Rows are taken in catalog order, not in the order of the arguments.
    for (const auto& def : all) {
        bool named = wanted.count(def.id) > 0;
        bool safe = r.safe && def.safety == SafetyLevel::Safe;
        if (!named && !safe) continue;
        // Being named outweighs --safe: a Safe category that needs root is refused when the user
        // also named it, and merely left out when only --safe brought it in. Asking for something
        // by name must not be skipped quietly.
        if (needs_root(def) && !is_root()) {
            (named ? s.refused : s.left_out).push_back(def.id);
            continue;
        }
        s.rows.push_back(def);
    }
    return true;
}

struct Planned {
    // Owns the items that the pointers below refer to. The groups must not change once items is
    // filled, and a copied Planned would still point into the scan of the original.
    clean_model::ScanOutcome scan;
    std::vector<const CleanItem*> items;  // what the plan removes, by category
    clean_model::Plan plan;
    std::map<std::string, std::int64_t> sizes;
    std::int64_t total = 0;
};

// Ticks every item that may be ticked, as ticking each category in the window does.
void plan_rows(const std::vector<CategoryDef>& rows, Planned& p) {
    // The scan is stored in its final place before pointers to its items are taken. The null
    // argument means that nothing cancels it.
    p.scan = clean_model::scan(rows, nullptr);
    std::vector<const CleanItem*> chosen;
    for (const auto& g : p.scan.groups)
        for (const auto& it : g.items)
            if (clean_model::item_sensitive(g.def, it)) chosen.push_back(&it);
    p.plan = clean_model::sort_chosen(p.scan.groups, chosen);
    clean_model::drop_protected(p.plan);
    // drop_protected shortens the plan but not chosen, so the paths still in the plan decide which
    // items are reported. If items of 300 and 200 bytes are chosen and the second path is dropped,
    // items holds one entry and total is 300.
    std::set<std::string> paths(p.plan.user_paths.begin(), p.plan.user_paths.end());
    paths.insert(p.plan.system_paths.begin(), p.plan.system_paths.end());
    for (const CleanItem* it : chosen) {
        const CategoryDef& def = p.scan.groups[it->category_index].def;
        // Rows cleaned by a command have no path in the plan to look for, so they must be let
        // through before the lookup or they would vanish from the preview.
        if (!clean_model::cleaned_by_command(def) && !paths.count(it->path)) continue;
        p.items.push_back(it);
        p.total += it->bytes;
    }
    p.sizes = clean_model::known_sizes(p.items);
}

// The item must come from this same p, because category_index counts into its groups.
const std::string& category_id(const Planned& p, const CleanItem& it) {
    return p.scan.groups[it.category_index].def.id;
}

// ---- The commands ------------------------------------------------------------------------

int list(const Request& r, std::string& out) {
    std::vector<CategoryDef> rows = clean_model::rows();
    clean_model::ScanOutcome scan = clean_model::scan(rows, nullptr);
    // Groups are looked up by id while the loop below walks the rows, so a category for which the
    // scan returned no group is still listed, with zero bytes and zero items.
    std::map<std::string, const CleanGroup*> by_id;
    for (const auto& g : scan.groups) by_id[g.def.id] = &g;
    json doc = json::array();
    for (const auto& def : rows) {
        auto it = by_id.find(def.id);
        std::int64_t bytes = it == by_id.end() ? 0 : it->second->total_bytes;
        std::size_t count = it == by_id.end() ? 0 : it->second->items.size();
        // Translated text, in JSON too, as is the title. The id is the field that does not change
        // with the language.
        const char* safety = tr(catalog::safety_title(def.safety));
        if (r.json) {
            doc.push_back({{"id", def.id},
                           {"title", tr(def.title.c_str())},
                           {"safety", safety},
                           {"needs_root", needs_root(def)},
                           {"bytes", bytes},
                           {"items", count}});
        } else {
            out += def.id + "\t" + tr(def.title.c_str()) + "\t" + safety + "\t" + fmt::bytes(bytes) + "\t" +
                   items_text(count) + "\n";
        }
    }
    if (r.json) out = dump({{"categories", doc}});
    return cli::kDone;
}

// Refuses the whole request, even if other named categories could be cleaned without root. With
// --json the message goes into the document and err stays empty.
int refuse(const Selection& s, const Request& r, std::string& out, std::string& err) {
    std::string message = trf("cli.needs_root", joined(s.refused, ", ").c_str());
    Log::instance().warnf("Kommandozeile: %s verweigert, Administratorrechte fehlen",
                          joined(s.refused, ", ").c_str());
    if (r.json)
        out = dump({{"refused", s.refused}, {"error", message}});
    else
        err += message + "\n";
    return cli::kNotAll;
}

// Fills doc with --json and out otherwise; the caller dumps doc. An item whose measuring did not
// finish has null bytes in JSON, which keeps it apart from an empty one with 0. In text form the
// categories left out go to err, so that out holds just the plan.
void describe_plan(const Planned& p, const Selection& s, const Request& r, json& doc, std::string& out,
                   std::string& err) {
    json items = json::array();
    for (const CleanItem* it : p.items) {
        if (r.json)
            items.push_back({{"category", category_id(p, *it)},
                             {"path", it->path},
                             {"bytes", it->size_known ? json(it->bytes) : json(nullptr)}});
        else
            out += clean_model::size_text(*it) + "\t" + it->path + "\n";
    }
    if (r.json) {
        doc["items"] = items;
        doc["commands"] = p.plan.commands;
        doc["total_bytes"] = p.total;
        doc["left_out"] = s.left_out;
    } else {
        for (const auto& c : p.plan.commands) out += std::string(tr("cli.runs")) + " " + c + "\n";
        out += trf("cli.total", fmt::bytes(p.total).c_str(), items_text(p.items.size()).c_str()) + "\n";
    }
    if (!s.left_out.empty() && !r.json) err += trf("cli.left_out", joined(s.left_out, ", ").c_str()) + "\n";
}

// The rows the request names and what cleaning them would remove; false with the exit
// status in `status` when the request is refused.
bool plan_request(const Request& r, Selection& s, Planned& p, int& status, std::string& out,
                  std::string& err) {
    std::string error;
    if (!select_rows(r, s, error)) {
        err += error + "\n";
        status = cli::kBadArguments;
        return false;
    }
    // Checked before plan_rows, so a refused request does not wait for a scan.
    if (!s.refused.empty()) {
        status = refuse(s, r, out, err);
        return false;
    }
    plan_rows(s.rows, p);
    return true;
}

int preview(const Request& r, std::string& out, std::string& err) {
    Selection s;
    Planned p;
    int status = cli::kDone;
    if (!plan_request(r, s, p, status, out, err)) return status;
    json doc;
    describe_plan(p, s, r, doc, out, err);
    if (r.json) out = dump(doc);
    return cli::kDone;
}

int clean(const Request& r, std::string& out, std::string& err) {
    Selection s;
    Planned p;
    int status = cli::kDone;
    if (!plan_request(r, s, p, status, out, err)) return status;
    Log::instance().infof("Kommandozeile: Aufraeumen von %zu Eintraegen, %lld Bytes vorgesehen",
                          p.items.size(), static_cast<long long>(p.total));
    // run_job needs a cancel flag, but nothing sets this one, so the job runs to its end. The
    // empty callback drops the progress steps.
    std::atomic<bool> never{false};
    clean_model::JobOutcome o = clean_model::run_job(
        p.plan, p.sizes, [](const clean_model::JobStep&) {}, never);
    for (const auto& f : o.failures)
        Log::instance().warnf("Kommandozeile: nicht entfernt: %s (%s)", f.path.c_str(), f.reason.c_str());
    Log::instance().infof("Kommandozeile: %lld Bytes freigegeben, %zu nicht entfernt",
                          static_cast<long long>(o.freed), o.failures.size());
    // All three signs are needed: the job can report a failed root step or a message without
    // listing a single path.
    bool all_gone = o.failures.empty() && !o.root_failed && o.message.empty();
    if (r.json) {
        json failed = json::array();
        for (const auto& f : o.failures) failed.push_back({{"path", f.path}, {"reason", f.reason}});
        // An entry with an empty path carries a failure that belongs to no path. Without it
        // "failed" would be an empty list although the exit status says that something remained.
        if (failed.empty() && !all_gone) failed.push_back({{"path", ""}, {"reason", o.message}});
        out = dump({{"freed_bytes", o.freed}, {"failed", failed}, {"left_out", s.left_out}});
    } else {
        out += trf("cli.freed", fmt::bytes(o.freed).c_str()) + "\n";
        for (const auto& f : o.failures)
            err += std::string(tr("cli.not_removed")) + " " + f.path + ": " + f.reason + "\n";
        // The general message appears only when no path was listed above, with a fixed text if the
        // job gave none.
        if (o.failures.empty() && !all_gone)
            err += (o.message.empty() ? tr("cli.not_all") : o.message) + "\n";
        if (!s.left_out.empty()) err += trf("cli.left_out", joined(s.left_out, ", ").c_str()) + "\n";
    }
    // Categories left out do not count here: "--clean --safe" without root returns kDone if
    // everything it did take on was removed.
    return all_gone ? cli::kDone : cli::kNotAll;
}

// A failing path does not stop the rest. If the second of three fails, the first and third are
// still changed and the status is kNotAll. With --json the output is the whole keep list after the
// changes, not just the paths given.
int change_keep(const Request& r, std::string& out, std::string& err) {
    int status = cli::kDone;
    for (const auto& raw : r.operands) {
        std::string path = absolute(raw);
        std::string error;
        bool ok = r.verb == Verb::Keep ? keep_list::add(path, error) : keep_list::remove(path, error);
        if (!ok) {
            err += error + "\n";
            status = cli::kNotAll;
            continue;
        }
        // Shows the normalized form, which can differ from what was typed.
        std::string shown = keep_list::normalize(path);
        if (!r.json)
            out += std::string(tr(r.verb == Verb::Keep ? "cli.kept" : "cli.unkept")) + " " + shown + "\n";
    }
    if (r.json) out = dump({{"kept", keep_list::paths()}});
    return status;
}

int list_kept(const Request& r, std::string& out) {
    std::vector<std::string> kept = keep_list::paths();
    if (r.json) {
        out = dump({{"kept", kept}});
    } else {
        for (const auto& k : kept) out += k + "\n";
    }
    return cli::kDone;
}

// ---- Where the space goes ---------------------------------------------------------------

// Measuring one entry may take this long; a disk that hangs should not hold the command.
constexpr std::chrono::milliseconds kUsageMeasureTime{120000};

// Set by Ctrl+C while --usage measures. Walks that ran out of time may still read it.
std::atomic<bool> g_interrupted{false};

// A signal handler may do very little, so it only sets the flag; logging or allocating memory here
// could deadlock. The walk sees the flag through the pointer that usage passes to
// disk_usage::list.
extern "C" void on_interrupt(int) {
    g_interrupted.store(true);
}

// While alive, Ctrl+C stops the walk instead of the process; a second one ends the process
// as usual.
class StopOnInterrupt {
  public:
    StopOnInterrupt() {
        // Cleared before the handler is installed. The other way round, a Ctrl+C arriving between
        // the two steps would be lost.
        g_interrupted.store(false);
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        // Puts the default action back as the first signal is delivered, which is what lets a
        // second Ctrl+C end the process.
        sa.sa_flags = SA_RESETHAND;
        m_installed = sigaction(SIGINT, &sa, &m_before) == 0;
    }
    ~StopOnInterrupt() {
        // Only after a successful install does m_before hold the earlier handler.
        if (m_installed) sigaction(SIGINT, &m_before, nullptr);
    }
    // A copy would restore the old handler a second time, possibly while the other object is still
    // in use.
    StopOnInterrupt(const StopOnInterrupt&) = delete;
    StopOnInterrupt& operator=(const StopOnInterrupt&) = delete;

  private:
    struct sigaction m_before {};
    bool m_installed = false;
};

std::string base64(const std::string& raw) {
    GChars text(g_base64_encode(reinterpret_cast<const guchar*>(raw.data()), raw.size()));
    return text.get();
}

// A name as a line of text shows it: valid UTF-8, control characters as "?" as ls does.
std::string shown_name(const std::string& raw) {
    // Tabs and line breaks in a name would break the columns of the output: "a", tab, "b" is shown
    // as "a?b". Working byte by byte is fine after the repair, since in UTF-8 every byte of a
    // multi-byte character is 0x80 or higher.
    std::string s = su::sanitize_utf8(raw);
    for (char& ch : s)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
    return s;
}

// A text field of JSON and, when the text had to be repaired, its exact bytes beside it.
void put_name(json& obj, const char* key, const std::string& raw) {
    // For the key "name" the exact bytes go to "name_base64". That key exists only when the plain
    // text differs from the real name, so a reader should prefer it when present.
    obj[key] = su::sanitize_utf8(raw);
    if (!su::is_valid_utf8(raw)) obj[std::string(key) + "_base64"] = base64(raw);
}

// Fixed codes for JSON, not translated, unlike reason_text. Neither switch has a default label, so
// a compiler can warn when a State is added. Measured has no reason and gives an empty string.
const char* reason_code(disk_usage::State s) {
    switch (s) {
        case disk_usage::State::OtherMount:
            return "other_mount";
        case disk_usage::State::Unreadable:
            return "unreadable";
        case disk_usage::State::PartlyUnreadable:
            return "unreadable_inside";
        case disk_usage::State::Unfinished:
            return "unfinished";
        case disk_usage::State::Stopped:
            return "stopped";
        case disk_usage::State::Measured:
            break;
    }
    return "";
}

// The folders inside an entry that could not be read, as many as a line can take.
std::string unreadable_list(const std::vector<std::string>& paths) {
    // With five paths the first three are listed, followed by ", …".
    constexpr std::size_t kShown = 3;
    std::string list;
    for (std::size_t i = 0; i < paths.size() && i < kShown; ++i)
        list += (i ? ", " : "") + shown_name(paths[i]);
    if (paths.size() > kShown) list += ", …";
    return list;
}

std::string reason_text(const disk_usage::Child& c) {
    switch (c.state) {
        case disk_usage::State::PartlyUnreadable:
            return trf("cli.usage_unreadable_inside", unreadable_list(c.unreadable).c_str());
        case disk_usage::State::OtherMount:
            return tr("cli.usage_other_mount");
        case disk_usage::State::Unreadable:
            return tr("cli.usage_unreadable");
        case disk_usage::State::Unfinished:
            return tr("cli.usage_unfinished");
        case disk_usage::State::Stopped:
            return tr("cli.usage_stopped");
        case disk_usage::State::Measured:
            break;
    }
    return "";
}

// "/a/b/" and "/a/b" name the same folder; "/" stays.
std::string without_trailing_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Measures one folder, by default the user's home. The status tells the cases apart: kBadArguments
// for a path that is missing or no folder, kStopped after Ctrl+C, kNotAll when the folder or
// something in it could not be fully read, and kDone otherwise.
int usage(const Request& r, std::string& out, std::string& err) {
    std::string path = without_trailing_slashes(r.operands.empty() ? real_home() : absolute(r.operands[0]));
    // From milliseconds to seconds: 120000 becomes 120.0, unless effective_timeout changes the
    // limit.
    double seconds = static_cast<double>(tool_run::effective_timeout(kUsageMeasureTime).count()) / 1000.0;
    disk_usage::Listing l;
    {
        // The inner block ends the object's life right after the walk, so Ctrl+C has its usual
        // effect again while the result is put together. The listing is declared outside to
        // outlive it.
        StopOnInterrupt stop;
        l = disk_usage::list(path, seconds, &g_interrupted);
    }
    if (!l.ok) {
        std::string shown = su::sanitize_utf8(path);
        if (l.error == ENOENT) {
            err += trf("cli.err_no_folder", shown.c_str()) + "\n";
            return cli::kBadArguments;
        }
        if (l.error == ENOTDIR) {
            err += trf("cli.err_not_folder", shown.c_str()) + "\n";
            return cli::kBadArguments;
        }
        err += trf("cli.err_cannot_read", shown.c_str(), std::strerror(l.error));
        // The hint about sudo is added only for missing permission; root would not help with other
        // errors in the same way.
        if (l.error == EACCES) err += std::string(" ") + tr("cli.usage_try_sudo");
        err += "\n";
        return cli::kNotAll;
    }
    std::string items = items_text(l.children.size());
    if (r.json) {
        json doc;
        put_name(doc, "path", path);
        json list = json::array();
        for (const auto& c : l.children) {
            json it;
            put_name(it, "name", c.name);
            it["folder"] = c.is_folder;
            // Figure and completeness are separate questions: null means that there is no figure
            // at all, while "complete" says whether a figure covers everything.
            it["bytes"] = c.has_figure() ? json(c.bytes) : json(nullptr);
            it["complete"] = c.complete();
            if (!c.complete()) it["reason"] = reason_code(c.state);
            if (!c.unreadable.empty()) {
                json folders = json::array();
                for (const auto& p : c.unreadable) {
                    json f;
                    put_name(f, "name", p);
                    folders.push_back(std::move(f));
                }
                it["unreadable"] = std::move(folders);
            }
            list.push_back(std::move(it));
        }
        doc["items"] = std::move(list);
        doc["total_bytes"] = l.total();
        doc["complete"] = l.complete() && !l.stopped;
        doc["stopped"] = l.stopped;
        out = dump(doc);
    } else {
        for (const auto& c : l.children) {
            // Without a figure, an entry on another file system shows "-", as it was not meant to
            // be measured, and other entries show the text for an unknown size.
            std::string size = c.has_figure() ? fmt::bytes(c.bytes)
                               : c.state == disk_usage::State::OtherMount
                                   ? std::string("-")
                                   : std::string(tr("clean.size_unknown"));
            out += size + "\t" + shown_name(c.name) + (c.is_folder ? "/" : "");
            if (!c.complete()) out += "\t" + reason_text(c);
            out += "\n";
        }
        // The sum is labelled as partial if an entry is incomplete or the walk was stopped.
        const char* total = l.complete() && !l.stopped ? "cli.total" : "cli.usage_total_partial";
        out += trf(total, fmt::bytes(l.total()).c_str(), items.c_str()) + "\n";
    }
    // Tested before completeness, so an interrupted walk gets its own status. What was measured
    // until then is already in out, also as JSON.
    if (l.stopped) {
        err += std::string(tr("cli.usage_stopped_note")) + "\n";
        return cli::kStopped;
    }
    return l.complete() ? cli::kDone : cli::kNotAll;
}

}  // namespace

namespace cli {

// Tells whether the arguments hold a command for this code. One verb anywhere is enough, so
// "--json --list" gives true, while "--json" or "--safe" alone gives false.
bool wanted(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (verb_of(argv[i]) != Verb::None) return true;
    return false;
}

// Prints nothing itself; the caller receives both texts and the status. Plain text is appended to
// out, while JSON replaces what it held.
int run(const std::vector<std::string>& args, std::string& out, std::string& err) {
    Request r;
    std::string error;
    if (!parse(args, r, error)) {
        err += error + "\n" + tr("cli.try_help") + "\n";
        return kBadArguments;
    }
    switch (r.verb) {
        case Verb::Help:
            out += tr("cli.help");
            out += "\n";
            return kDone;
        case Verb::Version:
            out += std::string("orchardsweeper ") + build_info::VERSION + "\n";
            return kDone;
        case Verb::List:
            return list(r, out);
        case Verb::Preview:
            return preview(r, out, err);
        case Verb::Clean:
            return clean(r, out, err);
        case Verb::Keep:
        case Verb::Unkeep:
            return change_keep(r, out, err);
        case Verb::ListKept:
            return list_kept(r, out);
        case Verb::Usage:
            return usage(r, out, err);
        // parse has already refused a request without a verb; the case keeps the switch complete.
        case Verb::None:
            break;
    }
    return kBadArguments;
}

}  // namespace cli

namespace cli {

int main(int argc, char** argv) {
    env::run_privileged_directly_as_root(true);
    SettingsStore::instance().load();
    // The language comes from the settings, so they are loaded first, and both steps must precede
    // run, whose error messages are translated as well.
    I18n::instance().set_language(SettingsStore::instance().get().language);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string out, err;
    int status = run(args, out, err);
    // Written by length and not as a format string, so a "%" in a path stays as it is.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stdout);
    return status;
}

}  // namespace cli
