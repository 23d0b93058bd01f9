/*
 * Checks the listing of a row's items and the measuring of folder trees, alone, on several
 * threads, under a cancel flag and under a deadline. Expected sizes come from the files' allocated
 * blocks, from du, or from the one-thread walk, which serves as the reference for the parallel
 * one. The depth limit, descriptor budget, entry hook and system root are settings shared by the
 * whole process, so a test that changes one puts it back. The hook runs on the walking threads,
 * which is why what it records is atomic or behind a mutex.
 */
#include "core/scanner.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "core/paths.h"
#include "core/shell_ops.h"
#include "measure_support.h"
#include "run_unprivileged.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

using measure_support::blocks_of;
using measure_support::Gate;
using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

// lutimes changes a link's own time, not that of its target. A failed ASSERT leaves only this
// helper; the calling test goes on.
void set_mtime(const std::string& path, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(lutimes(path.c_str(), tv), 0) << path;
}

// A set hides order and repeats, so tests that must notice an item listed twice count the items or
// use a multiset.
std::set<std::string> names_of(const std::vector<ScannedInfo>& items) {
    std::set<std::string> out;
    for (const auto& i : items) out.insert(i.name);
    return out;
}

CategoryDef row(const std::string& path, ListingKind kind) {
    CategoryDef d;
    d.path = path;
    d.listing = kind;
    return d;
}

TEST(ScannerMeasure, LinksAreNeitherFollowedNorCounted) {
    TempDir dir;
    make_dirs(dir / "outside");
    tree_gen::write_bytes(dir / "outside/big", 1 << 20, 'b');
    make_dirs(dir / "tree");
    tree_gen::write_bytes(dir / "tree/a", 5000, 'a');
    // Taken before the links exist, so that a difference from the second measurement can only come
    // from them.
    scanner::Measure before = scanner::measure(dir / "tree", nullptr);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/big").c_str(), (dir / "tree/filelink").c_str()), 0);
    // Adding an entry updates the folder's own time, so the times are set after the links are
    // made. With folder 1000, file 2000 and link 3000, the newest counted time is 2000.
    set_mtime(dir / "tree", 1000);  // the links do not raise the newest time either
    set_mtime(dir / "tree/a", 2000);
    set_mtime(dir / "tree/link", 3000);
    scanner::Measure after = scanner::measure(dir / "tree", nullptr);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.newest_mtime, 2000);

    // A link given as the starting point is not followed either: it measures as nothing, just like
    // a missing path.
    scanner::Measure link = scanner::measure(dir / "tree/link", nullptr);
    EXPECT_EQ(link.bytes, 0);
    EXPECT_EQ(link.newest_mtime, 0);
    EXPECT_EQ(scanner::measure(dir / "missing", nullptr).bytes, 0);
}

TEST(ScannerMeasure, HardLinksCountOncePerCall) {
    TempDir dir;
    make_dirs(dir / "tree/one");
    make_dirs(dir / "tree/two");
    tree_gen::write_bytes(dir / "tree/one/file", 1 << 20, 'x');
    ASSERT_EQ(link((dir / "tree/one/file").c_str(), (dir / "tree/two/file").c_str()), 0);
    ASSERT_EQ(link((dir / "tree/one/file").c_str(), (dir / "tree/one/again").c_str()), 0);
    int64_t file = blocks_of(dir / "tree/one/file");
    int64_t dirs = blocks_of(dir / "tree") + blocks_of(dir / "tree/one") + blocks_of(dir / "tree/two");
    // Three names share one inode, so the total is the blocks of three folders plus the file once,
    // not three times.
    EXPECT_EQ(scanner::measure(dir / "tree", nullptr).bytes, dirs + file);
    // Separate calls each count the file.
    EXPECT_EQ(scanner::measure(dir / "tree/one", nullptr).bytes, blocks_of(dir / "tree/one") + file);
    EXPECT_EQ(scanner::measure(dir / "tree/two", nullptr).bytes, blocks_of(dir / "tree/two") + file);
    // The starting point may also be a file instead of a folder.
    EXPECT_EQ(scanner::size(dir / "tree/one/file", nullptr).bytes, file);
}

TEST(ScannerMeasure, CountsAllocatedBlocksNotLength) {
    TempDir dir;
    tree_gen::make_sparse(dir / "sparse", 64 << 20, 1 << 20);
    tree_gen::write_bytes(dir / "tiny", 1, 't');
    EXPECT_EQ(scanner::measure(dir / "sparse", nullptr).bytes, blocks_of(dir / "sparse"));
    // The sparse file is 64 MiB long but must measure below 1 MiB. The one-byte file goes the
    // other way and counts at least 512 bytes, the unit of st_blocks.
    EXPECT_LT(scanner::measure(dir / "sparse", nullptr).bytes, 1 << 20);
    EXPECT_GE(scanner::measure(dir / "tiny", nullptr).bytes, 512);
}

// du's figure of a tree, minus the blocks of the symbolic links it holds (du
// counts a link's own blocks; the scanner does not count links at all).
int64_t du_minus_links(const std::string& root) {
    // -B1 makes du print allocated bytes instead of larger units, so no rounding gets into the
    // comparison.
    auto r = testing_support::run({"du", "-s", "-B1", root});
    EXPECT_FALSE(r.out.empty()) << r.err;
    // stoll stops at the first character after the number, so the path that du prints behind it
    // does no harm.
    return std::stoll(r.out) - measure_support::link_bytes(root);
}

// The large file lies outside the measured tree and is reachable only through generated links, so
// following one would add its 300000 bytes to the result. Fixed seeds make a failing tree
// reproducible.
void expect_measure_equals_du(bool with_links) {
    for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        TempDir dir;
        make_dirs(dir / "outside/far");
        tree_gen::write_bytes(dir / "outside/far/big", 300000, 'o');
        make_dirs(dir / "tree");
        tree_gen::Options o;
        o.seed = seed;
        o.link_target = with_links ? dir / "outside/far" : "";
        auto tree = tree_gen::generate(dir / "tree", o);
        // Guards the test itself: if the generator made no links when asked to, the comparison
        // would prove nothing about them.
        ASSERT_EQ(tree.links.empty(), !with_links);
        EXPECT_EQ(scanner::measure(dir / "tree", nullptr).bytes, du_minus_links(dir / "tree"));
    }
}

TEST(ScannerMeasure, EqualsDuOnGeneratedTrees) {
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    expect_measure_equals_du(false);
    expect_measure_equals_du(true);
}

// The unreadable folder only keeps its contents back from a user other than root.
TEST(ScannerMeasure, EqualsDuOnGeneratedTreesAsUnprivilegedUser) {
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    RUN_AS_NOBODY_WHEN_ROOT();
    expect_measure_equals_du(true);
}

TEST(ScannerList, ListingKinds) {
    TempDir dir;
    make_dirs(dir / "row/sub1");
    make_dirs(dir / "row/skipme");
    write_file(dir / "row/file.txt", "x");
    ASSERT_EQ(mkfifo((dir / "row/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir / "row/sub1").c_str(), (dir / "row/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "row").c_str(), (dir / "rowlink").c_str()), 0);
    set_mtime(dir / "row/sub1", 4242);

    CategoryDef d = row(dir / "row", ListingKind::ChildDirectories);
    d.exclude_names = {"skipme"};
    auto items = scanner::list(d, nullptr);
    // Of the five entries only sub1 is left: skipme is excluded, file.txt and the FIFO are not
    // folders, and dirlink is a link.
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, dir / "row/sub1");
    EXPECT_EQ(items[0].name, "sub1");
    EXPECT_EQ(items[0].detail, dir / "row/sub1");
    EXPECT_EQ(items[0].modified, 4242);

    // The exclusion stays in force, so skipme is missing here as well; links are left out, but a
    // FIFO counts as an item.
    d.listing = ListingKind::ChildItems;
    EXPECT_EQ(names_of(scanner::list(d, nullptr)), (std::set<std::string>{"sub1", "file.txt", "fifo"}));

    CategoryDef self = row(dir / "row", ListingKind::SelfFolder);
    items = scanner::list(self, nullptr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "row");
    EXPECT_EQ(items[0].detail, dir / "row");
    // The row's own path must be a real folder: a link to one gives no item, and neither does a
    // file.
    EXPECT_TRUE(scanner::list(row(dir / "rowlink", ListingKind::SelfFolder), nullptr).empty());
    EXPECT_TRUE(scanner::list(row(dir / "row/file.txt", ListingKind::SelfFolder), nullptr).empty());

    // The folder exists and has contents, yet a Provided row gets no items from this listing.
    EXPECT_TRUE(scanner::list(row(dir / "row", ListingKind::Provided), nullptr).empty());
    EXPECT_TRUE(scanner::list(row(dir / "missing", ListingKind::ChildItems), nullptr).empty());
}

TEST(ScannerList, MatchingFilesDepthPatternsAndExcludes) {
    TempDir dir;
    write_file(dir / "logs/top.gz", "x");
    write_file(dir / "logs/a/b/c/three.gz", "x");  // three levels below
    write_file(dir / "logs/a/b/c/d/four.gz", "x");
    write_file(dir / "logs/both.1.gz", "x");  // matches two patterns
    write_file(dir / "logs/plain.log", "x");
    write_file(dir / "logs/skip/inside.gz", "x");
    write_file(dir / "logs/skip.gz/in.gz", "x");  // a folder with an excluded name
    write_file(dir / "logs/other/skip.gz", "x");  // a file named like an excluded folder
    make_dirs(dir / "logs/dir.gz");               // folders are never items
    ASSERT_EQ(symlink((dir / "logs/top.gz").c_str(), (dir / "logs/link.gz").c_str()), 0);
    CategoryDef d = row(dir / "logs", ListingKind::MatchingFiles);
    // The name both.1.gz fits both patterns and must still be listed once.
    d.patterns = {"*.gz", "*.[0-9].gz"};
    // The row's folder is level 0, so a, b and c are levels 1 to 3. three.gz lies in c and is
    // found; four.gz lies in d, level 4, and is not.
    d.max_depth = 3;
    // Exclusions apply to folders on the way down: skip and skip.gz are not entered, while the
    // file other/skip.gz is still listed.
    d.exclude_names = {"skip", "skip.gz"};
    auto items = scanner::list(d, nullptr);
    // A multiset keeps repeats, so a file listed once per matching pattern would fail the
    // comparison.
    std::multiset<std::string> names;
    for (const auto& i : items) names.insert(i.name);
    EXPECT_EQ(names, (std::multiset<std::string>{"top.gz", "three.gz", "both.1.gz", "skip.gz"}));
    for (const auto& i : items) {
        if (i.name == "three.gz") {
            EXPECT_EQ(i.path, dir / "logs/a/b/c/three.gz");
            EXPECT_EQ(i.detail, dir / "logs/a/b/c");
        }
    }
}

TEST(ScannerList, RecursiveFindsNamedFolders) {
    TempDir dir;
    make_dirs(dir / "base/p/node_modules/node_modules");
    make_dirs(dir / "base/q/r/node_modules");
    make_dirs(dir / "base/excluded/node_modules");
    write_file(dir / "base/file/node_modules", "not a folder");
    CategoryDef d = row(dir / "base", ListingKind::Recursive);
    d.names = {"node_modules"};
    d.exclude_names = {"excluded"};
    // Here the level is that of the folder holding the match: base is 0, q is 1 and r is 2, so the
    // match inside r is still found.
    d.max_depth = 2;
    auto items = scanner::list(d, nullptr);
    std::set<std::string> paths;
    for (const auto& i : items) paths.insert(i.path);
    // A found folder is not entered; q/r/node_modules lies in a folder two levels down.
    EXPECT_EQ(paths, (std::set<std::string>{dir / "base/p/node_modules", dir / "base/q/r/node_modules"}));
    for (const auto& i : items) {
        if (i.path == dir / "base/p/node_modules") {
            EXPECT_EQ(i.detail, dir / "base/p");
        }
    }
    // Now r is out of reach and only p/node_modules is left.
    d.max_depth = 1;
    EXPECT_EQ(scanner::list(d, nullptr).size(), 1u);
}

// With a fixture system root, system rows are listed and measured below it and
// never in the machine's own /var.
TEST(ScannerList, SystemRowsUseTheFixtureRoot) {
    TempDir sys;
    write_file(sys / "var/log/old.1.gz", std::string(10000, 'x'));
    write_file(sys / "var/log/sub/older.2.gz", "x");
    write_file(sys / "var/cache/apt/archives/tool_1.0_amd64.deb", "x");
    paths_testing::set_system_root(sys.path());
    struct Case {
        const char* path;
        ListingKind kind;
        std::vector<std::string> patterns;
        std::set<std::string> expected;
    } cases[] = {
        {"/var/log", ListingKind::MatchingFiles, {"*.gz"}, {"old.1.gz", "older.2.gz"}},
        {"/var/cache/apt/archives", ListingKind::MatchingFiles, {"*.deb"}, {"tool_1.0_amd64.deb"}},
        {"/var/log", ListingKind::ChildDirectories, {}, {"sub"}},
        {"/var/log", ListingKind::SelfFolder, {}, {"log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CategoryDef d = row(c.path, c.kind);
        // With the System scope the row's path is taken below the fixture root, so "/var/log" is
        // read from the temporary folder.
        d.scope = Scope::System;
        d.patterns = c.patterns;
        auto items = scanner::list(d, nullptr);
        EXPECT_EQ(names_of(items), c.expected);
        for (const auto& i : items) {
            // The shown detail is checked as well as the path, since either could leak the
            // machine's own /var.
            EXPECT_TRUE(i.path.starts_with(sys.path() + "/var/")) << i.path;
            EXPECT_TRUE(i.detail.starts_with(sys.path() + "/var/")) << i.detail;
        }
    }
    CategoryDef logs = row("/var/log", ListingKind::SelfFolder);
    logs.scope = Scope::System;
    EXPECT_EQ(scanner::source_path(logs), sys / "var/log");
    // The expected size is two folders and two files, counted in blocks and read through the same
    // mapped path.
    EXPECT_EQ(scanner::measure(scanner::source_path(logs), nullptr).bytes,
              blocks_of(sys / "var/log") + blocks_of(sys / "var/log/old.1.gz") +
                  blocks_of(sys / "var/log/sub") + blocks_of(sys / "var/log/sub/older.2.gz"));
    paths_testing::set_system_root("");
    EXPECT_EQ(scanner::source_path(logs), "/var/log");
}

// Measuring tens of thousands of levels keeps little per level (no read buffer
// per level, no descriptor per level, no recursion) and gives up past its limit
// with a result marked incomplete.
TEST(ScannerMeasure, DeepTreesWithinAndPastTheLimit) {
    TempDir dir;
    // The body reports problems through its return value, and an empty string means success.
    std::string msg = testing_support::on_scratch_tmpfs(dir.path(), [&]() -> std::string {
        constexpr std::size_t kLevels = 30000;
        if (!testing_support::make_deep_tree(dir / "deep", kLevels)) return "could not make the tree";
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        scanner::Measure m = scanner::measure(dir / "deep", nullptr);
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        std::string problems;
        if (!m.complete) problems += "not complete\n";
        // The levels are alike, so the total is the top folder's blocks times 30001: the top and
        // the 30000 levels below it.
        if (m.bytes != blocks_of(dir / "deep") * static_cast<int64_t>(kLevels + 1))
            problems += "measured " + std::to_string(m.bytes) + "\n";
        long grown_kib = after.ru_maxrss - before.ru_maxrss;
        // ru_maxrss is a peak in KiB that never falls, so the difference is what the walk added to
        // it. 64 MiB over 30000 levels leaves about 2 KiB a level, too little for a read buffer on
        // each.
        if (grown_kib > 64 * 1024) problems += "grew by " + std::to_string(grown_kib) + " KiB\n";
        scanner_testing::set_max_depth(1000);
        if (scanner::measure(dir / "deep", nullptr).complete) problems += "complete past the limit\n";
        // Zero brings back the usual limit.
        scanner_testing::set_max_depth(0);
        // At this depth a full path is far longer than PATH_MAX, so the bottom of the tree cannot
        // be removed by its full name.
        shell_ops::delete_permanently({dir / "deep"});
        return problems;
    });
    EXPECT_EQ(msg, "");
}

TEST(ScannerCancel, SetBeforeTheCall) {
    TempDir dir;
    write_file(dir / "row/sub/a.gz", std::string(10000, 'a'));
    // Set after the file is written, because creating sub changes the time of row.
    set_mtime(dir / "row", 777);
    std::atomic<bool> cancel{true};
    for (ListingKind k : {ListingKind::ChildDirectories, ListingKind::ChildItems, ListingKind::MatchingFiles,
                          ListingKind::Recursive}) {
        CategoryDef d = row(dir / "row", k);
        d.patterns = {"*.gz"};
        d.names = {"sub"};
        EXPECT_TRUE(scanner::list(d, &cancel).empty()) << static_cast<int>(k);
    }
    // A SelfFolder row needs no walk through its contents, so it gives its one item even when
    // already cancelled.
    EXPECT_EQ(scanner::list(row(dir / "row", ListingKind::SelfFolder), &cancel).size(), 1u);
    scanner::Measure m = scanner::measure(dir / "row", &cancel);
    // The starting folder itself is counted before the cancel takes effect: its own blocks and its
    // time, but nothing below it.
    EXPECT_EQ(m.bytes, blocks_of(dir / "row"));
    EXPECT_EQ(m.newest_mtime, 777);
}

// Every walk is held at its first entry until the test lets go.
class ScannerDeadline : public ::testing::Test {
  protected:
    // The gate must be closed before a walk starts, or the walk could finish before its deadline.
    void SetUp() override { Gate::close(); }
    // Runs after a failed test too; walks still held at the gate would otherwise never end.
    void TearDown() override { open_gate(); }
    void open_gate() { Gate::open(); }
    // The walks that missed their deadline may still read this folder after
    // the test, so it stays until the process ends.
    static std::string fixture() {
        static TempDir dir;
        // The comma expression writes the file as part of initialising a static, so this happens
        // once however many tests ask for the folder.
        static bool made = (write_file(dir / "row/sub/a.gz", std::string(10000, 'a')), true);
        (void)made;
        return dir / "row";
    }
};

TEST_F(ScannerDeadline, ReturnsTheFallbackAtTheDeadline) {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    scanner::Measure m = scanner::measure_guarded(fixture(), 0.15, nullptr);
    auto waited = clock::now() - t0;
    EXPECT_EQ(m.bytes, 0);
    EXPECT_EQ(m.newest_mtime, 0);
    // The lower bound shows that the call really waited for the held walk; the upper one is wide
    // so that a busy machine does not fail the test.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(5));

    CategoryDef d = row(fixture(), ListingKind::ChildItems);
    t0 = clock::now();
    EXPECT_TRUE(scanner::list_guarded(d, 0.05, nullptr).empty());
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(50));
    EXPECT_EQ(Gate::waiting(), 2);  // both walks are still held
    // Let them finish into the state nobody reads any more.
    open_gate();
}

TEST_F(ScannerDeadline, DeliversWhenTheWorkEndsInTime) {
    // With the gate open the walk takes moments, so the 30 seconds are only a ceiling and the real
    // result must arrive.
    open_gate();
    CategoryDef d = row(fixture(), ListingKind::ChildItems);
    EXPECT_EQ(scanner::list_guarded(d, 30, nullptr).size(), 1u);
    EXPECT_GT(scanner::measure_guarded(fixture(), 30, nullptr).bytes, 10000);
    EXPECT_GT(scanner::size_guarded(fixture(), 30, nullptr).bytes, 10000);
}

// Every thread that examined an entry of the last walk.
std::mutex g_threads_mutex;
// Threads of a parallel walk insert at the same time, hence the mutex. The tests clear and read
// the set without it, before the hook is installed and after it is removed.
std::set<std::thread::id> g_threads;

void note_thread() {
    std::lock_guard<std::mutex> lock(g_threads_mutex);
    g_threads.insert(std::this_thread::get_id());
}

void expect_same_as_one_thread(const std::string& tree) {
    scanner::Measure one = scanner_testing::measure_one_thread(tree, nullptr);
    scanner::Measure many = scanner::measure(tree, nullptr);
    EXPECT_EQ(many.bytes, one.bytes);
    EXPECT_EQ(many.newest_mtime, one.newest_mtime);
    EXPECT_EQ(many.complete, one.complete);
    // Two walks that both gave up would agree with each other, so completeness is also required
    // outright.
    EXPECT_TRUE(many.complete);
}

// Hard links across folders, links, FIFOs, sparse files and an unreadable folder
// (unreadable for a user other than root), with the usual descriptor budget and
// one so small that most subfolders are walked by the thread that found them.
void expect_parallel_equals_one_thread() {
    // A budget of 0 stands for the usual one.
    for (std::size_t budget : {std::size_t{0}, std::size_t{2}}) {
        scanner_testing::set_descriptor_budget(budget);
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE("budget " + std::to_string(budget) + ", seed " + std::to_string(seed));
            TempDir dir;
            make_dirs(dir / "outside");
            tree_gen::write_bytes(dir / "outside/big", 300000, 'o');
            make_dirs(dir / "tree");
            tree_gen::Options o;
            o.seed = seed;
            o.folders = 300;
            o.files = 3000;
            o.max_file_bytes = 9000;
            o.link_target = dir / "outside";
            tree_gen::generate(dir / "tree", o);
            expect_same_as_one_thread(dir / "tree");
            if (testing_support::have_program("du")) {
                // du is an independent witness: a mistake shared by both walks would pass the
                // comparison between them.
                EXPECT_EQ(scanner::measure(dir / "tree", nullptr).bytes, du_minus_links(dir / "tree"));
            }
        }
    }
    scanner_testing::set_descriptor_budget(0);
}

TEST(ScannerParallel, EqualsTheOneThreadWalkOnSeveralThreads) {
    expect_parallel_equals_one_thread();
    TempDir dir;
    make_dirs(dir / "tree");
    tree_gen::Options o;
    o.folders = 400;
    o.files = 4000;
    o.max_file_bytes = 100;
    tree_gen::generate(dir / "tree", o);
    g_threads.clear();
    // The hook is in place for this one walk only, so the set holds the threads of no other.
    scanner_testing::set_entry_hook(note_thread);
    scanner::measure(dir / "tree", nullptr);
    scanner_testing::set_entry_hook(nullptr);
    // Without pool threads the caller walks alone and there is no second thread to expect.
    if (scanner_testing::pool_threads() > 0) {
        EXPECT_GT(g_threads.size(), 1u);
    }
}

TEST(ScannerParallel, EqualsTheOneThreadWalkAsUnprivilegedUser) {
    RUN_AS_NOBODY_WHEN_ROOT();
    expect_parallel_equals_one_thread();
}

// A tmpfs and a bind mount of a folder of the same file system inside the tree:
// neither the mount points nor anything below them counts, on any thread.
TEST(ScannerParallel, NeverEntersAMountInside) {
    if (!testing_support::is_root()) GTEST_SKIP() << "mounting needs root";
    TempDir dir;
    make_dirs(dir / "outside");
    tree_gen::write_bytes(dir / "outside/big", 1 << 20, 'o');
    make_dirs(dir / "tree");
    tree_gen::Options o;
    o.folders = 200;
    o.files = 1000;
    o.link_target = dir / "outside";
    tree_gen::Tree t = tree_gen::generate(dir / "tree", o);
    const std::string tmpfs = t.folders[7] + "/tmpfs", bind = t.folders[150] + "/bind";
    make_dirs(tmpfs);
    make_dirs(bind);
    // Everything that starts the measuring pool runs in the child: a fork while a pool
    // thread is inside the allocator can leave the child waiting on its lock for ever.
    std::string msg = testing_support::in_private_mount_namespace([&]() -> std::string {
        scanner::Measure before = scanner::measure(dir / "tree", nullptr);
        // Once something is mounted on them, the two folders no longer count themselves, so their
        // own blocks, included in the first measurement, are taken off.
        int64_t expected = before.bytes - blocks_of(tmpfs) - blocks_of(bind);
        // A skip raised in the child would not reach the test, so the reason travels back as text
        // and its prefix is turned into a skip outside.
        if (mount("tmpfs", tmpfs.c_str(), "tmpfs", 0, "size=4m") != 0) return "SKIP: cannot mount a tmpfs";
        // The bind mount has the same device number as the tree around it, so comparing st_dev
        // alone would not reveal it.
        if (mount((dir / "outside").c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "SKIP: cannot bind-mount";
        // Written after mounting, so the file lies on the tmpfs; a walk that entered it would be 1
        // MiB too high.
        tree_gen::write_bytes(tmpfs + "/inside", 1 << 20, 't');
        make_dirs(tmpfs + "/sub");
        std::string problems;
        for (std::size_t budget : {std::size_t{0}, std::size_t{1}}) {
            scanner_testing::set_descriptor_budget(budget);
            scanner::Measure one = scanner_testing::measure_one_thread(dir / "tree", nullptr);
            scanner::Measure many = scanner::measure(dir / "tree", nullptr);
            std::string at = " (budget " + std::to_string(budget) + ")\n";
            if (one.bytes != expected) problems += "one thread: " + std::to_string(one.bytes) + at;
            if (many.bytes != expected) problems += "in parallel: " + std::to_string(many.bytes) + at;
            if (!many.complete) problems += "not complete" + at;
        }
        scanner_testing::set_descriptor_budget(0);
        return problems;
    });
    if (msg.starts_with("SKIP:")) GTEST_SKIP() << msg;
    EXPECT_EQ(msg, "");
}

// `levels` folders deep, each with a side folder holding a file, so that every
// level has a subfolder still queued while the walk goes deeper.
bool make_comb(const std::string& top, std::size_t levels) {
    // Each level gets a side folder "e" with a one-byte file and a folder "d" that leads on to the
    // next level. Work is done relative to the current folder's descriptor, which is closed once
    // the next one is open.
    make_dirs(top);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failed step leaves next at -1, which ends the loop after the level's descriptors are
    // closed; the check below then reports failure.
    for (std::size_t i = 0; fd >= 0 && i < levels; ++i) {
        bool ok = mkdirat(fd, "e", 0755) == 0 && mkdirat(fd, "d", 0755) == 0;
        int side = ok ? openat(fd, "e", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        int file = side >= 0 ? openat(side, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644) : -1;
        ok = file >= 0 && write(file, "x", 1) == 1;
        if (file >= 0) close(file);
        if (side >= 0) close(side);
        int next = ok ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::atomic<int> g_most_fds{0};

// The count includes ".", ".." and the descriptor of the listing itself. These extras are the same
// in each count, so they cancel out when two counts are compared.
int open_fds() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

void note_fds() {
    int n = open_fds();
    // A failed exchange reloads seen, so the loop ends when n is stored or when another thread has
    // stored a value at least as large.
    for (int seen = g_most_fds.load(); n > seen && !g_most_fds.compare_exchange_weak(seen, n);) {
    }
}

TEST(ScannerParallel, DeepNestingStaysWithinTheDescriptorBudget) {
    TempDir dir;
    // Far more levels than the 256 descriptors allowed below, so keeping one open per level would
    // break the bound.
    constexpr std::size_t kLevels = 1500;
    ASSERT_TRUE(make_comb(dir / "comb", kLevels));
    scanner::Measure one = scanner_testing::measure_one_thread(dir / "comb", nullptr);
    ASSERT_TRUE(one.complete);
    if (testing_support::have_program("du")) {
        EXPECT_EQ(one.bytes, du_minus_links(dir / "comb"));
    }
    // Each thread holds at most two folders of its own beside the budget.
    const int threads = static_cast<int>(scanner_testing::pool_threads()) + 1;
    for (std::size_t budget : {std::size_t{0}, std::size_t{3}}) {
        SCOPED_TRACE(budget);
        scanner_testing::set_descriptor_budget(budget);
        // Taken anew for each budget, as the baseline for both the peak and the final check for
        // leaks.
        int before = open_fds();
        g_most_fds = 0;
        scanner_testing::set_entry_hook(note_fds);
        scanner::Measure many = scanner::measure(dir / "comb", nullptr);
        scanner_testing::set_entry_hook(nullptr);
        EXPECT_EQ(many.bytes, one.bytes);
        EXPECT_TRUE(many.complete);
        int allowed = budget ? static_cast<int>(budget) : 256;
        // With a budget of 3, seven pool threads and the caller, at most 3 + 2 * 8 = 19
        // descriptors may be added to the baseline.
        EXPECT_LE(g_most_fds.load(), before + allowed + 2 * threads);
        if (budget) {
            EXPECT_LE(g_most_fds.load(), before + 3 + 2 * threads);
        }
        EXPECT_EQ(open_fds(), before);  // nothing left open
    }
    scanner_testing::set_descriptor_budget(0);
    // The comb is 1500 levels deep, so both walks must give up at 500.
    scanner_testing::set_max_depth(500);
    scanner::Measure limited = scanner::measure(dir / "comb", nullptr);
    EXPECT_FALSE(limited.complete);
    // Still under the lowered limit: even a walk cut short must stop at the same level as the
    // one-thread walk and count the same folders.
    EXPECT_EQ(limited.bytes, scanner_testing::measure_one_thread(dir / "comb", nullptr).bytes);
    scanner_testing::set_max_depth(0);
}

// A folder that may be listed but not entered, deep inside: nothing in it can be
// measured, and the walk of one folder at a time goes on past it instead of stopping
// there (it cannot come back up through its "..").
TEST(ScannerParallel, AFolderListedButNotEnteredDoesNotStopTheWalk) {
    if (!testing_support::have_program("du")) GTEST_SKIP() << "du is not installed";
    RUN_AS_NOBODY_WHEN_ROOT();
    TempDir dir;
    make_dirs(dir / "tree/a/listed/inner");
    make_dirs(dir / "tree/a/z/after");
    tree_gen::write_bytes(dir / "tree/a/listed/file", 30000, 'l');
    tree_gen::write_bytes(dir / "tree/a/z/after/data", 60000, 'z');
    tree_gen::write_bytes(dir / "tree/a/y", 20000, 'y');
    // With read but no search permission the names can be listed, but inner and file cannot be
    // examined. Root would not be held back by this, hence the change of user above.
    chmod((dir / "tree/a/listed").c_str(), 0444);
    // du runs while the permission is missing, so it meets the same obstacle as the scanner.
    const int64_t du = du_minus_links(dir / "tree");
    scanner::Measure one = scanner_testing::measure_one_thread(dir / "tree", nullptr);
    // The smallest budget pushes the parallel walk towards handling one folder at a time, where
    // climbing back out of a folder matters.
    scanner_testing::set_descriptor_budget(1);
    scanner::Measure few = scanner::measure(dir / "tree", nullptr);
    scanner_testing::set_descriptor_budget(0);
    scanner::Measure many = scanner::measure(dir / "tree", nullptr);
    // Given back before the checks, so that the temporary folder can be removed whatever they
    // find.
    chmod((dir / "tree/a/listed").c_str(), 0755);
    for (const auto* m : {&one, &few, &many}) {
        EXPECT_EQ(m->bytes, du);
        // Contents that may not be read do not make a result incomplete; that mark is for walks
        // that stopped early.
        EXPECT_TRUE(m->complete);
    }
}

// A slow walk that stops part way: by a cancel or at its deadline.
std::atomic<int> g_entries{0};
// The scanner watches this flag through the pointer it is given, while the hook sets it from a
// walking thread.
std::atomic<bool> g_stop{false};
constexpr int kCancelAt = 300;

void slow_entry() {
    // fetch_add returns the old count, so adding 1 gives this entry's own number. Just one thread
    // sees exactly 300, however many are counting.
    if (g_entries.fetch_add(1) + 1 == kCancelAt) g_stop = true;
    // At 300 microseconds an entry, one thread would need over 2 seconds for about 7500 folders
    // and files, so the walk is still under way when it is stopped.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
}

TEST(ScannerParallel, CancelAndDeadlineStopEveryThread) {
    TempDir dir;
    make_dirs(dir / "tree");
    tree_gen::Options o;
    o.folders = 1500;
    o.files = 6000;
    o.max_file_bytes = 100;
    tree_gen::generate(dir / "tree", o);
    using clock = std::chrono::steady_clock;
    for (bool deadline : {false, true}) {
        SCOPED_TRACE(deadline ? "deadline" : "cancel");
        g_entries = 0;
        g_stop = false;
        scanner_testing::set_entry_hook(slow_entry);
        auto t0 = clock::now();
        // Only one of the two means is active in each round: the deadline run gets no cancel flag,
        // and the cancelled run has no time limit.
        scanner::Measure m = deadline ? scanner::measure_guarded(dir / "tree", 0.2, nullptr)
                                      : scanner::measure(dir / "tree", &g_stop);
        auto took = clock::now() - t0;
        EXPECT_FALSE(m.complete);
        // A cancelled walk may return what it had counted so far, but a missed deadline gives the
        // fallback of 0.
        if (deadline) {
            EXPECT_EQ(m.bytes, 0);
        }  // never a part of the size
        EXPECT_LT(took, std::chrono::seconds(3));
        // Every thread lets go within moments: the count stands still.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int settled = g_entries.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // Two equal readings 300 ms apart show that no thread is still examining entries; one at
        // work would add to the count every fraction of a millisecond.
        EXPECT_EQ(g_entries.load(), settled);
        EXPECT_LT(settled, 8000);
        // Removed only now, because the walk behind a missed deadline can outlive the call and
        // must be counted until it stops.
        scanner_testing::set_entry_hook(nullptr);
    }
}

// The nice value of every thread that examined an entry.
std::mutex g_nice_mutex;
std::set<int> g_nice_seen;

void note_nice() {
    // On Linux the nice value belongs to the thread, and a thread id passed with PRIO_PROCESS
    // reads just that one. It is read before the lock is taken, so the mutex covers the insertion
    // alone.
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    std::lock_guard<std::mutex> lock(g_nice_mutex);
    g_nice_seen.insert(nice);
}

// A scan lowers its thread's priority below the window's; the pool's threads
// follow it for that scan's folders.
TEST(ScannerParallel, HelpersWorkAtTheCallersPriority) {
    TempDir dir;
    make_dirs(dir / "tree");
    tree_gen::Options o;
    o.folders = 400;
    o.files = 2000;
    o.max_file_bytes = 100;
    tree_gen::generate(dir / "tree", o);
    scanner::measure(dir / "tree", nullptr);  // the pool is there before the priority changes
    g_nice_seen.clear();
    g_threads.clear();
    // The plus sign turns the lambda, which captures nothing, into a plain function pointer.
    scanner_testing::set_entry_hook(+[] {
        note_nice();
        note_thread();
    });
    // A thread of its own takes the lower priority, since an ordinary user may not be allowed to
    // raise it again and the later tests share the main thread. It is joined before the results
    // are read.
    std::thread([&] {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        scanner::measure(dir / "tree", nullptr);
    }).join();
    scanner_testing::set_entry_hook(nullptr);
    // Exactly one value may appear: a helper that stayed at its own priority would add a second
    // one.
    EXPECT_EQ(g_nice_seen, std::set<int>{10});
    if (scanner_testing::pool_threads() > 0) {
        // Shows that helpers really took part; with the caller alone, the check above would say
        // nothing about them.
        EXPECT_GT(g_threads.size(), 1u);
    }
}

}  // namespace
