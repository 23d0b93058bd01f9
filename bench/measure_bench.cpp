// The parallel measurement of one folder side by side with `du -s` and
// `gdu -n -s` on generated trees of 200,000 and 1,000,000 files (warm cache),
// on all cores and pinned to two: wall time as ratios, equal bytes, and the
// peak memory of each tool. Every tool, the measurement included, runs as a
// child process, so its time includes starting and its memory is its own.
//
//   measure_bench [--files=N[,N...]] [--runs=N] [google benchmark flags]
//
// Without --files both trees are made; `--files=200000` keeps to the smaller one.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "child_run.h"
#include "core/scanner.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

using namespace bench_child;
using bench_support::Tool;
using Clock = std::chrono::steady_clock;

std::string g_tree;  // the tree the in-process benchmark measures

struct Figures {
    double seconds = 0;
    long max_rss_kib = 0;
    int64_t bytes = -1;
    bool ok = true;
};

// The three tools in turn, `runs` times, so all see the same cache and load.
std::vector<Figures> compare(const std::vector<Tool>& tools, const std::vector<std::string>& pin,
                             const std::string& folder, int runs) {
    std::vector<std::vector<double>> times(tools.size());
    std::vector<Figures> figures(tools.size());
    for (int i = 0; i < runs; ++i) {
        for (std::size_t t = 0; t < tools.size(); ++t) {
            ChildRun r = bench_support::run_tool(tools[t], pin, folder);
            times[t].push_back(r.seconds);
            figures[t].max_rss_kib = std::max(figures[t].max_rss_kib, r.max_rss_kib);
            figures[t].bytes = first_number(r.out);
            figures[t].ok = figures[t].ok && r.ok;
        }
    }
    for (std::size_t t = 0; t < tools.size(); ++t) figures[t].seconds = median(times[t]);
    return figures;
}

void report(std::size_t files, const char* cores, const std::vector<Tool>& tools,
            const std::vector<Figures>& f, int runs) {
    std::printf("\n%zu files, %s (medians of %d runs):\n", files, cores, runs);
    for (std::size_t t = 0; t < tools.size(); ++t)
        std::printf("  %-8s %9.1f ms  peak %8.1f MiB  bytes %lld%s\n", tools[t].name, f[t].seconds * 1e3,
                    static_cast<double>(f[t].max_rss_kib) / 1024, static_cast<long long>(f[t].bytes),
                    f[t].ok ? "" : "  (FAILED)");
    const Figures& ours = f[0];
    for (std::size_t t = 1; t < tools.size(); ++t)
        std::printf("  measure / %-4s time %.3f  peak memory %.3f  bytes %s\n", tools[t].name,
                    ours.seconds / f[t].seconds,
                    static_cast<double>(ours.max_rss_kib) / static_cast<double>(f[t].max_rss_kib),
                    ours.bytes == f[t].bytes ? "equal" : "DIFFERENT");
}

void BM_MeasureInProcess(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(scanner::measure(g_tree, nullptr));
}
BENCHMARK(BM_MeasureInProcess)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MeasureOneThread(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(scanner_testing::measure_one_thread(g_tree, nullptr));
}
BENCHMARK(BM_MeasureOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Child mode: measure one folder and print its bytes.
    if (argc == 3 && std::strcmp(argv[1], "--measure-child") == 0) {
        scanner::Measure m = scanner::measure(argv[2], nullptr);
        std::printf("%lld\n", static_cast<long long>(m.bytes));
        return m.complete ? 0 : 1;
    }
    auto [sizes, runs, rest] = bench_support::parse_args(argc, argv, {200000, 1000000});
    // Nothing of the real home is read or written (gdu reads ~/.gdu.yaml).
    testing_support::TempDir home;
    setenv("HOME", home.path().c_str(), 1);

    bool have_taskset = testing_support::have_program("taskset");
    std::vector<Tool> tools = bench_support::with_du_and_gdu({"measure", {self_exe(), "--measure-child"}});
    std::printf("measurement pool: %u threads besides the caller's\n", scanner_testing::pool_threads());

    bool benchmarked = false;
    for (std::size_t files : sizes) {
        testing_support::TempDir dir;
        std::string tree = dir.path() + "/tree";
        auto t0 = Clock::now();
        tree_gen::Options o = bench_support::make_tree(tree, files, files > 500000 ? 2000 : 12000);
        std::printf("\ntree of %zu files (plus %zu hard links) in %d folders made in %.1f s\n", files,
                    files / 10 + 1, o.folders, std::chrono::duration<double>(Clock::now() - t0).count());
        bench_support::warm_cache(tools, tree);
        if (!benchmarked) {
            g_tree = tree;
            int bench_argc = static_cast<int>(rest.size());
            benchmark::Initialize(&bench_argc, rest.data());
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            benchmarked = true;
        }
        report(files, "all cores", tools, compare(tools, {}, tree, runs), runs);
        if (have_taskset)
            report(files, "two cores (taskset -c 0,1)", tools,
                   compare(tools, {"taskset", "-c", "0,1"}, tree, runs), runs);
        else
            std::printf("taskset is not installed: no run on two cores\n");
        std::fflush(stdout);
        testing_support::remove_tree(tree);
    }
    return 0;
}
