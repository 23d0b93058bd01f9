// A folder's entries with their sizes: each figure against du's on generated trees,
// mounts inside named and never entered, unreadable entries and measurements that did
// not finish carried without a figure, and the folder itself missing or not a folder.
#include "core/disk_usage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "core/scanner.h"
#include "measure_support.h"
#include "run_unprivileged.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

using disk_usage::State;
using measure_support::blocks_of;
using measure_support::du_x;
using measure_support::Gate;
using testing_support::make_dirs;
using testing_support::TempDir;

constexpr double kPlenty = 60;

std::map<std::string, disk_usage::Child> by_name(const disk_usage::Listing& l) {
    std::map<std::string, disk_usage::Child> out;
    for (const auto& c : l.children) out.emplace(c.name, c);
    return out;
}

// A generated tree with links, hard links, sparse files and FIFOs, and beside it at the
// top a folder nobody but root may read, a name that is not UTF-8 and a FIFO.
struct Tree {
    TempDir dir;
    std::string top = dir / "top";
    std::string closed;  // the generated tree's folder only root may read, below `top`
    // The entry of `top` that holds it.
    std::string holder() const {
        return closed.substr(top.size() + 1, closed.find('/', top.size() + 1) - top.size() - 1);
    }
    explicit Tree(unsigned seed, bool hard_links = true) {
        make_dirs(dir / "outside/far");
        tree_gen::write_bytes(dir / "outside/far/big", 300000, 'o');
        make_dirs(top);
        tree_gen::Options o;
        o.seed = seed;
        o.folders = 60;
        o.files = 400;
        o.hard_links = hard_links;
        o.link_target = dir / "outside/far";
        closed = tree_gen::generate(top, o).folders.back();
        make_dirs(top + "/locked/inner");
        tree_gen::write_bytes(top + "/locked/inner/data", 70000, 'l');
        chmod((top + "/locked").c_str(), 0);
        tree_gen::write_bytes(top + "/caf\xE9", 20000, 'e');
        EXPECT_EQ(mkfifo((top + "/pipe").c_str(), 0644), 0);
    }
};

void expect_each_entry_equals_du() {
    const bool root = testing_support::is_root();
    for (unsigned seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE(seed);
        Tree t(seed);
        disk_usage::Listing l = disk_usage::list(t.top, kPlenty, nullptr);
        ASSERT_TRUE(l.ok) << l.error;
        EXPECT_EQ(l.path, t.top);
        EXPECT_EQ(l.own_bytes, blocks_of(t.top));
        EXPECT_FALSE(l.stopped);
        auto children = by_name(l);
        std::size_t entries = 0;
        for (auto& [name, c] : by_name(l)) {
            SCOPED_TRACE(name);
            ++entries;
            struct stat st {};
            ASSERT_EQ(lstat((t.top + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(c.is_folder, S_ISDIR(st.st_mode));
            if (name == "locked" && !root) {
                EXPECT_EQ(c.state, State::Unreadable);
                EXPECT_EQ(c.bytes, 0);
                continue;
            }
            // Deeper down, a folder that cannot be read leaves its entry's figure short, as du's.
            if (name == t.holder() && !root) {
                EXPECT_EQ(c.state, State::PartlyUnreadable);
                EXPECT_EQ(c.unreadable, std::vector<std::string>{t.closed.substr(t.top.size() + 1)});
            } else {
                EXPECT_EQ(c.state, State::Measured);
                EXPECT_TRUE(c.unreadable.empty());
            }
            EXPECT_EQ(c.bytes, S_ISLNK(st.st_mode) ? 0 : du_x(t.top + "/" + name));
        }
        EXPECT_EQ(l.complete(), root);
        for (const char* name : {"locked", "caf\xE9", "pipe", "d1"})
            EXPECT_TRUE(children.count(name)) << name;
        EXPECT_EQ(children["pipe"].bytes, 0);
        EXPECT_FALSE(children["pipe"].is_folder);
        EXPECT_GT(children["caf\xE9"].bytes, 0);

        std::int64_t sum = l.own_bytes;
        for (const auto& c : l.children) sum += c.bytes;
        EXPECT_EQ(l.total(), sum);
        // Biggest first, then what has no figure.
        for (std::size_t i = 1; i < l.children.size(); ++i) {
            const auto &a = l.children[i - 1], &b = l.children[i];
            if (a.has_figure() && b.has_figure()) {
                EXPECT_GE(a.bytes, b.bytes);
            }
            EXPECT_FALSE(!a.has_figure() && b.has_figure()) << a.name << " before " << b.name;
        }
        EXPECT_EQ(entries, l.children.size());
    }
    // Without hard links between the entries the total is du's figure for the whole folder.
    Tree t(7, false);
    disk_usage::Listing l = disk_usage::list(t.top, kPlenty, nullptr);
    EXPECT_EQ(l.total(), du_x(t.top) - (root ? 0 : blocks_of(t.top + "/locked")));
}

TEST(DiskUsage, EachEntryAndTheTotalEqualDu) {
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    expect_each_entry_equals_du();
}

// The unreadable folders keep their contents back only from a user other than root.
TEST(DiskUsage, EachEntryAndTheTotalEqualDuAsUnprivilegedUser) {
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    RUN_AS_NOBODY_WHEN_ROOT();
    expect_each_entry_equals_du();
}

// A tmpfs and a bind mount as entries, and a bind mount deeper down: the entries are
// named and left out, the deeper one is not entered, and the rest measure as before.
TEST(DiskUsage, MountsInsideAreNamedAndNeverEntered) {
    if (!testing_support::is_root()) GTEST_SKIP() << "mounting needs root";
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    Tree t(3);
    for (const char* d : {"bound", "scratch", "d1/deeper/bound"}) make_dirs(t.top + "/" + d);
    const int64_t d1_before = du_x(t.top + "/d1"), inner = blocks_of(t.top + "/d1/deeper/bound");
    // The listing measures on the pool, so it runs in the child only: a fork while a pool
    // thread is inside the allocator can leave the child waiting on its lock for ever.
    std::string msg = testing_support::in_private_mount_namespace([&]() -> std::string {
        std::map<std::string, int64_t> before;
        for (const auto& c : disk_usage::list(t.top, kPlenty, nullptr).children) before[c.name] = c.bytes;
        if (before["d1"] != d1_before) return "d1 before the mounts: " + std::to_string(before["d1"]);
        if (mount((t.dir / "outside").c_str(), (t.top + "/bound").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount((t.dir / "outside").c_str(), (t.top + "/d1/deeper/bound").c_str(), nullptr, MS_BIND,
                  nullptr) != 0)
            return "SKIP: cannot bind-mount";
        if (mount("tmpfs", (t.top + "/scratch").c_str(), "tmpfs", 0, "size=4m") != 0)
            return "SKIP: cannot mount a tmpfs";
        tree_gen::write_bytes(t.top + "/scratch/inside", 1 << 20, 't');
        disk_usage::Listing l = disk_usage::list(t.top, kPlenty, nullptr);
        std::string problems;
        for (const auto& c : l.children) {
            bool mount_point = c.name == "bound" || c.name == "scratch";
            if (mount_point != (c.state == State::OtherMount)) problems += c.name + ": wrong state\n";
            if (mount_point && (c.bytes != 0 || !c.is_folder)) problems += c.name + ": counted\n";
            int64_t want = c.name == "d1" ? d1_before - inner : before[c.name];
            if (!mount_point && c.bytes != want)
                problems += c.name + ": " + std::to_string(c.bytes) + " not " + std::to_string(want) + "\n";
        }
        if (l.children.size() != before.size()) problems += "entries differ\n";
        if (!l.complete()) problems += "not complete\n";
        if (l.children.size() < 2 || l.children.back().state != State::OtherMount ||
            l.children[l.children.size() - 2].state != State::OtherMount)
            problems += "mounts are not last\n";
        return problems;
    });
    if (msg.starts_with("SKIP:")) GTEST_SKIP() << msg;
    EXPECT_EQ(msg, "");
}

// Folders several levels down that cannot be read, one not at all and one listed but
// not entered: their entry has the figure of what could be read, as du's, says it is
// short and names them; an entry beside it is whole.
TEST(DiskUsage, FoldersUnreadableDeeperDownAreNamedAndLeaveTheirEntryShort) {
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    RUN_AS_NOBODY_WHEN_ROOT();
    TempDir dir;
    make_dirs(dir / "top/a/b/closed/inner");
    make_dirs(dir / "top/a/listed/inner");
    make_dirs(dir / "top/plain");
    tree_gen::write_bytes(dir / "top/a/b/closed/inner/data", 70000, 'c');
    tree_gen::write_bytes(dir / "top/a/b/seen", 20000, 's');
    tree_gen::write_bytes(dir / "top/a/listed/file", 30000, 'l');
    tree_gen::write_bytes(dir / "top/plain/file", 4000, 'p');
    chmod((dir / "top/a/b/closed").c_str(), 0);
    chmod((dir / "top/a/listed").c_str(), 0444);
    const int64_t du_a = du_x(dir / "top/a");
    disk_usage::Listing l = disk_usage::list(dir / "top", kPlenty, nullptr);
    chmod((dir / "top/a/b/closed").c_str(), 0755);
    chmod((dir / "top/a/listed").c_str(), 0755);
    ASSERT_TRUE(l.ok);
    auto children = by_name(l);
    EXPECT_EQ(children["a"].state, State::PartlyUnreadable);
    EXPECT_FALSE(children["a"].complete());
    EXPECT_EQ(children["a"].bytes, du_a);
    EXPECT_EQ(children["a"].unreadable, (std::vector<std::string>{"a/b/closed", "a/listed"}));
    EXPECT_EQ(children["plain"].state, State::Measured);
    EXPECT_EQ(children["plain"].bytes, du_x(dir / "top/plain"));
    EXPECT_FALSE(l.complete());
    EXPECT_FALSE(l.stopped);
    // A short figure is still a figure: biggest first among those with one.
    ASSERT_EQ(l.children.size(), 2u);
    EXPECT_EQ(l.children[0].name, "a");
    EXPECT_EQ(l.total(), l.own_bytes + du_a + children["plain"].bytes);
}

TEST(DiskUsage, TheFolderMissingOrNotAFolder) {
    TempDir dir;
    tree_gen::write_bytes(dir / "file", 100, 'f');
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "link").c_str()), 0);
    struct Case {
        std::string path;
        int error;
    } cases[] = {{dir / "missing", ENOENT}, {dir / "file", ENOTDIR}, {dir / "link/file", ENOTDIR}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        disk_usage::Listing l = disk_usage::list(c.path, kPlenty, nullptr);
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.error, c.error);
        EXPECT_TRUE(l.children.empty());
    }
    // A link given as the folder leads to it; links inside are never followed.
    disk_usage::Listing l = disk_usage::list(dir / "link", kPlenty, nullptr);
    ASSERT_TRUE(l.ok);
    auto children = by_name(l);
    EXPECT_EQ(children.size(), 2u);
    EXPECT_EQ(children["file"].bytes, blocks_of(dir / "file"));
    EXPECT_EQ(children["link"].bytes, 0);
    EXPECT_FALSE(children["link"].is_folder);
}

TEST(DiskUsage, AnUnreadableFolderIsAnError) {
    RUN_AS_NOBODY_WHEN_ROOT();
    TempDir dir;
    make_dirs(dir / "closed");
    chmod((dir / "closed").c_str(), 0);
    disk_usage::Listing l = disk_usage::list(dir / "closed", kPlenty, nullptr);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, EACCES);
}

TEST(DiskUsage, CancelledBeforeTheCallNothingHasAFigure) {
    Tree t(2);
    std::atomic<bool> cancel{true};
    disk_usage::Listing l = disk_usage::list(t.top, kPlenty, &cancel);
    ASSERT_TRUE(l.ok);
    EXPECT_TRUE(l.stopped);
    EXPECT_FALSE(l.complete());
    EXPECT_FALSE(l.children.empty());
    for (const auto& c : l.children) {
        EXPECT_EQ(c.state, State::Stopped) << c.name;
        EXPECT_EQ(c.bytes, 0) << c.name;
    }
    EXPECT_EQ(l.total(), l.own_bytes);
}

TEST(DiskUsage, AnEntryOutOfTimeHasNoFigure) {
    // Walks that missed their deadline may still read the folder after the test.
    static TempDir dir;
    make_dirs(dir / "top/slow/sub");
    tree_gen::write_bytes(dir / "top/slow/sub/data", 50000, 's');
    tree_gen::write_bytes(dir / "top/plain", 30000, 'p');
    Gate::close();
    disk_usage::Listing l = disk_usage::list(dir / "top", 0.2, nullptr);
    Gate::open();
    auto children = by_name(l);
    EXPECT_EQ(children["slow"].state, State::Unfinished);
    EXPECT_EQ(children["slow"].bytes, 0);
    EXPECT_EQ(children["plain"].state, State::Measured);  // a file needs no walk
    EXPECT_EQ(children["plain"].bytes, blocks_of(dir / "top/plain"));
    EXPECT_FALSE(l.complete());
    EXPECT_FALSE(l.stopped);
    ASSERT_EQ(l.children.size(), 2u);
    EXPECT_EQ(l.children[0].name, "plain");
}

}  // namespace
