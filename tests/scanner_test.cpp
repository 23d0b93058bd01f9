/*
 * Checks the scanner against trees built in temporary folders: what it lists for each kind of row,
 * how many bytes it measures, and how it behaves when cancelled or out of time. Expected sizes
 * come from lstat block counts or from du, so they follow the file system the tests run on instead
 * of fixed numbers. Most tests build a tree, call the scanner directly and compare. The deadline
 * tests instead hold the scanner's walks at a gate shared through globals, which has to be opened
 * again before a test ends. Settings that outlive a call, such as the system root, the depth limit
 * and the entry hook, are put back by the test that changed them.
 */
#include "scanner.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <ftw.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "paths.h"
#include "run_unprivileged.h"
#include "shell_ops.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

using testing_support::make_dirs;
using testing_support::TempDir;
using testing_support::write_file;

// Uses lstat, so a link yields its own blocks and not its target's. st_blocks counts units of 512
// bytes whatever the block size of the file system: 8 blocks are 4096 bytes.
int64_t blocks_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return static_cast<int64_t>(st.st_blocks) * 512;
}

// lutimes stamps a link itself instead of its target. The first entry of tv is the access time,
// the second the modification time. The assertion only leaves this helper when it fails; the
// calling test runs on.
void set_mtime(const std::string& path, time_t t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(lutimes(path.c_str(), tv), 0) << path;
}

// A set drops order and duplicates, so a test that must notice an item listed twice cannot use
// this.
std::set<std::string> names_of(const std::vector<ScannedInfo>& items) {
    std::set<std::string> out;
    for (const auto& i : items) out.insert(i.name);
    return out;
}

// Fields not set here keep the defaults of CategoryDef; tests add patterns, excludes or a scope
// afterwards.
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
    scanner::Measure before = scanner::measure(dir / "tree", nullptr);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "tree/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside/big").c_str(), (dir / "tree/filelink").c_str()), 0);
    // Times are set only after the links exist, because adding an entry to a folder renews its
    // modification time. Of 1000 for the folder, 2000 for the file and 3000 for the link, 2000
    // must win; filelink keeps its much later creation time and must not count either.
    set_mtime(dir / "tree", 1000);  // the links do not raise the newest time either
    set_mtime(dir / "tree/a", 2000);
    set_mtime(dir / "tree/link", 3000);
    scanner::Measure after = scanner::measure(dir / "tree", nullptr);
    EXPECT_EQ(after.bytes, before.bytes);
    EXPECT_EQ(after.newest_mtime, 2000);

    // A link handed in as the starting path counts as nothing too, just like a path that does not
    // exist.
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
    // The file ends up with three names for one inode: two in the folder one and one in the folder
    // two. This covers repeats within a folder and across folders.
    ASSERT_EQ(link((dir / "tree/one/file").c_str(), (dir / "tree/two/file").c_str()), 0);
    ASSERT_EQ(link((dir / "tree/one/file").c_str(), (dir / "tree/one/again").c_str()), 0);
    int64_t file = blocks_of(dir / "tree/one/file");
    // Folders take up blocks of their own, so the expected sum holds all three of them and the
    // file once.
    int64_t dirs = blocks_of(dir / "tree") + blocks_of(dir / "tree/one") + blocks_of(dir / "tree/two");
    EXPECT_EQ(scanner::measure(dir / "tree", nullptr).bytes, dirs + file);
    // Separate calls each count the file.
    EXPECT_EQ(scanner::measure(dir / "tree/one", nullptr).bytes, blocks_of(dir / "tree/one") + file);
    EXPECT_EQ(scanner::measure(dir / "tree/two", nullptr).bytes, blocks_of(dir / "tree/two") + file);
    EXPECT_EQ(scanner::size(dir / "tree/one/file", nullptr).bytes, file);
}

TEST(ScannerMeasure, CountsAllocatedBlocksNotLength) {
    TempDir dir;
    tree_gen::make_sparse(dir / "sparse", 64 << 20, 1 << 20);
    tree_gen::write_bytes(dir / "tiny", 1, 't');
    EXPECT_EQ(scanner::measure(dir / "sparse", nullptr).bytes, blocks_of(dir / "sparse"));
    EXPECT_LT(scanner::measure(dir / "sparse", nullptr).bytes, 1 << 20);
    // A single byte must count as at least one 512-byte unit; a scanner that added up lengths
    // would return 1 here.
    EXPECT_GE(scanner::measure(dir / "tiny", nullptr).bytes, 512);
}

// du's figure of a tree, minus the blocks of the symbolic links it holds (du
// counts a link's own blocks; the scanner does not count links at all).
int64_t du_minus_links(const std::string& root) {
    auto r = testing_support::run({"du", "-s", "-B1", root});
    EXPECT_FALSE(r.out.empty()) << r.err;
    // du prints the number, a tab and the path; stoll stops at the tab.
    int64_t du = std::stoll(r.out);
    // The nftw callback gets no user pointer, and a lambda without captures can reach only static
    // storage. The static initialiser runs once, so the separate assignment resets the sum for
    // each call.
    static int64_t link_bytes;
    link_bytes = 0;
    nftw(
        root.c_str(),
        [](const char*, const struct stat* sb, int type, FTW*) {
            // FTW_PHYS keeps nftw from following links, so they arrive here as FTW_SL with their
            // own stat data. Returning 0 carries the walk on.
            if (type == FTW_SL) link_bytes += static_cast<int64_t>(sb->st_blocks) * 512;
            return 0;
        },
        32, FTW_PHYS);
    return du - link_bytes;
}

// Repeats the comparison on six seeded trees. The links point outside the measured tree at a
// folder with a 300000-byte file, so following one would push the result well above du's figure.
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
        // Makes sure the generated tree really has links exactly when they were asked for;
        // otherwise the comparison could pass without testing them.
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
    // A fifo is neither a regular file nor a folder, yet ChildItems has to list it. The link to
    // sub1 must appear in neither listing, although its target is a folder.
    ASSERT_EQ(mkfifo((dir / "row/fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink((dir / "row/sub1").c_str(), (dir / "row/dirlink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "row").c_str(), (dir / "rowlink").c_str()), 0);
    set_mtime(dir / "row/sub1", 4242);

    CategoryDef d = row(dir / "row", ListingKind::ChildDirectories);
    d.exclude_names = {"skipme"};
    auto items = scanner::list(d, nullptr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].path, dir / "row/sub1");
    EXPECT_EQ(items[0].name, "sub1");
    EXPECT_EQ(items[0].detail, dir / "row/sub1");
    EXPECT_EQ(items[0].modified, 4242);

    // The exclude list set above still applies, which is why skipme is missing from the wider
    // listing as well.
    d.listing = ListingKind::ChildItems;
    EXPECT_EQ(names_of(scanner::list(d, nullptr)), (std::set<std::string>{"sub1", "file.txt", "fifo"}));

    CategoryDef self = row(dir / "row", ListingKind::SelfFolder);
    items = scanner::list(self, nullptr);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].name, "row");
    EXPECT_EQ(items[0].detail, dir / "row");
    // SelfFolder yields an item only for a real folder: a link to one and a plain file both give
    // an empty list.
    EXPECT_TRUE(scanner::list(row(dir / "rowlink", ListingKind::SelfFolder), nullptr).empty());
    EXPECT_TRUE(scanner::list(row(dir / "row/file.txt", ListingKind::SelfFolder), nullptr).empty());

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
    d.patterns = {"*.gz", "*.[0-9].gz"};
    // Depth counts the folders below the row: logs/a/b/c is level 3 and is still searched, while d
    // is level 4, so four.gz stays out.
    d.max_depth = 3;
    // Excluded names stop the walk from entering folders but do not hide files, so other/skip.gz
    // is expected while skip.gz/in.gz is not.
    d.exclude_names = {"skip", "skip.gz"};
    auto items = scanner::list(d, nullptr);
    // A multiset keeps duplicates, so both.1.gz would show up twice if each matching pattern added
    // an item.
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
    // With one level less, q/r is no longer searched and only the match in base/p remains.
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
    // The root is shared state, so it is cleared at the end of the test. The checks in between are
    // expectations, which do not leave the test early and skip that step.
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
        d.scope = Scope::System;
        d.patterns = c.patterns;
        auto items = scanner::list(d, nullptr);
        EXPECT_EQ(names_of(items), c.expected);
        for (const auto& i : items) {
            EXPECT_TRUE(i.path.starts_with(sys.path() + "/var/")) << i.path;
            EXPECT_TRUE(i.detail.starts_with(sys.path() + "/var/")) << i.detail;
        }
    }
    CategoryDef logs = row("/var/log", ListingKind::SelfFolder);
    logs.scope = Scope::System;
    EXPECT_EQ(scanner::source_path(logs), sys / "var/log");
    // measure takes a real path and knows nothing of rows, so the row is resolved by source_path
    // first. The sum is two folders and two files; the package under var/cache lies outside it.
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
    // The body reports problems as text, and an empty string means success.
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
        // The chain has the top folder and 30000 below it, so 30001 folders, each expected to take
        // as many blocks as the top one.
        if (m.bytes != blocks_of(dir / "deep") * static_cast<int64_t>(kLevels + 1))
            problems += "measured " + std::to_string(m.bytes) + "\n";
        // ru_maxrss is the peak in KiB on Linux, so the difference is how far this call raised it.
        // The 64 MiB allowed come to roughly 2.2 KiB for each of the 30001 folders.
        long grown_kib = after.ru_maxrss - before.ru_maxrss;
        if (grown_kib > 64 * 1024) problems += "grew by " + std::to_string(grown_kib) + " KiB\n";
        // The same tree is now 30 times deeper than the limit, so only the limit can turn the
        // result incomplete.
        scanner_testing::set_max_depth(1000);
        if (scanner::measure(dir / "deep", nullptr).complete) problems += "complete past the limit\n";
        scanner_testing::set_max_depth(0);
        shell_ops::delete_permanently({dir / "deep"});
        return problems;
    });
    EXPECT_EQ(msg, "");
}

TEST(ScannerCancel, SetBeforeTheCall) {
    TempDir dir;
    write_file(dir / "row/sub/a.gz", std::string(10000, 'a'));
    // Set after the file is written, since creating sub renews the time of row.
    set_mtime(dir / "row", 777);
    std::atomic<bool> cancel{true};
    for (ListingKind k : {ListingKind::ChildDirectories, ListingKind::ChildItems, ListingKind::MatchingFiles,
                          ListingKind::Recursive}) {
        CategoryDef d = row(dir / "row", k);
        // Patterns and names give the kinds that need them something to look for, so an empty list
        // is due to the flag and not to a row without criteria.
        d.patterns = {"*.gz"};
        d.names = {"sub"};
        EXPECT_TRUE(scanner::list(d, &cancel).empty()) << static_cast<int>(k);
    }
    // SelfFolder still returns its one item under a set flag, and measure still counts the
    // starting folder with its time, but nothing of the 10000-byte file below it.
    EXPECT_EQ(scanner::list(row(dir / "row", ListingKind::SelfFolder), &cancel).size(), 1u);
    scanner::Measure m = scanner::measure(dir / "row", &cancel);
    EXPECT_EQ(m.bytes, blocks_of(dir / "row"));
    EXPECT_EQ(m.newest_mtime, 777);
}

// Holds every walk at its first entry until the test lets go.
std::mutex g_gate_mutex;
std::condition_variable g_gate_cv;
bool g_gate_open = false;
// Counts arrivals at the gate since SetUp and is never lowered when a walk leaves.
int g_gate_waiting = 0;

// Runs inside the scanner's walk. Waiting releases the mutex, so a second walk can arrive and be
// counted while the first is held. Once the gate is open the condition already holds and a call
// passes straight through.
void gate_hook() {
    std::unique_lock<std::mutex> lock(g_gate_mutex);
    ++g_gate_waiting;
    g_gate_cv.notify_all();
    g_gate_cv.wait(lock, [] { return g_gate_open; });
}

class ScannerDeadline : public ::testing::Test {
  protected:
    void SetUp() override {
        g_gate_open = false;
        g_gate_waiting = 0;
        // Installed last, so that no walk can meet the gate in the state an earlier test left.
        scanner_testing::set_entry_hook(gate_hook);
    }
    // Also releases held walks when a test stops early. A test may have opened the gate already;
    // doing so again changes nothing.
    void TearDown() override { open_gate(); }
    void open_gate() {
        {
            // The flag changes under the mutex, so a walk cannot check it, find it closed and then
            // miss the wake-up before it sleeps.
            std::lock_guard<std::mutex> lock(g_gate_mutex);
            g_gate_open = true;
        }
        g_gate_cv.notify_all();
        scanner_testing::set_entry_hook(nullptr);
    }
    // The walks that missed their deadline may still read this folder after
    // the test, so it stays until the process ends.
    static std::string fixture() {
        static TempDir dir;
        // The comma expression runs write_file inside a static initialiser, so the file is written
        // on the first call only.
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
    // The lower bound shows that the call waited out its 0.15 seconds; the upper one is wide so
    // that a busy machine does not fail the test, yet still catches a call stuck behind the gate.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(5));

    CategoryDef d = row(fixture(), ListingKind::ChildItems);
    t0 = clock::now();
    EXPECT_TRUE(scanner::list_guarded(d, 0.05, nullptr).empty());
    EXPECT_GE(clock::now() - t0, std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> lock(g_gate_mutex);
        // One arrival from measure_guarded and one from list_guarded. A walk that got past its
        // first entry would have called the hook again and raised the count.
        EXPECT_EQ(g_gate_waiting, 2);  // both walks are still held
    }
    // Let them finish into the state nobody reads any more.
    open_gate();
}

TEST_F(ScannerDeadline, DeliversWhenTheWorkEndsInTime) {
    // Opening the gate first also removes the hook, so the walks run freely and the 30 seconds are
    // only an upper limit.
    open_gate();
    CategoryDef d = row(fixture(), ListingKind::ChildItems);
    EXPECT_EQ(scanner::list_guarded(d, 30, nullptr).size(), 1u);
    // The file alone needs 20 units of 512 bytes, 10240 in all, and the folders can only add to
    // that.
    EXPECT_GT(scanner::measure_guarded(fixture(), 30, nullptr).bytes, 10000);
    EXPECT_GT(scanner::size_guarded(fixture(), 30, nullptr).bytes, 10000);
}

}  // namespace
