/*
 * Builds the listing of one folder: its direct entries, each with a state and, where measuring
 * gave one, a size. list() opens the folder once, collects the names through that descriptor, then
 * puts each entry through a fixed chain of tests that settles its state. Folders go on to
 * walk_entry(), which runs a usage_tree walk and translates how it ended; other files go to
 * scanner::measure(). Entries without a figure keep 0 bytes, which total() and the final sort rely
 * on.
 */
#include "core/disk_usage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/mounts.h"
#include "core/paths.h"
#include "core/scanner.h"
#include "core/usage_tree.h"

namespace disk_usage {

namespace {

// A null pointer means the caller offers no way to cancel. Relaxed order is enough because only
// the flag itself is read.
bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

// Entries with a figure first, then those without one, then mounts.
int rank(State s) {
    switch (s) {
        case State::Measured:
        case State::PartlyUnreadable:
            return 0;
        case State::OtherMount:
            return 2;
        default:
            return 1;
    }
}

std::string child_path(const std::string& dir, const std::string& name) {
    // The test keeps the root from doubling its slash: "/" and "etc" give "/etc", not "//etc".
    return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// Whether the folder `name` below `dir_fd` can be opened for reading.
bool readable_folder(int dir_fd, const char* name) {
    int fd = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only a refusal of permission counts as unreadable. Other failures, such as an entry removed
    // meanwhile, return true so that the walk that follows decides the state.
    if (fd < 0) return errno != EACCES && errno != EPERM;
    close(fd);
    return true;
}

// The folders of a walked tree that could not be read, as paths below the tree's
// parent (so they begin with the entry's name), sorted. Only marked branches are gone into.
std::vector<std::string> unreadable_below(const usage_tree::Tree& tree, const std::string& entry) {
    std::vector<std::string> out;
    // An explicit stack instead of recursion, so a deep tree does not use up the call stack. With
    // a/b/c unreadable it goes from "a" to "a/b" to "a/b/c", which needs kIncomplete on both b and
    // c.
    std::vector<std::pair<usage_tree::NodeId, std::string>> todo = {{usage_tree::kRoot, entry}};
    while (!todo.empty()) {
        auto [id, path] = std::move(todo.back());
        todo.pop_back();
        if (tree.flags(id) & usage_tree::kUnreadable) out.push_back(path);
        for (usage_tree::NodeId c = tree.first_child(id); c != usage_tree::kNoNode; c = tree.next_sibling(c))
            if (tree.flags(c) & usage_tree::kIncomplete) todo.emplace_back(c, path + "/" + tree.name(c));
    }
    // The stack takes the last sibling first, so the order of finding is not the order of names.
    std::sort(out.begin(), out.end());
    return out;
}

// Walks one folder entry into its figure and state.
void walk_entry(Child& c, const std::string& path, double timeout_seconds, const std::atomic<bool>* cancel) {
    auto walk = usage_tree::run(path, timeout_seconds, cancel);
    const usage_tree::Tree& tree = walk->tree();
    // Only Done leaves the switch by break and can reach the line that stores the bytes; the other
    // outcomes return with the figure still 0.
    switch (walk->state()) {
        case usage_tree::State::Done:
            c.unreadable = unreadable_below(tree, c.name);
            if (!c.unreadable.empty())
                c.state = State::PartlyUnreadable;
            else if (tree.flags(usage_tree::kRoot) & usage_tree::kIncomplete)
                c.state = State::Unfinished;  // too deep
            break;
        case usage_tree::State::Failed:
            // Gone meanwhile: nothing left to count.
            if (walk->error() != ENOENT) c.state = State::Unreadable;
            // With ENOENT the entry keeps the Measured state it came with, at 0 bytes.
            return;
        case usage_tree::State::Cancelled:
            c.state = State::Stopped;
            return;
        case usage_tree::State::OutOfTime:
        case usage_tree::State::Running:
            // A cancel that arrives around the time limit is reported as Stopped, so that the
            // listing is marked as stopped too.
            c.state = cancelled(cancel) ? State::Stopped : State::Unfinished;
            return;
    }
    if (c.has_figure()) c.bytes = tree.bytes(usage_tree::kRoot);
}

}  // namespace

std::int64_t Listing::total() const {
    std::int64_t sum = own_bytes;
    // No test of the state is needed: an entry without a figure holds 0.
    for (const auto& c : children) sum += c.bytes;
    return sum;
}

bool Listing::complete() const {
    // An empty folder is complete. A PartlyUnreadable entry has a figure but still makes the
    // listing incomplete.
    return std::all_of(children.begin(), children.end(),
                       [](const Child& c) { return c.complete() || c.state == State::OtherMount; });
}

Listing list(const std::string& display_path, double timeout_seconds, const std::atomic<bool>* cancel) {
    Listing l;
    l.path = display_path;
    // A link given as the folder leads to it; nothing inside is followed.
    int fd = open(to_scan_path(display_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        l.error = errno;
        return l;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        l.error = errno;
        // fdopendir() takes over the descriptor only when it succeeds; after a failure it must be
        // closed here.
        close(fd);
        return l;
    }
    mounts::Entry top = mounts::entry_at(fd, "");
    // Blocks are counted in units of 512 bytes, so 8 blocks give 4096 bytes.
    l.own_bytes = top.blocks * 512;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names.emplace_back(e->d_name);
    }
    for (auto& name : names) {
        mounts::Entry st = mounts::entry_at(fd, name.c_str());
        if (!st.ok) continue;  // gone meanwhile
        // The name is moved into the child, so everything below must use c.name.
        Child c{std::move(name), 0, S_ISDIR(st.mode), State::Measured};
        // The mount test comes first, so a mount point is neither opened nor walked, and keeps its
        // state even after a cancel. After a cancel the loop still runs on, so the remaining
        // entries are named as Stopped.
        if (!mounts::same_mount(st, top)) {
            c.state = State::OtherMount;
        } else if (cancelled(cancel)) {
            c.state = State::Stopped;
        } else if (S_ISLNK(st.mode)) {
            // A link takes no space worth naming and is not followed.
        } else if (c.is_folder && !readable_folder(fd, c.name.c_str())) {
            c.state = State::Unreadable;
        } else if (c.is_folder) {
            walk_entry(c, child_path(display_path, c.name), timeout_seconds, cancel);
        } else {
            scanner::Measure m = scanner::measure(child_path(display_path, c.name), cancel);
            if (m.complete)
                c.bytes = m.bytes;
            else
                c.state = cancelled(cancel) ? State::Stopped : State::Unfinished;
        }
        l.stopped = l.stopped || c.state == State::Stopped;
        l.children.push_back(std::move(c));
    }
    // This also closes fd, which the loop above needs for entry_at() and readable_folder().
    closedir(dir);
    // Entries without a figure all hold 0 bytes, so within their rank the name decides.
    std::sort(l.children.begin(), l.children.end(), [](const Child& a, const Child& b) {
        if (rank(a.state) != rank(b.state)) return rank(a.state) < rank(b.state);
        if (a.bytes != b.bytes) return a.bytes > b.bytes;
        return a.name < b.name;
    });
    l.ok = true;
    return l;
}

}  // namespace disk_usage
