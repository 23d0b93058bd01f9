/*
 * Starts a program with posix_spawnp and then serves its pipes from a single poll loop, so a tool
 * that fills one stream while waiting on another cannot block the caller. The loop ends on cancel,
 * on the deadline, or once the program has ended and its output is drained; only then is the
 * process reaped and its status turned into a Result. Until that point the exit is merely peeked
 * at, which keeps the pid valid for signalling the group.
 */
#include "core/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tool_run {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Upper bound for one poll, and so for how late a cancel or the program's exit is noticed.
constexpr milliseconds kPollStep{50};
constexpr milliseconds kTermGrace{400};
// Together with the grace above and one poll step this stays under the second that run() promises
// after a time-out or cancel.
constexpr milliseconds kKillWait{400};
// After the program ended, output still held open by something it left behind is waited
// for this long.
constexpr milliseconds kDrainAfterExit{500};

// Sole owner of a descriptor, -1 meaning none. Copying is disabled because two owners would close
// the same number twice; the destructor covers the early returns in run().
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

  private:
    int m_fd = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
    return true;
}

std::string base_name(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string name_of(const std::string& entry) {
    return entry.substr(0, entry.find('='));
}

std::vector<std::string> build_environment(const Options& options) {
    std::vector<std::string> env;
    // Names about to be set are dropped from the inherited entries too, so a replaced variable
    // does not appear twice with its old value first.
    auto dropped = [&](const std::string& name) {
        for (const auto& u : options.env_unset)
            if (u == name) return true;
        for (const auto& s : options.env_set)
            if (name_of(s) == name) return true;
        return false;
    };
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        if (!dropped(name_of(entry))) env.push_back(std::move(entry));
    }
    for (const auto& s : options.env_set) env.push_back(s);
    return env;
}

// Writes without a SIGPIPE ending the whole program when the tool closed its input.
ssize_t write_quietly(int fd, const char* data, size_t size) {
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
    ssize_t n = write(fd, data, size);
    int saved = errno;
    if (n < 0 && saved == EPIPE) {
        // The failed write left a SIGPIPE pending for this thread. It has to be consumed before
        // the old mask returns, or unblocking would deliver it.
        timespec zero{0, 0};
        sigtimedwait(&pipe_set, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The caller tells a full pipe from a closed one by errno, so the calls made since the write
    // must not disturb it.
    errno = saved;
    return n;
}

// True once the process ended; does not reap it, so its group id stays reserved.
bool has_ended(pid_t pid) {
    siginfo_t info{};
    // With WNOHANG, waitid also returns 0 when nothing has ended; the zeroed si_pid then tells the
    // two cases apart.
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

bool wait_ended(pid_t pid, milliseconds limit) {
    auto until = Clock::now() + limit;
    while (!has_ended(pid)) {
        if (Clock::now() >= until) return false;
        usleep(10000);
    }
    return true;
}

}  // namespace

milliseconds effective_timeout(milliseconds requested) {
#ifdef ORCHARD_TEST_HOOKS
    if (const char* scale = std::getenv("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE")) {
        char* end = nullptr;
        double f = std::strtod(scale, &end);
        // Factors outside 0 to 1 are ignored. 30000 ms at 0.01 becomes 300 ms, and a result that
        // rounds to 0 is raised to 1 ms.
        if (end != scale && f > 0 && f < 1) {
            auto ms = static_cast<long long>(std::llround(static_cast<double>(requested.count()) * f));
            return milliseconds(ms < 1 ? 1 : ms);
        }
    }
#endif
    return requested;
}

std::string seconds_text(milliseconds t) {
    char buf[48];
    // Whole seconds are printed as integers because %.3g would turn 1800 into "1.8e+03".
    if (t.count() % 1000 == 0)
        std::snprintf(buf, sizeof buf, "%lld s", static_cast<long long>(t.count() / 1000));
    else
        std::snprintf(buf, sizeof buf, "%.3g s", static_cast<double>(t.count()) / 1000.0);
    return buf;
}

Result run(const std::vector<std::string>& argv, const Options& options) {
    Result r;
    r.timeout = effective_timeout(options.timeout);
    if (argv.empty() || argv[0].empty()) {
        r.error = "no program given";
        return r;
    }
    r.tool = base_name(argv[0]);
    if (options.cancel && options.cancel->load()) {
        r.cancelled = true;
        r.error = r.tool + " was not started: cancelled";
        return r;
    }

    Fd out_r, out_w, err_r, err_w, in_r, in_w;
    if (!make_pipe(out_r, out_w) || !make_pipe(err_r, err_w) ||
        (options.stdin_data && !make_pipe(in_r, in_w))) {
        r.error = r.tool + " could not be started: " + std::strerror(errno);
        return r;
    }

    // The pointer arrays below point into env_s and argv_s, which must stay alive and unchanged
    // until the spawn call returns.
    std::vector<std::string> env_s = build_environment(options);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_s = argv;
    std::vector<char*> cargv;
    for (auto& a : argv_s) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.stdin_data)
        posix_spawn_file_actions_adddup2(&actions, in_r.get(), 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
    // Runs after the dup2 actions, when the pipe ends are already on 0 to 2, and keeps any other
    // descriptor of this program from leaking into the tool.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    // Blocked and ignored signals would be inherited across exec; a tool starting with SIGTERM
    // blocked would never react to the polite stop.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 makes the child leader of a new group whose id is its own pid, which is what
    // kill(-pid) relies on.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        r.error = r.tool + " could not be started: " + std::strerror(rc);
        return r;
    }
    r.started = true;
    // The parent's copies of the child's ends must go: while a write end is open here, reading
    // never reaches end of file.
    out_w.reset();
    err_w.reset();
    in_r.reset();
    // Input larger than the free pipe space then gives a short write instead of blocking the loop,
    // which also has to read output and watch the deadline.
    if (in_w.get() >= 0) fcntl(in_w.get(), F_SETFL, fcntl(in_w.get(), F_GETFL) | O_NONBLOCK);
    if (options.stdin_data && options.stdin_data->empty()) in_w.reset();

    const auto deadline = Clock::now() + r.timeout;
    std::optional<Clock::time_point> drain_until;
    size_t written = 0;
    char buf[65536];
    for (;;) {
        if (options.cancel && options.cancel->load()) {
            r.cancelled = true;
            break;
        }
        auto now = Clock::now();
        // Once the program has ended the deadline no longer counts; only the drain period limits
        // the loop.
        if (!drain_until && now >= deadline) {
            r.timed_out = true;
            break;
        }
        if (!drain_until && has_ended(pid)) drain_until = now + kDrainAfterExit;
        // Closed outputs alone do not end the loop, since a program may close them and keep
        // running.
        if (drain_until && ((out_r.get() < 0 && err_r.get() < 0) || now >= *drain_until)) break;

        pollfd fds[3];
        nfds_t n = 0;
        Fd* owners[3];
        // Closed ends are left out, so `owners` maps each packed slot back to its Fd. With none
        // left, poll simply sleeps for the step.
        for (Fd* fd : {&out_r, &err_r, &in_w}) {
            if (fd->get() < 0) continue;
            fds[n] = {fd->get(), static_cast<short>(fd == &in_w ? POLLOUT : POLLIN), 0};
            owners[n++] = fd;
        }
        auto step = kPollStep;
        auto left = std::chrono::duration_cast<milliseconds>((drain_until ? *drain_until : deadline) - now);
        // The cast cuts off fractions, so 7.6 ms left becomes 7; the extra millisecond avoids
        // waking just before the limit.
        if (left < step) step = left + milliseconds(1);
        int ready = poll(fds, n, static_cast<int>(step.count()));
        for (nfds_t i = 0; ready > 0 && i < n; ++i) {
            if (!fds[i].revents) continue;
            Fd* fd = owners[i];
            if (fd == &in_w) {
                const std::string& data = *options.stdin_data;
                ssize_t w = write_quietly(fd->get(), data.data() + written, data.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= data.size()) fd->reset();
                continue;
            }
            // One read per reported event, as these ends are blocking and a second read could
            // hang. A result of 0 means every writer has closed.
            ssize_t got = read(fd->get(), buf, sizeof buf);
            if (got > 0)
                (fd == &out_r ? r.out : r.err).append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                fd->reset();
        }
    }
    in_w.reset();
    out_r.reset();
    err_r.reset();

    // The group is signalled only here; after a normal exit, background processes the tool left
    // behind keep running.
    if (r.timed_out || r.cancelled) {
        kill(-pid, SIGTERM);
        wait_ended(pid, kTermGrace);
        // Whatever is left of the group, the program itself included, goes now.
        kill(-pid, SIGKILL);
        wait_ended(pid, kKillWait);
    }
    int status = 0;
    // After a kill the process may still not have ended, so the wait must not block; otherwise
    // has_ended() has already seen the exit.
    pid_t waited = waitpid(pid, &status, (r.timed_out || r.cancelled) ? WNOHANG : 0);
    if (waited == pid) {
        if (WIFEXITED(status)) {
            r.exit_code = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            r.signal = WTERMSIG(status);
        }
    } else if (r.timed_out || r.cancelled) {
        // Stuck in the kernel even after SIGKILL: reaped later rather than waited for here.
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    } else {
        r.error = r.tool + " could not be waited for: " + std::strerror(errno);
        return r;
    }

    // Time-out and cancel come first because the kill usually sets r.signal as well, and the
    // message should name the cause, not the SIGTERM or SIGKILL that followed.
    if (r.timed_out)
        r.error = r.tool + " did not answer within " + seconds_text(r.timeout);
    else if (r.cancelled)
        r.error = r.tool + " was stopped: cancelled";
    else if (r.signal)
        r.error = r.tool + " was ended by signal " + std::to_string(r.signal);
    else if (r.exit_code != 0)
        r.error = r.tool + " ended with exit code " + std::to_string(r.exit_code);
    return r;
}

}  // namespace tool_run
