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

#include "core/scanner.h"
#include "test_support.h"
#include "tree_gen.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string g_tree;  // the tree the in-process benchmark measures

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    long max_rss_kib = 0;
    std::string out;
};

// Runs the argument vector (no shell) through rusage_run, which reports the
// tool's own peak memory; standard output and error are read through pipes.
ChildRun run_child(const std::vector<std::string>& args) {
    ChildRun r;
    int out[2], err[2];
    if (pipe(out) != 0) return r;
    if (pipe(err) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv = {const_cast<char*>(ORCHARD_RUSAGE_RUN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    auto t0 = Clock::now();
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(out[0]);
        close(err[0]);
        return r;
    }
    std::string errors;
    struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* into[2] = {&r.out, &errors};
    for (int open_pipes = 2; open_pipes > 0;) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !fds[i].revents) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                into[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    constexpr const char* kMark = "rusage_run maxrss_kib=";
    auto at = errors.rfind(kMark);
    if (at != std::string::npos) r.max_rss_kib = std::atol(errors.c_str() + at + std::strlen(kMark));
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && at != std::string::npos;
    return r;
}

std::string self_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    buf[n] = 0;
    return buf;
}

struct Tool {
    const char* name;
    std::vector<std::string> argv;  // the folder is appended
};

int64_t first_number(const std::string& out) {
    try {
        return std::stoll(out);
    } catch (...) {
        return -1;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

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
