// What the clean-up page shows and does, without widgets: the scan of the
// catalog into groups of items, which items may be ticked, sorting the chosen
// items into what is deleted how, and the clean-up job itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/catalog.h"

struct CleanItem {
    std::string path;  // display path, or the package id of package-provided rows
    std::string name;
    std::string detail;
    std::int64_t bytes = 0;  // 0 when the size is not known
    bool size_known = true;  // false: measuring did not finish, so bytes says nothing
    time_t modified = 0;
    bool selected = false;
    std::size_t category_index = 0;
    std::string revision;  // old snap revisions: the revision to remove
};

struct CleanGroup {
    CategoryDef def;
    std::vector<CleanItem> items;  // largest first
    std::int64_t total_bytes = 0;
    bool scanned = false;
};

namespace clean_model {

struct ScanOutcome {
    std::vector<CleanGroup> groups;
    bool leftovers_unreadable = false;
};

// The rows to scan: the catalog (or, in test builds, the rows a test set).
std::vector<CategoryDef> rows();
// The catalog's rows that could not be read here, with the reason (test builds:
// the ones a test set along with its rows). Called on the scan's thread.
std::vector<catalog::Skipped> skipped_rows();
// Lists and measures every row; items are measured on a few workers at once,
// each with its own deadline. `cancel` may be null; a cancelled scan returns
// what it has.
ScanOutcome scan(const std::vector<CategoryDef>& rows, const std::atomic<bool>* cancel);

// The size as the lists show it: "1.2 MB", or "unknown" when measuring did not finish.
std::string size_text(const CleanItem& item);
// What deleting the items frees, as far as it is known, for the job's figures.
std::map<std::string, std::int64_t> known_sizes(const std::vector<const CleanItem*>& items);

// The category may be changed by this program here.
bool changeable(const CategoryDef& def);
// Rows cleaned by their own command are not deleted by path.
bool cleaned_by_command(const CategoryDef& def);
// The item can be ticked: its category is changeable and its path is not protected.
bool item_sensitive(const CategoryDef& def, const CleanItem& item);
// Ticks exactly the changeable Safe items with unprotected paths.
void select_safe(std::vector<CleanGroup>& groups);

// The check box of a category row: all of its sensitive items ticked, some, or none.
enum class Tick { None, Partly, All };
Tick category_tick(const CleanGroup& group);

struct Plan {
    std::vector<std::string> commands;         // distinct, in order of first appearance
    std::vector<std::string> command_folders;  // per command: where it frees space, measured around it
    std::vector<std::string> system_paths;
    std::vector<std::string> user_paths;
};
Plan sort_chosen(const std::vector<CleanGroup>& groups, const std::vector<const CleanItem*>& chosen);
// Leaves out every protected path.
void drop_protected(Plan& plan);
// Single-quoted for the POSIX shell.
std::string posix_quote(const std::string& text);
// What to run in a terminal when this program has no administrator route, one
// command a line: the system paths (folders recursively, on their own file
// systems only), then every category command.
std::vector<std::string> terminal_commands(const Plan& plan);
std::vector<std::string> split_command(const std::string& command);

struct JobStep {
    double fraction = 0;
    std::string label;
    std::int64_t freed = 0;
};
struct JobFailure {
    std::string path;  // or the command that failed
    std::string reason;
};
struct JobOutcome {
    std::string message;  // first failure text (a translation key or a tool's text)
    std::vector<JobFailure> failures;
    bool root_failed = false;
    std::int64_t freed = 0;
};
// User paths one by one, all system paths in one privileged command, then the
// category commands. A user path without a size in `sizes` counts what its deletion
// removed. A large user item reports its entries and bytes as it goes.
// Ends early (without a final step) when `cancelled` is set before or within a
// user item; a user item stops between two of its entries.
JobOutcome run_job(const Plan& plan, const std::map<std::string, std::int64_t>& sizes,
                   const std::function<void(const JobStep&)>& report, const std::atomic<bool>& cancelled);

}  // namespace clean_model

#ifdef ORCHARD_TEST_HOOKS
namespace clean_model_testing {
// Scan these rows instead of the catalog (nullopt: the catalog again), and
// report these as skipped.
void set_rows(std::optional<std::vector<CategoryDef>> rows, std::vector<catalog::Skipped> skipped = {});
}  // namespace clean_model_testing
#endif
