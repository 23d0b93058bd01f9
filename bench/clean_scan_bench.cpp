// The clean-up scan over a generated home of over 100,000 files, side by side
// with du over the same folders; the longest gap of a 10 ms heartbeat on the
// main loop while the scan runs on its worker; and the CPU use of the idle
// program window (the header's animation) over 10 seconds on a private Xvfb.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/catalog.h"
#include "core/clean_model.h"
#include "core/deletion_guard.h"
#include "core/environment.h"
#include "core/leftovers.h"
#include "core/paths.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string g_root;  // holds home/ and sysroot/
// The parents of all that fill() makes in build_home(), handed to du by run_du() so that it walks
// the whole generated tree.
std::vector<std::string> g_du_folders;
// Raised by write_small() for each file it could open. build_home() asks for 20,000 + 60,000 +
// 10,000 + 5,000 + 6,000 + 4,000 = 105,000.
std::size_t g_files = 0;

// Makes one file with a single write. `n` above 16,384 is cut to the block's size; fill() asks for
// 12,511 at the most. A file that can't be opened is skipped and not counted.
void write_small(const std::string& path, std::size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    static const std::string block(16384, 'o');
    if (write(fd, block.data(), std::min(n, block.size())) < 0) perror("write");
    close(fd);
    ++g_files;
}

// `count` files spread over `dirs` subfolders below `base`.
void fill(const std::string& base, int dirs, int count, unsigned seed) {
    // Each folder gets count / dirs files and a remainder is dropped, so `dirs` must not be 0 and
    // should divide `count`: 20,000 over 4 gives 5,000 each.
    for (int d = 0; d < dirs; ++d) {
        std::string dir = base + "/d" + std::to_string(d);
        testing_support::make_dirs(dir);
        // Sizes follow from seed, folder and file number alone, so each run builds the same tree.
        // With seed 1, the first file of d0 has 512 + 7919 = 8431 bytes.
        for (int f = 0; f < count / dirs; ++f)
            write_small(dir + "/f" + std::to_string(f), 512 + (seed * 7919u + f * 131u + d * 17u) % 12000);
    }
}

// Sets the times of `path` and everything below it to 400 days ago. Call it after the folder is
// filled: adding a file renews the folder's own time.
void age(const std::string& path) {
    // touch reads "@" as seconds since the epoch; 400 days are 34,560,000 seconds.
    std::string when = "@" + std::to_string(std::time(nullptr) - 400 * 86400);
    testing_support::run({"find", path, "-exec", "touch", "-h", "-d", when, "{}", "+"});
}

// Builds the tree and the package database first, then points the environment and the system root
// at them, and only then resets the caches, so that what is read afterwards comes from the
// generated folders.
void build_home() {
    // An array, not a literal: mkdtemp writes the final name into it.
    char tmpl[] = "/tmp/orchard-cleanbench-XXXXXX";
    g_root = mkdtemp(tmpl);
    std::string h = g_root + "/home";
    fill(h + "/.cache/thumbnails/normal", 4, 20000, 1);
    for (int a = 0; a < 30; ++a) fill(h + "/.cache/app" + std::to_string(a), 10, 2000, 2 + a);
    fill(h + "/.local/share/Trash/files", 20, 10000, 40);
    // These folders are named in no package entry below, and each is aged as soon as it is full.
    for (int c = 0; c < 10; ++c) {
        std::string dir = h + "/.config/oldtool" + std::to_string(c);
        fill(dir, 5, 500, 50 + c);
        age(dir);
    }
    for (int s = 0; s < 3; ++s) fill(h + "/snap/gonesnap" + std::to_string(s), 4, 2000, 60 + s);
    for (int s = 0; s < 2; ++s) fill(h + "/.var/app/org.gone.App" + std::to_string(s), 4, 2000, 70 + s);
    std::string status;
    // One short entry per package, such as "Package: bash" and a blank line, which ends an entry
    // in dpkg's status format.
    for (const char* p :
         {"coreutils", "bash",     "dash",        "grep",        "sed",       "gawk",      "tar",    "gzip",
          "findutils", "libc6",    "systemd",     "util-linux",  "procps",    "mount",     "passwd", "login",
          "perl-base", "hostname", "ncurses-bin", "debianutils", "diffutils", "e2fsprogs", "apt"})
        status += std::string("Package: ") + p + "\n\n";
    testing_support::write_file(g_root + "/sysroot/var/lib/dpkg/status", status);
    // Left empty, so the gonesnap folders in the home have no counterpart here.
    testing_support::make_dirs(g_root + "/sysroot/snap");
    g_du_folders = {h + "/.cache", h + "/.local/share/Trash", h + "/.config", h + "/snap", h + "/.var/app"};
    setenv("HOME", h.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
    paths_testing::set_system_root(g_root + "/sysroot");
    catalog::invalidate();
    leftovers_testing::reset_cache();
    deletion_guard_testing::reset_cache();
}

// The catalog's rows for the generated home (system rows would read this machine).
std::vector<CategoryDef> home_rows() {
    std::vector<CategoryDef> rows;
    for (const auto& d : catalog::all())
        if (d.scope == Scope::User) rows.push_back(d);
    return rows;
}

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Picking the rows is inside the timed span. The outcome is freed only after the time has been
// taken, so its release is not.
double run_scan() {
    auto t = Clock::now();
    clean_model::ScanOutcome out = clean_model::scan(home_rows(), nullptr);
    benchmark::DoNotOptimize(out);
    return seconds_since(t);
}

// The arguments are put together before the clock starts; starting the du process is part of the
// time, as it would be for a user.
double run_du() {
    std::vector<std::string> argv = {"du", "-s"};
    argv.insert(argv.end(), g_du_folders.begin(), g_du_folders.end());
    auto t = Clock::now();
    testing_support::run(argv);
    return seconds_since(t);
}

void BM_CleanScanGeneratedHome(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(run_scan());
    state.counters["files"] = static_cast<double>(g_files);
}
// Manual time makes the library report the seconds passed to SetIterationTime instead of its own
// clock.
BENCHMARK(BM_CleanScanGeneratedHome)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DuSameFolders(benchmark::State& state) {
    for (auto _ : state) state.SetIterationTime(run_du());
}
BENCHMARK(BM_DuSameFolders)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Sorts its own copy. `v` must not be empty; with 7 values the result is v[3], the fourth
// smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// du and the scan take turns, so a change in cache or machine load falls on both. A ratio below 1
// means the scan was faster.
void report_ratio() {
    std::vector<double> scans, dus;
    for (int i = 0; i < 7; ++i) {
        dus.push_back(run_du());
        scans.push_back(run_scan());
    }
    double s = median(scans), d = median(dus);
    std::printf(
        "clean-up scan vs du -s, %zu files, median of 7 alternating runs: scan %.1f ms, du %.1f ms, "
        "ratio scan/du %.2f\n",
        g_files, s * 1000, d * 1000, s / d);
}

// The scan's worker hands its groups back by an idle callback, as the window does.
void report_heartbeat() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Written by the timer on the main loop's thread and read once the loop has ended, so it needs
    // no lock.
    struct Beat {
        gint64 last = 0;
        gint64 longest = 0;
        int beats = 0;
    } beat;
    // Set before the timer exists; from 0, the first beat would count the whole monotonic clock as
    // a gap.
    beat.last = g_get_monotonic_time();
    guint timer = g_timeout_add(
        10,
        +[](gpointer p) -> gboolean {
            auto* b = static_cast<Beat*>(p);
            gint64 now = g_get_monotonic_time();
            // The gap includes the timer's own interval, so a loop that is never held up still
            // shows about 10 ms.
            b->longest = std::max(b->longest, now - b->last);
            b->last = now;
            ++b->beats;
            return G_SOURCE_CONTINUE;
        },
        &beat);
    // Carries the outcome from the worker to the main loop, where the idle callback takes
    // ownership and frees it.
    struct Hand {
        GMainLoop* loop;
        clean_model::ScanOutcome out;
    };
    // Stays false here: the scan gets a flag to look at but runs to its end.
    std::atomic<bool> cancel{false};
    std::thread worker([&] {
        auto* hand = new Hand{loop, clean_model::scan(home_rows(), &cancel)};
        // g_idle_add may be called from another thread; the callback runs where the main loop
        // runs. If the scan ends before g_main_loop_run is reached, the callback waits for it, so
        // the quit is not lost.
        g_idle_add(
            +[](gpointer p) -> gboolean {
                std::unique_ptr<Hand> h(static_cast<Hand*>(p));
                g_main_loop_quit(h->loop);
                return G_SOURCE_REMOVE;
            },
            hand);
    });
    auto t = Clock::now();
    g_main_loop_run(loop);
    // The worker uses `loop` and `cancel` from this stack frame, so it has to end before either
    // goes.
    worker.join();
    // The timer holds a pointer to `beat` and would go on firing in any later loop on this
    // context.
    g_source_remove(timer);
    g_main_loop_unref(loop);
    std::printf("heartbeat (10 ms) during a %.0f ms scan: %d beats, longest gap %.1f ms\n",
                seconds_since(t) * 1000, beat.beats, beat.longest / 1000.0);
}

// ----- CPU use of the idle window -----

// A program of the same build folder.
std::string sibling_program(const std::string& rel) {
    // Drops the last two parts of this program's own path: /b/bench/x with "tests/y" gives
    // /b/tests/y. On failure the result is empty, which the callers' access() check turns into a
    // skip.
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "";
    std::string path(exe, static_cast<std::size_t>(n));
    path = path.substr(0, path.rfind('/'));  // bench/
    path = path.substr(0, path.rfind('/'));  // the build folder
    return path + "/" + rel;
}

// The same heartbeat in the real window: the page's window test, run on this home.
void report_window_heartbeat() {
    std::string test = sibling_program("tests/clean_page_gui_test");
    if (access(test.c_str(), X_OK) != 0) {
        std::printf("window heartbeat: skipped (build the clean_page_gui_test target)\n");
        return;
    }
    // Tells the test which home and system root to use; both are unset after the run so that
    // programs started later don't inherit them.
    setenv("ORCHARD_BENCH_HOME", (g_root + "/home").c_str(), 1);
    setenv("ORCHARD_BENCH_SYSROOT", (g_root + "/sysroot").c_str(), 1);
    auto r = testing_support::run({test, "--gtest_filter=*HeartbeatWhileScanningTheBenchmarkHome"});
    unsetenv("ORCHARD_BENCH_HOME");
    unsetenv("ORCHARD_BENCH_SYSROOT");
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("window heartbeat", 0) == 0) std::printf("%s\n", line.c_str());
}

// User plus system time of a process in clock ticks, or -1 when its stat file can't be read.
long cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses and may itself hold spaces or
    // parentheses, so counting starts after the last one.
    auto close = all.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // The text now begins at field 3; utime is field 14 and stime field 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

void report_idle_cpu() {
    std::string program = sibling_program("orchardsweeper");
    if (access(program.c_str(), X_OK) != 0 || !testing_support::have_program("Xvfb")) {
        std::printf("idle window CPU: skipped (no program or no Xvfb)\n");
        return;
    }
    testing_support::VirtualDisplay xvfb(1280, 900);
    if (!xvfb.ok()) return;
    const std::string display = xvfb.display();
    std::string small = g_root + "/idle-home";
    // A fresh, nearly empty home, so the start-up scans are short and the large tree doesn't
    // disturb the idle figure.
    testing_support::make_dirs(small + "/.config");
    testing_support::make_dirs(g_root + "/idle-run");
    // The XDG runtime folder has to be accessible to its owner only.
    chmod((g_root + "/idle-run").c_str(), 0700);
    pid_t app = fork();
    if (app == 0) {
        // Kills the window if this benchmark dies before it reaches the kill below.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("HOME", small.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (small + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (small + "/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (small + "/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (g_root + "/idle-run").c_str(), 1);
        // Nothing here creates this socket, so the window can't reach the user's session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + g_root + "/no-bus").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GDK_BACKEND", "x11", 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; _exit leaves out the exit handlers and buffered output
        // copied from the parent.
        _exit(127);
    }
    // Let the start-up scans finish, then watch the idle window for 10 seconds.
    std::this_thread::sleep_for(std::chrono::seconds(8));
    long before = cpu_ticks(app);
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    long after = cpu_ticks(app);
    double wall = seconds_since(t);
    // Ticks to seconds, then to a share of the wall time: 25 ticks at 100 a second are 0.25 s,
    // over 10 s that is 2.5 %.
    double share = (after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)) / wall * 100.0;
    std::printf("idle window CPU over %.1f s: %.2f %% of one core\n", wall, share);
    kill(app, SIGTERM);
    // Waits for the window to go before its display is closed on return.
    waitpid(app, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    build_home();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    report_ratio();
    report_heartbeat();
    report_window_heartbeat();
    report_idle_cpu();
    benchmark::Shutdown();
    paths_testing::set_system_root("");
    // Comes last, since the benchmarks and all the reports read this tree.
    testing_support::remove_tree(g_root);
    return 0;
}
