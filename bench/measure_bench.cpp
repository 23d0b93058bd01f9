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

#include "child_run.h"
#include "core/scanner.h"
#include "test_support.h"
#include "tree_gen.h"

namespace {

using namespace bench_child;
using Clock = std::chrono::steady_clock;

std::string g_tree;  // the tree the in-process benchmark measures

struct Tool {
    const char* name;
    std::vector<std::string> argv;  // the folder is appended
};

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
            std::vector<std::string> argv = pin;
            argv.insert(argv.end(), tools[t].argv.begin(), tools[t].argv.end());
            argv.push_back(folder);
            ChildRun r = run_child(argv);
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

std::vector<std::size_t> parse_sizes(const char* text) {
    std::vector<std::size_t> sizes;
    for (const char* p = text; *p;) {
        sizes.push_back(std::strtoull(p, nullptr, 10));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
    }
    return sizes;
}

}  // namespace

int main(int argc, char** argv) {
    // Child mode: measure one folder and print its bytes.
    if (argc == 3 && std::strcmp(argv[1], "--measure-child") == 0) {
        scanner::Measure m = scanner::measure(argv[2], nullptr);
        std::printf("%lld\n", static_cast<long long>(m.bytes));
        return m.complete ? 0 : 1;
    }
    std::vector<std::size_t> sizes = {200000, 1000000};
    int runs = 5;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--files=", 8) == 0)
            sizes = parse_sizes(argv[i] + 8);
        else if (std::strncmp(argv[i], "--runs=", 7) == 0)
            runs = std::max(1, std::atoi(argv[i] + 7));
        else
            rest.push_back(argv[i]);
    }
    // Nothing of the real home is read or written (gdu reads ~/.gdu.yaml).
    testing_support::TempDir home;
    setenv("HOME", home.path().c_str(), 1);

    bool have_gdu = testing_support::have_program("gdu");
    bool have_taskset = testing_support::have_program("taskset");
    if (!have_gdu) std::printf("gdu is not installed: compared with du only\n");
    std::vector<Tool> tools = {{"measure", {self_exe(), "--measure-child"}},
                               {"du", {"du", "-s", "-x", "-B1"}}};
    if (have_gdu) tools.push_back({"gdu", {"gdu", "-n", "-s", "-x", "-p", "--no-prefix"}});
    std::printf("measurement pool: %u threads besides the caller's\n", scanner_testing::pool_threads());

    bool benchmarked = false;
    for (std::size_t files : sizes) {
        testing_support::TempDir dir;
        std::string tree = dir.path() + "/tree";
        mkdir(tree.c_str(), 0755);
        tree_gen::Options o;
        o.seed = 7;
        o.files = static_cast<int>(files);
        o.folders = static_cast<int>(files / 10);
        o.max_file_bytes = files > 500000 ? 2000 : 12000;
        o.unreadable = false;  // du and gdu would complain; the walk's rules are tested elsewhere
        auto t0 = Clock::now();
        tree_gen::generate(tree, o);
        std::printf("\ntree of %zu files (plus %zu hard links) in %d folders made in %.1f s\n", files,
                    files / 10 + 1, o.folders, std::chrono::duration<double>(Clock::now() - t0).count());
        for (const auto& t : tools) {  // warm the cache
            std::vector<std::string> a = t.argv;
            a.push_back(tree);
            run_child(a);
        }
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
