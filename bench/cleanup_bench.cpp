// Measuring a large tree side by side with du, and building the leftovers index
// from this machine's package database, executables and desktop entries.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/leftovers.h"
#include "core/scanner.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

// Set in main() before the first benchmark runs; both sides measure this one tree.
std::string g_tree;

// With -B1 du prints bytes, then a tab and the path; stoll stops at the tab, so "4096\t/tmp/x"
// gives 4096. No output gives -1.
int64_t du_bytes(const std::string& path) {
    auto r = testing_support::run({"du", "-s", "-B1", path});
    return r.out.empty() ? -1 : std::stoll(r.out);
}

void BM_MeasureTree(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(scanner::measure(g_tree, nullptr));
}
BENCHMARK(BM_MeasureTree)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DuTree(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(du_bytes(g_tree));
}
// du works in a child process, whose CPU time is not counted for this one, so wall time has to be
// used.
BENCHMARK(BM_DuTree)->Unit(benchmark::kMillisecond)->UseRealTime();

// Needs a build with test hooks; otherwise only the first build is timed.
void BM_LeftoversIndex(benchmark::State& state) {
    for (auto _ : state) {
        // Drops the index before each pass, so the next line has to build it again instead of
        // finding it ready.
        leftovers_testing::reset_cache();
        benchmark::DoNotOptimize(leftovers::source_readable(LeftoverKind::ConfigDir));
    }
}
BENCHMARK(BM_LeftoversIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

template <class F>
double seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Alternating runs, so both see the same cache and machine load.
void report_ratio() {
    std::vector<double> ours, theirs;
    int64_t our_bytes = 0, du = 0;
    for (int i = 0; i < 7; ++i) {
        // The lambdas also keep the byte totals; those of the last pass are compared below.
        ours.push_back(seconds([&] { our_bytes = scanner::measure(g_tree, nullptr).bytes; }));
        theirs.push_back(seconds([&] { du = du_bytes(g_tree); }));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(theirs.begin(), theirs.end());
    // The middle of 7 sorted times is index 3. A ratio a / b below 1 means measure() was faster
    // than du.
    double a = ours[ours.size() / 2], b = theirs[theirs.size() / 2];
    std::printf("measure %.1f ms, du -s %.1f ms (medians of 7), ratio %.3f; bytes %lld vs %lld (%s)\n",
                a * 1e3, b * 1e3, a / b, static_cast<long long>(our_bytes), static_cast<long long>(du),
                our_bytes == du ? "equal" : "DIFFERENT");
}

}  // namespace

int main(int argc, char** argv) {
    // Nothing of the real home is read or written.
    testing_support::TempDir home;
    // Set before the first call into the leftovers code, which would otherwise look into the real
    // home.
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
    unsetenv("SNAP_REAL_HOME");

    // Must stay the first use of the index in this process: a later call could be answered from
    // the cache.
    double first_index = seconds([] { leftovers::source_readable(LeftoverKind::ConfigDir); });
    std::printf("leftovers index, first build: %.1f ms\n", first_index * 1e3);

    testing_support::TempDir dir;
    g_tree = dir.path() + "/tree";
    mkdir(g_tree.c_str(), 0755);
    tree_gen::Options o;
    o.seed = 7;
    o.folders = 20000;
    o.files = 200000;
    o.max_file_bytes = 12000;
    // Every folder can be read, so both tools can walk the whole tree and their byte totals can be
    // compared.
    o.unreadable = false;
    double made = seconds([&] { tree_gen::generate(g_tree, o); });
    std::printf("tree of %d files (plus %d hard links) in %d folders made in %.1f s\n", o.files,
                o.files / 10 + 1, o.folders, made);
    du_bytes(g_tree);  // warm the cache
    // Both walks run once untimed, so neither side's first timed run pays for reading the tree
    // from disk.
    scanner::measure(g_tree, nullptr);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report_ratio();
    return 0;
}
