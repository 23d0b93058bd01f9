// The folder tree of a walk: every folder's figure against du's on generated trees,
// mounts inside never entered, folders that could not be read marked up to the top,
// cancel and deadline, and snapshots taken while the walk is still adding.
#include "core/usage_tree.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "core/scanner.h"
#include "measure_support.h"
#include "run_unprivileged.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

using measure_support::blocks_of;
using measure_support::Gate;
using testing_support::make_dirs;
using testing_support::TempDir;
using usage_tree::kIncomplete;
using usage_tree::kNoNode;
using usage_tree::kRoot;
using usage_tree::kUnreadable;
using usage_tree::State;

// du -x -B1 of `path`: every folder's figure by its path relative to `path` ("" the top).
std::map<std::string, int64_t> du_folders(const std::string& path) {
    auto r = testing_support::run({"du", "-x", "-B1", path});
    std::map<std::string, int64_t> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        auto tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string p = line.substr(tab + 1);
        out[p == path ? "" : p.substr(path.size() + 1)] = std::stoll(line.substr(0, tab));
    }
    EXPECT_FALSE(out.empty()) << r.err;
    return out;
}

// Every item holds at least its own bytes and its children's, and the children of
// each item follow it biggest first.
std::string snapshot_problems(const usage_tree::Snapshot& s) {
    std::string problems;
    for (std::size_t i = 0; i < s.items.size(); ++i) {
        const auto& it = s.items[i];
        int64_t parts = it.own_bytes;
        for (std::uint32_t k = 0; k < it.count; ++k) {
            const auto& c = s.items[it.first + k];
            parts += c.bytes;
            if (c.parent != i) problems += c.name + ": wrong parent\n";
            if (c.level != it.level + 1) problems += c.name + ": wrong level\n";
            if (k > 0 && s.items[it.first + k - 1].bytes < c.bytes) problems += c.name + ": out of order\n";
        }
        if (parts > it.bytes) problems += it.name + ": parts exceed the whole\n";
    }
    return problems;
}

struct HookReset {
    ~HookReset() {
        scanner_testing::set_entry_hook(nullptr);
        scanner_testing::set_descriptor_budget(0);
        scanner_testing::set_max_depth(0);
    }
};

// The usual budget of held folders, and one so small that nearly every subfolder is
// walked where it is found, one open folder at a time.
constexpr std::size_t kBudgets[] = {0, 1};

TEST(UsageTree, EveryFolderEqualsDu) {
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        TempDir dir;
        make_dirs(dir / "outside");
        make_dirs(dir / "top");
        tree_gen::Options o;
        o.seed = seed;
        o.folders = 80;
        o.files = 500;
        o.unreadable = false;
        // Hard links and links make du's figures per folder depend on its order; the total does not.
        o.hard_links = false;
        tree_gen::generate(dir / "top", o);
        auto du = du_folders(dir / "top");
        HookReset reset;
        for (std::size_t budget : kBudgets) {
            SCOPED_TRACE(budget);
            scanner_testing::set_descriptor_budget(budget);
            auto walk = usage_tree::run(dir / "top", 0, nullptr);
            ASSERT_EQ(walk->state(), State::Done);
            const auto& tree = walk->tree();
            EXPECT_EQ(tree.size(), du.size());
            for (const auto& [rel, bytes] : du) {
                SCOPED_TRACE(rel);
                usage_tree::NodeId id = tree.find(rel);
                ASSERT_NE(id, kNoNode);
                EXPECT_EQ(tree.bytes(id), bytes);
                EXPECT_EQ(tree.flags(id), 0);
                EXPECT_EQ(tree.path(id), rel.empty() ? dir / "top" : dir / "top" + "/" + rel);
            }
            EXPECT_EQ(tree.name(kRoot), "");
            EXPECT_EQ(tree.parent(kRoot), kNoNode);
        }
    }
    // With hard links, links to a folder outside, sparse files and FIFOs: the total.
    for (unsigned seed = 5; seed <= 7; ++seed) {
        SCOPED_TRACE(seed);
        TempDir dir;
        make_dirs(dir / "outside/far");
        tree_gen::write_bytes(dir / "outside/far/big", 300000, 'o');
        make_dirs(dir / "top");
        tree_gen::Options o;
        o.seed = seed;
        o.folders = 60;
        o.files = 400;
        o.unreadable = false;
        o.link_target = dir / "outside/far";
        tree_gen::generate(dir / "top", o);
        auto walk = usage_tree::run(dir / "top", 0, nullptr);
        ASSERT_EQ(walk->state(), State::Done);
        EXPECT_EQ(walk->tree().bytes(kRoot), measure_support::du_x(dir / "top"));
        EXPECT_EQ(walk->tree().flags(kRoot), 0);
        // A folder's figure is its own and its files' and its subfolders'.
        const auto& tree = walk->tree();
        for (const std::string& f : {std::string(""), std::string("d1")}) {
            usage_tree::NodeId id = tree.find(f);
            ASSERT_NE(id, kNoNode);
            int64_t sum = tree.own_bytes(id);
            for (auto c : tree.children(id)) sum += tree.bytes(c);
            EXPECT_EQ(tree.bytes(id), sum) << f;
        }
    }
}

// A folder several levels down that nobody but root may read, and one that may be
// listed but not entered: each is marked, and so is every folder above it, up to the
// top; its siblings are not, and the rest is counted as du counts it.
TEST(UsageTree, FoldersThatCannotBeReadAreMarkedUpToTheTop) {
    RUN_AS_NOBODY_WHEN_ROOT();
    TempDir dir;
    make_dirs(dir / "top/a/b/closed/inner");
    make_dirs(dir / "top/a/b/listed/inner");
    make_dirs(dir / "top/a/sibling");
    make_dirs(dir / "top/other");
    tree_gen::write_bytes(dir / "top/a/b/closed/inner/data", 70000, 'c');
    tree_gen::write_bytes(dir / "top/a/b/listed/file", 30000, 'l');
    tree_gen::write_bytes(dir / "top/a/sibling/file", 30000, 's');
    tree_gen::write_bytes(dir / "top/other/file", 40000, 'o');
    chmod((dir / "top/a/b/closed").c_str(), 0);
    chmod((dir / "top/a/b/listed").c_str(), 0555 & ~0111);
    HookReset reset;
    for (std::size_t budget : kBudgets) {
        SCOPED_TRACE(budget);
        scanner_testing::set_descriptor_budget(budget);
        auto walk = usage_tree::run(dir / "top", 0, nullptr);
        ASSERT_EQ(walk->state(), State::Done);
        const auto& tree = walk->tree();
        struct Case {
            const char* path;
            std::uint8_t flags;
        } cases[] = {{"", kIncomplete},
                     {"a", kIncomplete},
                     {"a/b", kIncomplete},
                     {"a/b/closed", kUnreadable | kIncomplete},
                     {"a/b/listed", kUnreadable | kIncomplete},
                     {"a/sibling", 0},
                     {"other", 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            usage_tree::NodeId id = tree.find(c.path);
            ASSERT_NE(id, kNoNode);
            EXPECT_EQ(tree.flags(id), c.flags);
        }
        EXPECT_EQ(tree.find("a/b/closed/inner"), kNoNode);
        EXPECT_EQ(tree.bytes(tree.find("a/b/closed")), blocks_of(dir / "top/a/b/closed"));
        EXPECT_EQ(tree.bytes(tree.find("other")),
                  blocks_of(dir / "top/other") + blocks_of(dir / "top/other/file"));
    }
    chmod((dir / "top/a/b/closed").c_str(), 0755);
    chmod((dir / "top/a/b/listed").c_str(), 0755);
}

// Below the depth limit nothing is entered: the folder at the limit is marked, and
// so is every folder above it, while the walk itself is done.
TEST(UsageTree, AFolderTooDeepIsMarked) {
    TempDir dir;
    make_dirs(dir / "top/a/b/c/d");
    make_dirs(dir / "top/shallow");
    tree_gen::write_bytes(dir / "top/a/b/c/d/data", 50000, 'd');
    HookReset reset;
    for (std::size_t budget : kBudgets) {
        SCOPED_TRACE(budget);
        scanner_testing::set_descriptor_budget(budget);
        scanner_testing::set_max_depth(3);
        auto walk = usage_tree::run(dir / "top", 0, nullptr);
        const auto& tree = walk->tree();
        EXPECT_EQ(walk->state(), State::Done);
        ASSERT_NE(tree.find("a/b"), kNoNode);
        EXPECT_EQ(tree.find("a/b/c"), kNoNode);
        for (const char* p : {"", "a", "a/b"}) EXPECT_EQ(tree.flags(tree.find(p)), kIncomplete) << p;
        EXPECT_EQ(tree.flags(tree.find("shallow")), 0);
        // The folder at the limit is counted, not what it holds.
        EXPECT_EQ(tree.bytes(tree.find("a/b")), blocks_of(dir / "top/a/b") + blocks_of(dir / "top/a/b/c"));
    }
}

TEST(UsageTree, TheFolderMissingOrNotAFolder) {
    TempDir dir;
    tree_gen::write_bytes(dir / "file", 100, 'f');
    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto walk = usage_tree::run(c.path, 0, nullptr);
        EXPECT_EQ(walk->state(), State::Failed);
        EXPECT_EQ(walk->error(), c.error);
        EXPECT_EQ(walk->tree().first_child(kRoot), kNoNode);
    }
}

// A bind mount and a tmpfs deeper down, and a bind mount of a folder inside the tree
// itself: none is entered or counted, and the rest is what du counted before.
TEST(UsageTree, MountsInsideAreNotEntered) {
    if (!testing_support::is_root()) GTEST_SKIP() << "mounting needs root";
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    TempDir dir;
    make_dirs(dir / "outside");
    tree_gen::write_bytes(dir / "outside/big", 500000, 'o');
    const std::string top = dir / "top";
    make_dirs(top);
    tree_gen::Options o;
    o.seed = 3;
    o.folders = 40;
    o.files = 200;
    o.unreadable = false;
    tree_gen::generate(top, o);
    for (const char* d : {"d1/bound", "d2/scratch", "again"}) make_dirs(top + "/" + d);
    const int64_t before = measure_support::du_x(top);
    const int64_t hidden =
        blocks_of(top + "/d1/bound") + blocks_of(top + "/d2/scratch") + blocks_of(top + "/again");
    std::string msg = testing_support::in_private_mount_namespace([&]() -> std::string {
        if (mount((dir / "outside").c_str(), (top + "/d1/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount((top + "/d1").c_str(), (top + "/again").c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "SKIP: cannot bind-mount";
        if (mount("tmpfs", (top + "/d2/scratch").c_str(), "tmpfs", 0, "size=4m") != 0)
            return "SKIP: cannot mount a tmpfs";
        tree_gen::write_bytes(top + "/d2/scratch/inside", 1 << 20, 't');
        auto walk = usage_tree::run(top, 0, nullptr);
        const auto& tree = walk->tree();
        std::string problems;
        if (walk->state() != State::Done) problems += "not done\n";
        if (tree.flags(kRoot) != 0) problems += "marked\n";
        if (tree.bytes(kRoot) != before - hidden)
            problems += "total " + std::to_string(tree.bytes(kRoot)) + " not " +
                        std::to_string(before - hidden) + "\n";
        for (const char* p : {"d1/bound", "d2/scratch", "again"})
            if (tree.find(p) != kNoNode) problems += std::string(p) + " is a node\n";
        if (tree.find("d1") == kNoNode) problems += "d1 missing\n";
        return problems;
    });
    if (msg.starts_with("SKIP:")) GTEST_SKIP() << msg;
    EXPECT_EQ(msg, "");
}

// ---- Cancel, deadline and snapshots while walking ---------------------------------------

std::atomic<int> g_entries{0};
std::atomic<bool>* g_cancel_after = nullptr;
int g_cancel_at = 0;

void counting_hook() {
    if (++g_entries == g_cancel_at && g_cancel_after) g_cancel_after->store(true);
}

void slow_hook() {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
}

// Slow enough that the walk is still running when a test stops it after a while.
void slower_hook() {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

struct BigTree {
    TempDir dir;
    std::string top = dir / "top";
    BigTree() {
        make_dirs(top);
        tree_gen::Options o;
        o.seed = 11;
        o.folders = 300;
        o.files = 1500;
        o.max_file_bytes = 8000;
        o.unreadable = false;
        tree_gen::generate(top, o);
    }
};

TEST(UsageTree, CancelStopsTheWalkAndMarksWhatWasLeft) {
    BigTree t;
    auto full = usage_tree::run(t.top, 0, nullptr);
    ASSERT_EQ(full->state(), State::Done);
    HookReset reset;
    {
        SCOPED_TRACE("cancelled part way by the caller's flag");
        std::atomic<bool> cancel{false};
        g_entries = 0;
        g_cancel_after = &cancel;
        g_cancel_at = 200;
        scanner_testing::set_entry_hook(counting_hook);
        auto walk = usage_tree::run(t.top, 0, &cancel);
        scanner_testing::set_entry_hook(nullptr);
        EXPECT_EQ(walk->state(), State::Cancelled);
        EXPECT_TRUE(walk->tree().flags(kRoot) & kIncomplete);
        EXPECT_LT(walk->tree().bytes(kRoot), full->tree().bytes(kRoot));
        EXPECT_LT(walk->tree().size(), full->tree().size());
        EXPECT_EQ(snapshot_problems(usage_tree::snapshot(walk->tree(), kRoot, 3)), "");
    }
    {
        SCOPED_TRACE("cancelled through the walk");
        scanner_testing::set_entry_hook(slower_hook);
        auto walk = usage_tree::start(t.top, 0, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        auto t0 = std::chrono::steady_clock::now();
        walk->cancel();
        EXPECT_TRUE(walk->wait_for(5));
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
        scanner_testing::set_entry_hook(nullptr);
        EXPECT_EQ(walk->state(), State::Cancelled);
        EXPECT_TRUE(walk->tree().flags(kRoot) & kIncomplete);
    }
    {
        SCOPED_TRACE("cancelled before it began");
        std::atomic<bool> cancel{true};
        auto walk = usage_tree::run(t.top, 0, &cancel);
        EXPECT_EQ(walk->state(), State::Cancelled);
        EXPECT_EQ(walk->tree().bytes(kRoot), blocks_of(t.top));
        EXPECT_EQ(walk->tree().first_child(kRoot), kNoNode);
    }
}

TEST(UsageTree, ADeadlineStopsTheWalk) {
    BigTree t;
    HookReset reset;
    scanner_testing::set_entry_hook(slower_hook);
    auto t0 = std::chrono::steady_clock::now();
    auto walk = usage_tree::run(t.top, 0.1, nullptr);
    auto took = std::chrono::steady_clock::now() - t0;
    scanner_testing::set_entry_hook(nullptr);
    EXPECT_EQ(walk->state(), State::OutOfTime);
    EXPECT_TRUE(walk->tree().flags(kRoot) & kIncomplete);
    EXPECT_LT(took, std::chrono::milliseconds(900));
}

TEST(UsageTree, AWalkThatHangsIsGivenUpAfterItsDeadline) {
    static TempDir dir;  // the walk given up may still read it after the test
    make_dirs(dir / "top/sub");
    tree_gen::write_bytes(dir / "top/sub/data", 5000, 'h');
    HookReset reset;
    Gate::close();
    auto t0 = std::chrono::steady_clock::now();
    auto walk = usage_tree::run(dir / "top", 0.2, nullptr);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(walk->state(), State::OutOfTime);
    EXPECT_TRUE(walk->tree().flags(kRoot) & kIncomplete);
    EXPECT_LT(took, std::chrono::seconds(3));
    Gate::open();
    EXPECT_TRUE(walk->wait_for(10));
    EXPECT_EQ(walk->state(), State::OutOfTime);  // stays as reported
}

// Snapshots taken while the walk runs are whole (parts never exceed their folder),
// only grow, and the last one after the walk has the final figures.
TEST(UsageTree, SnapshotsWhileWalkingAreConsistentAndGrow) {
    BigTree t;
    HookReset reset;
    scanner_testing::set_entry_hook(slow_hook);
    auto walk = usage_tree::start(t.top, 0, nullptr);
    int64_t last = 0;
    std::uint64_t last_changes = 0;
    int taken = 0;
    while (!walk->finished()) {
        usage_tree::Snapshot s = usage_tree::snapshot(walk->tree(), kRoot, 2);
        ASSERT_FALSE(s.items.empty());
        EXPECT_EQ(snapshot_problems(s), "");
        EXPECT_GE(s.items[0].bytes, last);
        EXPECT_GE(s.changes, last_changes);
        last = s.items[0].bytes;
        last_changes = s.changes;
        ++taken;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    scanner_testing::set_entry_hook(nullptr);
    EXPECT_GT(taken, 3);
    ASSERT_EQ(walk->state(), State::Done);
    usage_tree::Snapshot s = usage_tree::snapshot(walk->tree(), kRoot, 2, true);
    EXPECT_EQ(snapshot_problems(s), "");
    EXPECT_EQ(s.items[0].bytes, walk->tree().bytes(kRoot));
    EXPECT_EQ(s.path, t.top);
    EXPECT_TRUE(s.finished);
    for (const auto& it : s.items) EXPECT_LE(it.level, 2);
    // A deeper folder shown: its own path, its subfolders only.
    usage_tree::NodeId d1 = walk->tree().find("d1");
    ASSERT_NE(d1, kNoNode);
    usage_tree::Snapshot inner = usage_tree::snapshot(walk->tree(), d1, 1, true);
    EXPECT_EQ(inner.path, t.top + "/d1");
    EXPECT_EQ(inner.items[0].count, walk->tree().children(d1).size());
    EXPECT_EQ(usage_tree::snapshot(walk->tree(), kNoNode, 2).items.size(), 0u);
}

}  // namespace
