/*
 * Creates and undoes the surroundings a test needs: folders, environment variables, a system user,
 * an X server and mounts. The classes acquire in the constructor and give back in the destructor,
 * so scope decides how long a change lasts. Failures are reported in several ways: file helpers
 * may throw, ThrowawayUser and VirtualDisplay leave ok() false, and the namespace helpers return
 * text in which a "SKIP:" prefix means the machine cannot do it. Environment changes affect the
 * whole process, and programs started through run() inherit them.
 */
#include "test_support.h"

#include <fcntl.h>
#include <ftw.h>
#include <glib.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "core/gobj.h"
#include "test_paths.h"

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orchard-test-XXXXXX";
    // mkdtemp replaces the six X characters inside tmpl itself, so tmpl holds the real path only
    // after this call.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    remove_tree(m_path);
}

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
    // The old value is copied before the change, because setenv or unsetenv may invalidate the
    // pointer getenv returned. An unset variable leaves m_old empty, which the destructor tells
    // apart from one set to an empty string.
    if (const char* old = std::getenv(m_name.c_str())) m_old = old;
    if (value)
        setenv(m_name.c_str(), value->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

EnvGuard::~EnvGuard() {
    if (m_old)
        setenv(m_name.c_str(), m_old->c_str(), 1);
    else
        unsetenv(m_name.c_str());
}

// Members are built in declaration order: the folder, then the home path, then the guards that use
// both. Destruction runs backwards, so the variables are restored before the folder they point
// into is deleted.
FakeHome::FakeHome()
    : m_home(m_dir.path() + "/home"),
      m_home_env("HOME", m_home),
      m_config_env("XDG_CONFIG_HOME", m_home + "/.config"),
      m_data_env("XDG_DATA_HOME", m_home + "/.local/share"),
      m_cache_env("XDG_CACHE_HOME", m_home + "/.cache"),
      m_runtime_env("XDG_RUNTIME_DIR", m_dir.path() + "/runtime") {
    make_dirs(m_home + "/.config");
    make_dirs(m_dir.path() + "/runtime");
    // make_dirs asks for 0755, but a runtime directory must be accessible to its owner alone.
    chmod((m_dir.path() + "/runtime").c_str(), 0700);
}
ThrowawayUser::ThrowawayUser(std::string name, const std::string& home) : m_name(std::move(name)) {
    if (!is_root()) return;
    if (getpwnam(m_name.c_str()))
        run({"usermod", "--home", home, m_name});
    else
        run({"useradd", "--system", "--no-create-home", "--home-dir", home, "--shell", "/usr/sbin/nologin",
             m_name});
    // The password database decides success, not the exit status of the tools: the user must exist
    // and have exactly the requested home. Otherwise m_ok stays false and the destructor leaves
    // the account alone.
    struct passwd* pw = getpwnam(m_name.c_str());
    if (!pw || home != pw->pw_dir) return;
    m_uid = pw->pw_uid;
    m_gid = pw->pw_gid;
    m_ok = true;
}

ThrowawayUser::~ThrowawayUser() {
    if (!m_ok) return;
    // The crontab goes first, while the user name can still be resolved.
    run({"crontab", "-r", "-u", m_name});
    run({"userdel", m_name});
}

void make_dirs(const std::string& path) {
    g_mkdir_with_parents(path.c_str(), 0755);
}

void write_file(const std::string& path, const std::string& content) {
    std::string parent = path.substr(0, path.rfind('/'));
    if (!parent.empty()) make_dirs(parent);
    GErrorSlot error;
    if (!g_file_set_contents(path.c_str(), content.data(), static_cast<gssize>(content.size()), error.out()))
        throw std::runtime_error(std::string("write_file: ") + error.message());
}

std::optional<std::string> read_file(const std::string& path) {
    gchar* data = nullptr;
    gsize len = 0;
    if (!g_file_get_contents(path.c_str(), &data, &len, nullptr)) return std::nullopt;
    GChars owner(data);
    return std::string(data, len);
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

void remove_tree(const std::string& path) {
    // Make every folder writable and searchable first so nothing stays behind.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat* sb, int type, FTW*) {
            // Adds owner access and keeps the other bits: mode 0 becomes 0700, 0555 becomes 0755.
            if (type == FTW_D || type == FTW_DNR) chmod(p, (sb->st_mode & 07777) | 0700);
            return 0;
        },
        64, FTW_PHYS);
    // FTW_DEPTH visits the contents before their folder, since only an empty folder can be
    // removed. FTW_PHYS removes symbolic links themselves and never walks into their targets.
    nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, FTW*) {
            ::remove(p);
            return 0;
        },
        64, FTW_DEPTH | FTW_PHYS);
}

RunResult run(const std::vector<std::string>& argv, const std::string& stdin_text) {
    RunResult r;
    // g_spawn wants mutable strings. cargv points into this copy, so args must not change before
    // the spawn.
    std::vector<std::string> args = argv;
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    GErrorSlot error;
    GPid pid = 0;
    gint in_fd = -1, out_fd = -1, err_fd = -1;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib would reap the program itself and the waitpid below
    // could not get its status.
    if (!g_spawn_async_with_pipes(nullptr, cargv.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid, &in_fd, &out_fd, &err_fd, error.out())) {
        r.err = error.message();
        return r;
    }
    std::string feed = stdin_text;
    if (!feed.empty()) (void)!::write(in_fd, feed.data(), feed.size());
    ::close(in_fd);
    auto drain = [](int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    };
    // stderr is read after stdout; tools used in tests write little to it.
    drain(out_fd, r.out);
    drain(err_fd, r.err);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    g_spawn_close_pid(pid);
    // A program killed by SIGKILL gives signal 9 and leaves exit_status at -1.
    if (WIFEXITED(status)) r.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

VirtualDisplay::VirtualDisplay(int width, int height) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string fd = std::to_string(fds[1]);
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::close(fds[0]);
        int devnull = ::open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // -noreset: the server keeps its state when the last client goes, between tests.
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
               "-noreset", static_cast<char*>(nullptr));
        // Reached only when Xvfb could not be started. The exit closes the last write end of the
        // pipe, so the parent reads end of file, number stays empty and ok() is false.
        _exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return;
    }
    // Stored before the display number is known, so the destructor also reaps a child that failed
    // to start.
    m_pid = pid;
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    // The server writes its number and a newline: "99\n" becomes ":99".
    m_display = ":" + number;
    m_env.emplace("DISPLAY", m_display);
}

VirtualDisplay::~VirtualDisplay() {
    m_env.reset();
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }
}

std::string screenshot_path(const std::string& name) {
    const char* out = std::getenv("ORCHARD_TEST_OUTPUT");
    std::string dir = std::string(out && *out ? out : test_paths::OUTPUT_DIR) + "/screenshots";
    make_dirs(dir);
    return dir + "/" + name;
}

std::string in_private_mount_namespace(const std::function<std::string()>& body) {
    int pipe_fd[2];
    if (pipe(pipe_fd) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(pipe_fd[0]);
        std::string msg;
        // The new namespace starts with copies of the mounts that may still propagate; making them
        // private recursively keeps what body mounts out of the rest of the system.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            msg = "SKIP: no private mount namespace here";
        else
            msg = body();
        (void)!write(pipe_fd[1], msg.data(), msg.size());
        // _exit skips the exit handlers and stdio buffers inherited from the test program, which
        // belong to the parent.
        _exit(0);
    }
    close(pipe_fd[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(pipe_fd[0]);
    int status = 0;
    // Waiting comes after reading to end of file, so a message larger than the pipe buffer cannot
    // block the child forever.
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status)) return "child crashed";
    return out;
}

std::string on_scratch_tmpfs(const std::string& dir, const std::function<std::string()>& body) {
    std::string msg = in_private_mount_namespace([&]() -> std::string {
        if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=512m") != 0) return "SKIP: no tmpfs";
        return body();
    });
    // A "SKIP:" from body itself also leads here, so body must tolerate running a second time,
    // then in this process and on the plain folder.
    return msg.starts_with("SKIP:") ? body() : msg;
}

bool make_deep_tree(const std::string& top, std::size_t levels) {
    make_dirs(top);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; fd >= 0 && i < levels; ++i) {
        // Each step works relative to the open parent, so the path stays one letter long and at
        // most two descriptors are open. A failure, including an existing "d", gives -1 and ends
        // the loop. With levels 0 only top is made.
        int next = mkdirat(fd, "d", 0755) == 0 ? openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(fd);
        fd = next;
    }
    if (fd < 0) return false;
    close(fd);
    return true;
}

bool is_root() {
    return geteuid() == 0;
}

bool have_program(const std::string& name) {
    GChars found(g_find_program_in_path(name.c_str()));
    return found != nullptr;
}

}  // namespace testing_support
