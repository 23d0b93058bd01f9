/*
 * Finds what can be cleaned, measures it and carries out the chosen deletions. A scan turns
 * catalog rows into groups of items, with walked folders measured by a small set of threads. The
 * chosen items are then sorted into a plan of user paths, system paths and tool commands, which
 * run_job works through in that order. Items refer to their group by index, so the plan must be
 * made from the same, unchanged list of groups. Sorting does not consult the deletion guard;
 * drop_protected does that and belongs between sorting and running.
 */
#include "core/clean_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "core/deletion_guard.h"
#include "core/environment.h"
#include "core/format.h"
#include "core/i18n.h"
#include "core/journal.h"
#include "core/keep_list.h"
#include "core/leftovers.h"
#include "core/packages/packages.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "core/shell_ops.h"
#include "core/strutil.h"
#include "core/tool_run.h"

namespace {

// Deadlines of one row's listing and of one item's measuring (test builds scale them).
constexpr std::chrono::milliseconds kListTime{30000};
constexpr std::chrono::milliseconds kMeasureTime{20000};
// Counts the calling thread too, which works along in measure_all.
constexpr unsigned kMaxWorkers = 4;
constexpr const char* kJoin = "  ·  ";
// A large item shows how far it got every 100 ms, and every 1,000 entries on a fast disk.
constexpr std::chrono::milliseconds kProgressEvery{100};
constexpr std::int64_t kProgressEntries = 1000;

// A null pointer is allowed and means that the work cannot be cancelled.
bool is_cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load();
}

// The scanner takes its limits as fractional seconds; an unscaled 30000 ms becomes 30.0.
double seconds(std::chrono::milliseconds deadline) {
    return static_cast<double>(tool_run::effective_timeout(deadline).count()) / 1000.0;
}

// lstat does not follow links, so a link to a folder is not taken for a folder and does not by
// itself call for a recursive removal.
bool is_directory(const std::string& display_path) {
    struct stat st {};
    return lstat(to_scan_path(display_path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Folders among the system items need a recursive removal; it stays on the
// file system of each path and is given only paths the guard let through.
std::vector<std::string> system_rm_argv(const std::vector<std::string>& paths) {
    // One folder among the paths switches the whole batch to the recursive form, because all paths
    // go into a single rm call.
    bool folders = std::any_of(paths.begin(), paths.end(), is_directory);
    std::vector<std::string> argv = folders ? std::vector<std::string>{"rm", "-r", "-f", "--one-file-system"}
                                            : std::vector<std::string>{"rm", "-f"};
    // The paths must stay at the end: terminal_commands finds the number of options by subtracting
    // the number of paths.
    argv.insert(argv.end(), paths.begin(), paths.end());
    return argv;
}

#ifdef ORCHARD_TEST_HOOKS
// Guards both replacement lists, which are set together and read by rows() and skipped_rows().
std::mutex g_rows_mutex;
std::optional<std::vector<CategoryDef>> g_rows;
std::vector<catalog::Skipped> g_skipped;
#endif

struct LeftoverRow {
    const char* id;
    LeftoverKind kind;
};
// The ids must equal those of the catalog rows; a leftover row without a match here would yield no
// items.
constexpr LeftoverRow kLeftoverRows[] = {
    {"leftover.snap", LeftoverKind::SnapData},
    {"leftover.flatpak", LeftoverKind::FlatpakData},
    {"leftover.config", LeftoverKind::ConfigDir},
    {"leftover.data", LeftoverKind::DataDir},
};

// The path field carries the package id, not a file path, so such items must go through a command.
// A negative size is raised to 0 to keep it from lowering the group's total.
CleanItem package_item(const PackageInfo& p) {
    CleanItem it;
    it.path = p.id;
    if (p.source == PkgSource::Snap) it.revision = p.version;
    it.name = p.name;
    it.detail = p.summary.empty() ? p.id : p.summary;
    it.bytes = std::max<std::int64_t>(p.size, 0);
    it.modified = p.installed;
    return it;
}

CleanItem leftover_item(const Leftover& l) {
    CleanItem it;
    it.path = l.path;
    it.name = l.name;
    it.detail = l.path;
    if (l.reason_key) it.detail += std::string(kJoin) + tr(l.reason_key);
    it.bytes = l.bytes;
    it.modified = l.modified;
    return it;
}

// One row's items; for walked rows the sizes are filled in later by the pool.
struct RowWork {
    CategoryDef def;
    std::vector<CleanItem> items;
    // Runs parallel to items in walked rows, so index i must mean the same item in both; it stays
    // empty for provided rows.
    std::vector<time_t> found_times;
    bool needs_measuring = false;
    // Kept as char because threads write neighbouring entries at the same time; vector<bool> packs
    // its entries into shared bytes, and those writes would race.
    std::vector<char> measured;  // per item, for walked rows
};

// Chooses the source by the row's id; a Provided row with an id that is not handled here simply
// gets no items.
void provided_items(RowWork& w, const std::atomic<bool>* cancel, bool& leftovers_unreadable) {
    const CategoryDef& row = w.def;
    if (row.id == "apps.snap_revisions" || row.id == "apps.flatpak_unused") {
        auto pkgs = row.id == "apps.snap_revisions" ? packages::old_snap_revisions(cancel)
                                                    : packages::unused_flatpak_runtimes(cancel);
        for (const auto& p : pkgs) w.items.push_back(package_item(p));
        return;
    }
    for (const LeftoverRow& l : kLeftoverRows) {
        if (row.id != l.id) continue;
        // The flag is only ever set, never cleared, so one unreadable source stays visible after
        // the other leftover rows have been handled.
        if (!leftovers::source_readable(l.kind)) leftovers_unreadable = true;
        for (const auto& found : leftovers::find(l.kind, row.path, cancel))
            w.items.push_back(leftover_item(found));
        return;
    }
    if (row.id == "logs.journal") {
        // The row offers what the vacuum frees, not the whole journal.
        std::string path = scanner::source_path(row);
        auto above = journal::above_limit(path, path != row.path, row.privileged_cmd, cancel);
        // With nothing above the limit the row stays empty, and scan() then leaves out its group.
        if (above && above->bytes > 0) {
            CleanItem it;
            it.name = su::basename_of(path);
            it.path = path;
            it.detail =
                path + kJoin +
                trf("clean.journal_kept", fmt::bytes(above->usage).c_str(), fmt::bytes(above->limit).c_str());
            it.bytes = above->bytes;
            it.modified = above->modified;
            w.items.push_back(std::move(it));
        }
    }
}

void listed_items(RowWork& w, const std::atomic<bool>* cancel) {
    for (auto& found : scanner::list_guarded(w.def, seconds(kListTime), cancel)) {
        // Kept paths are dropped before measuring, so no time goes into their folders. The skip
        // comes before both push_backs, which keeps items and found_times in step.
        if (keep_list::covers(found.path)) continue;
        CleanItem it;
        it.path = std::move(found.path);
        it.name = std::move(found.name);
        it.detail = std::move(found.detail);
        w.items.push_back(std::move(it));
        w.found_times.push_back(found.modified);
    }
    w.needs_measuring = true;
    // Sized once the list is complete, so the worker threads never have to grow it.
    w.measured.assign(w.items.size(), 0);
}

// Measures the listed items a few at a time, each with its own deadline; the folders
// of all of them are read by the scanner's one pool, at this thread's priority.
void measure_all(std::vector<RowWork>& work, const std::atomic<bool>* cancel) {
    struct Task {
        RowWork* row;
        std::size_t index;
    };
    // Tasks point into work and index into its items; neither vector may change size until all
    // threads have been joined.
    std::vector<Task> tasks;
    for (auto& w : work)
        if (w.needs_measuring)
            for (std::size_t i = 0; i < w.items.size(); ++i) tasks.push_back({&w, i});
    // fetch_add hands each task number to exactly one thread, so no two threads touch the same
    // item and the items need no lock.
    std::atomic<std::size_t> next{0};
    auto worker = [&] {
        for (std::size_t t; (t = next.fetch_add(1)) < tasks.size();) {
            if (is_cancelled(cancel)) return;
            RowWork& w = *tasks[t].row;
            CleanItem& it = w.items[tasks[t].index];
            scanner::Measure m = scanner::measure_guarded(it.path, seconds(kMeasureTime), cancel);
            // A folder's own time can be older than that of a file deep inside it, so the later of
            // the two is used.
            it.modified = std::max(w.found_times[tasks[t].index], m.newest_mtime);
            // Checked after the measuring, because a cancel may have cut it short; such an item
            // stays unmarked and keep_measured drops it.
            w.measured[tasks[t].index] = !is_cancelled(cancel);
            // Out of time or too deep: a partial figure is no size to offer or add up.
            it.size_known = m.complete;
            // An incomplete item counts as 0 bytes, which keeps the group's total to known sizes
            // and places the item after larger ones.
            it.bytes = m.complete ? m.bytes : 0;
            if (!m.complete) it.detail += std::string(kJoin) + tr("clean.size_unknown.why");
        }
    };
    // hardware_concurrency may return 0, which the clamp raises to 2. With 16 cores and 3 tasks
    // the result is 4, then 3; without tasks it is 0 and nothing runs.
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxWorkers);
    n = static_cast<unsigned>(std::min<std::size_t>(n, tasks.size()));
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread is the remaining worker: for n = 3 two threads are
    // started.
    for (unsigned i = 1; i < n; ++i) pool.emplace_back(worker);
    if (n > 0) worker();
    for (auto& t : pool) t.join();
}

// Items measured before a cancel, in listing order, stopping at the first that was not.
void keep_measured(RowWork& w) {
    // Provided rows have an empty measured list and arrive with their sizes, so they must not
    // reach the loop below.
    if (!w.needs_measuring) return;
    // Threads can finish out of order: marks of 1, 1, 0, 1 keep the first two items, although the
    // fourth was measured as well.
    std::size_t keep = 0;
    while (keep < w.items.size() && w.measured[keep]) ++keep;
    w.items.resize(keep);
}

}  // namespace

namespace clean_model {

// Returns a copy, so the caller's rows survive a later catalog::invalidate().
std::vector<CategoryDef> rows() {
#ifdef ORCHARD_TEST_HOOKS
    {
        std::lock_guard<std::mutex> lock(g_rows_mutex);
        if (g_rows) return *g_rows;
    }
#endif
    return catalog::all();
}

std::vector<catalog::Skipped> skipped_rows() {
#ifdef ORCHARD_TEST_HOOKS
    {
        std::lock_guard<std::mutex> lock(g_rows_mutex);
        if (g_rows) return g_skipped;
    }
#endif
    return catalog::skipped();
}

// A cancel still returns a result: rows not yet reached are missing, and walked rows keep only
// their measured beginning.
ScanOutcome scan(const std::vector<CategoryDef>& rows, const std::atomic<bool>* cancel) {
    ScanOutcome out;
    std::vector<RowWork> work;
    for (const CategoryDef& row : rows) {
        if (is_cancelled(cancel)) break;
        // This reference is good for one pass only, since the next emplace_back may move the
        // vector's elements. measure_all takes its pointers after the loop, when work no longer
        // grows.
        RowWork& w = work.emplace_back();
        w.def = row;
        if (row.listing == ListingKind::Provided) {
            provided_items(w, cancel, out.leftovers_unreadable);
            // Provided items are checked against the keep list here; listed_items does the same
            // for its own while listing.
            std::erase_if(w.items, [](const CleanItem& it) { return keep_list::covers(it.path); });
        } else
            listed_items(w, cancel);
    }
    measure_all(work, cancel);
    for (RowWork& w : work) {
        keep_measured(w);
        if (w.items.empty()) continue;
        CleanGroup g;
        g.def = std::move(w.def);
        g.items = std::move(w.items);
        std::stable_sort(g.items.begin(), g.items.end(),
                         [](const CleanItem& a, const CleanItem& b) { return a.bytes > b.bytes; });
        for (auto& it : g.items) {
            // The group is not in the list yet, so the current size is the position it will get.
            // Reordering or removing groups later would make sort_chosen read the wrong
            // definition.
            it.category_index = out.groups.size();
            g.total_bytes += it.bytes;
        }
        g.scanned = true;
        out.groups.push_back(std::move(g));
    }
    return out;
}

std::string size_text(const CleanItem& item) {
    return item.size_known ? fmt::bytes(item.bytes) : tr("clean.size_unknown");
}

// Items of unknown size are left out instead of entered as 0, so that run_job can tell them apart
// and count the bytes it really removes.
std::map<std::string, std::int64_t> known_sizes(const std::vector<const CleanItem*>& items) {
    std::map<std::string, std::int64_t> sizes;
    for (const CleanItem* it : items)
        if (it->size_known) sizes[it->path] = it->bytes;
    return sizes;
}

bool changeable(const CategoryDef& def) {
    return def.scope == Scope::User || env::delete_system().available;
}

bool cleaned_by_command(const CategoryDef& def) {
    return def.listing == ListingKind::Provided && !def.privileged_cmd.empty();
}

bool item_sensitive(const CategoryDef& def, const CleanItem& item) {
    if (!changeable(def)) return false;
    // Package ids are no paths; those rows are cleaned by their command.
    return cleaned_by_command(def) || !deletion_guard::is_protected(item.path);
}

void select_safe(std::vector<CleanGroup>& groups) {
    // Every tick is overwritten, so earlier choices in rows that are not Safe are cleared too.
    for (auto& g : groups)
        for (auto& it : g.items) it.selected = g.def.safety == SafetyLevel::Safe && item_sensitive(g.def, it);
}

// Items that cannot be ticked are not counted, so a group can be All despite them. With 3 that can
// be ticked, 1 ticked gives Partly; a group with none gives None.
Tick category_tick(const CleanGroup& group) {
    std::size_t sensitive = 0, ticked = 0;
    for (const auto& it : group.items) {
        if (!item_sensitive(group.def, it)) continue;
        ++sensitive;
        if (it.selected) ++ticked;
    }
    if (ticked == 0) return Tick::None;
    return ticked == sensitive ? Tick::All : Tick::Partly;
}

Plan sort_chosen(const std::vector<CleanGroup>& groups, const std::vector<const CleanItem*>& chosen) {
    Plan plan;
    for (const CleanItem* it : chosen) {
        // An index outside the given groups is skipped, since it would read past the end of the
        // vector.
        if (it->category_index >= groups.size()) continue;
        const CategoryDef& def = groups[it->category_index].def;
        if (cleaned_by_command(def)) {
            // A copy, because a snap item extends it to, say, "snap remove foo --revision=12"
            // while the row's own command must stay as it is.
            std::string cmd = def.privileged_cmd;
            // Old snap revisions go one by one; a retention setting would touch every snap.
            if (def.id == "apps.snap_revisions") cmd += " " + it->path + " --revision=" + it->revision;
            // Several chosen items of one row lead to the same command, which needs to run only
            // once; snap commands differ by id and revision and so all stay.
            if (std::find(plan.commands.begin(), plan.commands.end(), cmd) == plan.commands.end()) {
                plan.commands.push_back(cmd);
                // Pushed together with the command, so both lists share their index; commands()
                // relies on that.
                plan.command_folders.push_back(scanner::source_path(def));
            }
        } else if (def.scope == Scope::System) {
            plan.system_paths.push_back(it->path);
        } else {
            plan.user_paths.push_back(it->path);
        }
    }
    return plan;
}

// Commands are left alone, as they name no paths the guard could judge.
void drop_protected(Plan& plan) {
    auto drop = [](std::vector<std::string>& v) {
        std::erase_if(v, [](const std::string& p) { return deletion_guard::is_protected(p); });
    };
    drop(plan.user_paths);
    drop(plan.system_paths);
}

// A quote cannot be escaped inside single quotes, so it closes them, adds an escaped quote and
// opens them again: it's becomes 'it'\''s'.
std::string posix_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Gives the privileged part of a plan as lines for a shell; user paths are not included.
std::vector<std::string> terminal_commands(const Plan& plan) {
    std::vector<std::string> lines;
    if (!plan.system_paths.empty()) {
        std::vector<std::string> argv = system_rm_argv(plan.system_paths);
        // For "rm -f" with 3 paths this is 5 - 3 = 2: the first two words stay bare and the rest
        // are quoted.
        std::size_t options = argv.size() - plan.system_paths.size();
        std::string line;
        for (std::size_t i = 0; i < argv.size(); ++i)
            line += (i ? " " : "") + (i < options ? argv[i] : posix_quote(argv[i]));
        lines.push_back(std::move(line));
    }
    for (const auto& cmd : plan.commands)
        if (!cmd.empty()) lines.push_back(cmd);
    return lines;
}

// Splits at blanks only, and runs of blanks give no empty arguments. Quotes and backslashes have
// no meaning here, so a command with a blank inside an argument would be torn apart.
std::vector<std::string> split_command(const std::string& command) {
    std::vector<std::string> args;
    std::string piece;
    for (char c : command) {
        if (c == ' ') {
            if (!piece.empty()) args.push_back(std::move(piece));
            // A moved-from string has an unspecified value, so it is cleared before it collects
            // the next argument.
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty()) args.push_back(std::move(piece));
    return args;
}

}  // namespace clean_model

namespace {

using clean_model::JobOutcome;
using clean_model::JobStep;
using Sizes = std::map<std::string, std::int64_t>;

std::int64_t size_of(const Sizes& sizes, const std::string& path) {
    auto it = sizes.find(path);
    return it == sizes.end() ? 0 : it->second;
}

// Holds references to the arguments of run_job and must not outlive that call.
struct JobRun {
    const clean_model::Plan& plan;
    const Sizes& sizes;
    const std::function<void(const JobStep&)>& report;
    const std::atomic<bool>& cancelled;
    JobOutcome out;
    std::int64_t freed = 0;
    int done = 0;
    int total = 0;
    // Set once an authorisation is dismissed; from then on commands() records the remaining
    // commands as failures without asking again.
    bool dismissed = false;

    double fraction() const { return total > 0 ? static_cast<double>(done) / total : 0; }
    void note(const std::string& text) {
        // Only the first reason becomes the message; later ones are found in the failures list.
        if (out.message.empty()) out.message = text;
    }

    void failed(const std::string& what, const std::string& reason) {
        note(reason);
        out.failures.push_back({what, reason});
    }

    // One user item; false when the run was cancelled within it.
    bool user_item(const std::string& path) {
        const std::string name = su::basename_of(path);
        report({fraction(), name, freed});
        auto last = std::chrono::steady_clock::now();
        std::int64_t removed_bytes = 0;
        shell_ops::DeleteControl control;
        control.cancel = &cancelled;
        control.progress = [&](const shell_ops::Progress& p) {
            // Updated before the early return below, so the count is current even when no report
            // is sent.
            removed_bytes = p.bytes;
            auto now = std::chrono::steady_clock::now();
            // A report goes out at every 1,000th entry or once 100 ms have passed: entry 2,000 is
            // reported at once, entry 2,001 only if the last report is old enough.
            if (p.entries % kProgressEntries != 0 && now - last < kProgressEvery) return;
            last = now;
            report({fraction(), name + kJoin + fmt::files(p.entries) + kJoin + fmt::bytes(p.bytes),
                    freed + p.bytes});
        };
        shell_ops::DeleteResult r = shell_ops::delete_permanently({path}, control);
        if (r.failed_count == 0) {
            // A fully removed item counts with its scanned size; the bytes counted during removal
            // stand in when that size was unknown.
            auto known = sizes.find(path);
            freed += known == sizes.end() ? removed_bytes : known->second;
        } else {
            freed += removed_bytes;  // what went before the failure or the stop
            // After a cancel the unfinished rest is not listed as failed, because the user stopped
            // it.
            if (!r.cancelled)
                for (std::size_t i = 0; i < r.failed.size(); ++i) failed(r.failed[i], r.failed_reasons[i]);
        }
        // Failed items count as done too, or the progress would fall behind.
        ++done;
        return !r.cancelled;
    }

    // A false result makes run_job leave out the system files and the commands as well.
    bool user_items() {
        for (const auto& path : plan.user_paths) {
            if (cancelled || !user_item(path)) {
                report({fraction(), "", freed});  // what was freed before the stop
                return false;
            }
        }
        return true;
    }

    // All system paths go into one privileged call, so they need one authorisation and count as
    // one step.
    void system_items() {
        if (plan.system_paths.empty() || cancelled) return;
        report({fraction(), tr("progress.system_files"), freed});
        std::string error;
        if (env::run_privileged(system_rm_argv(plan.system_paths), error)) {
            // Paths of unknown size add 0 here, since rm gives no byte count to use instead.
            for (const auto& p : plan.system_paths) freed += size_of(sizes, p);
        } else {
            // An empty error is a dismissed or refused authorisation: the run is
            // marked, but the user is not told the system cannot ask.
            out.root_failed = true;
            dismissed = error.empty();
            if (!error.empty()) note(error);
            // The call gives one result for all its paths, so each of them is recorded as failed
            // and nothing is added to the freed bytes.
            for (const auto& p : plan.system_paths)
                out.failures.push_back({p, error.empty() ? tr("clean.not_authorized") : error});
        }
        ++done;
    }

    // Each command frees what its folder shrinks by while it runs.
    void commands() {
        for (std::size_t i = 0; i < plan.commands.size(); ++i) {
            if (cancelled) return;
            const std::string& cmd = plan.commands[i];
            if (dismissed) {  // no second password prompt in one clean-up
                out.root_failed = true;
                out.failures.push_back({cmd, tr("clean.not_authorized")});
                ++done;
                continue;
            }
            report({fraction(), cmd, freed});
            // A plan with fewer folders than commands is accepted; the command still runs but adds
            // nothing to the freed bytes.
            std::string folder = i < plan.command_folders.size() ? plan.command_folders[i] : "";
            std::int64_t before = folder.empty() ? 0 : scanner::measure(folder, &cancelled).bytes;
            std::string error;
            if (env::run_privileged(clean_model::split_command(cmd), error)) {
                // A folder that shrinks from 500 to 300 bytes adds 200; one that grew meanwhile
                // adds 0 and does not lower the sum.
                if (!folder.empty())
                    freed += std::max<std::int64_t>(0, before - scanner::measure(folder, &cancelled).bytes);
            } else if (error.empty()) {
                // An empty error means the authorisation was refused, so the flag set here keeps
                // later commands from asking again.
                out.root_failed = true;
                dismissed = true;
                out.failures.push_back({cmd, tr("clean.not_authorized")});
            } else {
                note(error);
                out.failures.push_back({cmd, error});
            }
            ++done;
        }
    }
};

}  // namespace

namespace clean_model {

JobOutcome run_job(const Plan& plan, const Sizes& sizes, const std::function<void(const JobStep&)>& report,
                   const std::atomic<bool>& cancelled) {
    // The values are matched to the fields by position, so a new or moved field in JobRun needs a
    // change here too.
    JobRun run{plan, sizes, report, cancelled, {}, 0, 0, 0, false};
    // With 2 commands, 3 user paths and any number of system paths the total is 6.
    run.total =
        static_cast<int>(plan.commands.size() + plan.user_paths.size()) + (plan.system_paths.empty() ? 0 : 1);
    // User files go first because they need no authorisation, so a refused one cannot hold them
    // up.
    if (run.user_items()) {
        run.system_items();
        run.commands();
        report({1.0, "", run.freed});
    }
    run.out.freed = run.freed;
    return run.out;
}

}  // namespace clean_model

#ifdef ORCHARD_TEST_HOOKS
namespace clean_model_testing {
// An empty optional switches rows() and skipped_rows() back to the catalog; the skipped list
// counts only while rows are set.
void set_rows(std::optional<std::vector<CategoryDef>> rows, std::vector<catalog::Skipped> skipped) {
    std::lock_guard<std::mutex> lock(g_rows_mutex);
    g_rows = std::move(rows);
    g_skipped = std::move(skipped);
}
}  // namespace clean_model_testing
#endif
