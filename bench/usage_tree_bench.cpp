// The folder-tree walk the disk-use chart draws from, side by side with `du -s`
// and `gdu -n -s` on generated trees (warm cache): wall time, peak memory and
// bytes of each, and for the walk how soon a chart has its first picture (the
// walked folder's subfolders listed) and a picture with half and nine tenths of
// the final bytes, taking snapshots as a chart would while the walk runs. Every
// tool runs as a child process, so its time includes starting and its memory is
// its own. Then the same pinned to two cores (taskset -c 0,1 for all three).
//
//   usage_tree_bench [--files=N[,N...]] [--runs=N]
//
// Without --files trees of 100,000 and 200,000 files are made.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "child_run.h"
#include "core/usage_tree.h"
#include "test_support.h"

namespace {

using namespace bench_child;
using bench_support::Tool;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Child mode: walks the folder, snapshotting its top two levels every millisecond
// as a chart would, and prints the bytes, then the times (ms) of the first
// picture, of half and of nine tenths of the bytes, of the end, the longest
// snapshot and the number of folders.
int walk_child(const char* path) {
    struct Sample {
        double ms;
        std::int64_t bytes;
    };
    std::vector<Sample> samples;
    samples.reserve(100000);
    double first = -1, longest_snapshot = 0;
    auto t0 = Clock::now();
    auto walk = usage_tree::start(path, 0, nullptr);
    for (;;) {
        bool done = walk->finished();
        auto s0 = Clock::now();
        usage_tree::Snapshot s = usage_tree::snapshot(walk->tree(), usage_tree::kRoot, 2, done);
        longest_snapshot = std::max(longest_snapshot, ms_since(s0));
        double at = ms_since(t0);
        if (first < 0 && s.items.size() > 1) first = at;
        samples.push_back({at, s.items.empty() ? 0 : s.items[0].bytes});
        if (done) break;
        walk->wait_for(0.001);
    }
    const double end = samples.back().ms;
    const std::int64_t total = walk->tree().bytes(usage_tree::kRoot);
    auto when = [&](double share) {
        for (const auto& s : samples)
            if (static_cast<double>(s.bytes) >= share * static_cast<double>(total)) return s.ms;
        return end;
    };
    std::printf("%lld %.2f %.2f %.2f %.2f %.3f %zu\n", static_cast<long long>(total), first, when(0.5),
                when(0.9), end, longest_snapshot, walk->tree().size());
    return walk->state() == usage_tree::State::Done ? 0 : 1;
}

std::vector<double> numbers(const std::string& out) {
    std::vector<double> v;
    const char* p = out.c_str();
    char* end = nullptr;
    for (double d = std::strtod(p, &end); end != p; d = std::strtod(p, &end)) {
        v.push_back(d);
        p = end;
    }
    return v;
}

// Each tool in turn, `runs` times, so all see the same cache and load.
void compare(const std::vector<Tool>& tools, const std::vector<std::string>& pin, const char* cores,
             const std::string& tree, std::size_t files, int runs) {
    std::vector<std::vector<double>> times(tools.size()), firsts(4);
    std::vector<long> peak(tools.size(), 0);
    std::vector<long long> bytes(tools.size(), -1);
    bool ok = true;
    std::size_t folders = 0;
    for (int i = 0; i < runs; ++i) {
        for (std::size_t t = 0; t < tools.size(); ++t) {
            ChildRun r = bench_support::run_tool(tools[t], pin, tree);
            ok = ok && r.ok;
            times[t].push_back(r.seconds);
            peak[t] = std::max(peak[t], r.max_rss_kib);
            std::vector<double> v = numbers(r.out);
            if (!v.empty()) bytes[t] = static_cast<long long>(v[0]);
            if (t == 0 && v.size() >= 7) {
                for (std::size_t k = 0; k < 3; ++k) firsts[k].push_back(v[1 + k]);
                firsts[3].push_back(v[5]);
                folders = static_cast<std::size_t>(v[6]);
            }
        }
    }
    std::printf("\n%zu files (plus %zu hard links) in %zu folders, %s, medians of %d runs%s:\n", files,
                files / 10 + 1, folders, cores, runs, ok ? "" : " (A RUN FAILED)");
    for (std::size_t t = 0; t < tools.size(); ++t)
        std::printf("  %-5s %8.1f ms  peak %7.1f MiB  bytes %lld%s\n", tools[t].name, median(times[t]) * 1e3,
                    static_cast<double>(peak[t]) / 1024, bytes[t],
                    bytes[t] == bytes[0] ? "" : "  (DIFFERENT)");
    std::printf(
        "  walk: first picture %.1f ms, half the bytes %.1f ms, nine tenths %.1f ms; "
        "longest snapshot %.2f ms\n",
        median(firsts[0]), median(firsts[1]), median(firsts[2]), median(firsts[3]));
    for (std::size_t t = 1; t < tools.size(); ++t)
        std::printf("  walk / %-4s time %.3f  peak memory %.3f\n", tools[t].name,
                    median(times[0]) / median(times[t]), static_cast<double>(peak[0]) / peak[t]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--walk-child") == 0) return walk_child(argv[2]);
    const bench_support::Args args = bench_support::parse_args(argc, argv, {100000, 200000});
    // Nothing of the real home is read or written (gdu reads ~/.gdu.yaml).
    testing_support::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    std::vector<Tool> tools = bench_support::with_du_and_gdu({"walk", {self_exe(), "--walk-child"}});

    const int runs = args.runs;
    for (std::size_t files : args.sizes) {
        testing_support::TempDir dir;
        std::string tree = dir.path() + "/tree";
        bench_support::make_tree(tree, files, 12000);
        bench_support::warm_cache(tools, tree);
        compare(tools, {}, "all cores", tree, files, runs);
        if (testing_support::have_program("taskset"))
            compare(tools, {"taskset", "-c", "0,1"}, "two cores (taskset -c 0,1)", tree, files, runs);
        else
            std::printf("taskset is not installed: no run on two cores\n");
        testing_support::remove_tree(tree);
    }
    return 0;
}
