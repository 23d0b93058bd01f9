// Builds the .deb from this build tree with CPack, checks its control fields and
// lintian's verdict, installs it with apt-get, starts the installed program on a
// virtual display and removes the package again, also when a check fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/build_info.h"
#include "system_bus.h"
#include "test_paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::FakeHome;
using testing_support::have_program;
using testing_support::run;
using testing_support::TempDir;
using testing_support::VirtualDisplay;

constexpr const char* kPackage = "orchardsweeper";
constexpr const char* kInstalledBinary = "/usr/bin/orchardsweeper";
// A PackageKit daemon left running by another test may hold dpkg's lock for a moment.
constexpr const char* kLockWait = "DPkg::Lock::Timeout=120";

// A zero exit alone is not enough: a package that was removed with its configuration files left
// behind is still known to dpkg-query, but with the status "deinstall ok config-files". An unknown
// package gives a non-zero exit.
bool package_installed() {
    auto r = run({"dpkg-query", "-W", "-f", "${Status}", kPackage});
    return r.exit_status == 0 && r.out == "install ok installed";
}

std::string control_field(const std::string& deb, const std::string& field) {
    auto r = run({"dpkg-deb", "-f", deb, field});
    // dpkg-deb ends the value with a newline, which has to go before callers compare the field
    // exactly.
    std::string v = r.out;
    while (!v.empty() && v.back() == '\n') v.pop_back();
    return v;
}

// Purges the package when the test leaves it installed, whatever went wrong before.
struct PackageRemoval {
    ~PackageRemoval() {
        if (package_installed()) run({"apt-get", "purge", "-y", "-q", "-o", kLockWait, kPackage});
    }
};

// The installed program in a session of its own with a private session bus; the whole
// process group is ended when this goes out of scope.
class RunningProgram {
  public:
    RunningProgram() {
        m_pid = fork();
        if (m_pid == 0) {
            // The new session makes the child leader of a process group whose id is its own pid,
            // so the destructor's kill(-m_pid) also reaches the program that dbus-run-session
            // starts.
            setsid();
            int devnull = ::open("/dev/null", O_RDWR);
            dup2(devnull, 0);
            dup2(devnull, 1);
            dup2(devnull, 2);
            execlp("dbus-run-session", "dbus-run-session", "--", kInstalledBinary,
                   static_cast<char*>(nullptr));
            // Reached when execlp fails. _exit leaves out the exit handlers and buffered output
            // that the child copied from the test process.
            _exit(127);
        }
    }
    ~RunningProgram() {
        // After a failed fork m_pid is -1, and kill(-m_pid) would then signal process 1.
        if (m_pid <= 0) return;
        kill(-m_pid, SIGTERM);
        // Waits up to 50 times 100 ms, about 5 seconds, for a normal end before SIGKILL. The wait
        // also collects the child, so no zombie stays behind.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) return;
            usleep(100 * 1000);
        }
        kill(-m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    // A copy would signal and wait for the same process a second time.
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;
    // waitpid gives 0 while the child still runs. For an ended child it gives the pid and collects
    // its status; a later call then gets -1, which also counts as not alive.
    bool alive() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

  private:
    pid_t m_pid = -1;
};

std::string build_deb(const TempDir& out) {
    std::string build = std::filesystem::path(test_paths::BINARY).parent_path().string();
    auto r = run({"cpack", "-G", "DEB", "--config", build + "/CPackConfig.cmake", "-B", out.path()});
    // A fatal ASSERT cannot be used in a function that returns a value, so the caller stops the
    // test when it gets an empty path.
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    // Looks at the top level of the output folder and does not descend into CPack's working
    // folders.
    for (const auto& e : std::filesystem::directory_iterator(out.path()))
        if (e.path().extension() == ".deb") return e.path().string();
    return "";
}

void check_control_fields(const std::string& deb) {
    EXPECT_EQ(control_field(deb, "Package"), kPackage);
    EXPECT_EQ(control_field(deb, "Version"), build_info::VERSION);
    std::string depends = control_field(deb, "Depends");
    // The space after each name makes the match end there: "libc6 (>= 2.34)" counts, "libc6-dev"
    // does not.
    for (const char* lib : {"libgtk-3-0 ", "libglib2.0-0 ", "libc6 "})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << " missing from: " << depends;
    EXPECT_EQ(control_field(deb, "Recommends"), "cron, pkexec, zenity, xdg-utils");
}

void check_lintian(const std::string& deb) {
    if (!have_program("lintian")) {
        // Unlike the tools the test itself looks for, a missing lintian is a failure and not a
        // skip; the installation is still tried afterwards.
        ADD_FAILURE() << "lintian is missing (scripts/debian-packages.txt lists it)";
        return;
    }
    auto r = run({"lintian", "--fail-on", "error,warning", deb});
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
}

// Starts the installed program and checks its main window: title and window class.
void check_program_window() {
    FakeHome home;
    VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "Xvfb did not start";
    EnvGuard lang("LC_ALL", "C.UTF-8"), language("LANGUAGE", std::nullopt);
    // xdotool and xprop see X11 windows only, so GTK must not pick a Wayland session of the
    // machine.
    EnvGuard wayland("WAYLAND_DISPLAY", std::nullopt), backend("GDK_BACKEND", "x11");
    // Declared last: the child inherits the environment set above, and it is ended before the
    // display and the home go away.
    RunningProgram program;
    auto found =
        run({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^OrchardSweeper"});
    ASSERT_EQ(found.exit_status, 0) << "no window appeared: " << found.err;
    // The search prints one window id per line; the first is used.
    std::string window = found.out.substr(0, found.out.find('\n'));
    auto name = run({"xdotool", "getwindowname", window});
    std::string expected = "OrchardSweeper";
    if (geteuid() == 0) expected += " (running as administrator)";
    EXPECT_EQ(name.out, expected + "\n");
    auto wm_class = run({"xprop", "-id", window, "WM_CLASS"});
    EXPECT_NE(wm_class.out.find("\"orchardsweeper\""), std::string::npos)
        << "the desktop entry's StartupWMClass does not match: " << wm_class.out;
    EXPECT_TRUE(program.alive()) << "the program ended after showing its window";
}

TEST(DebPackage, BuildsInstallsStartsAndRemovesAgain) {
    sysbus::hold_machine_lock();  // no fixtures of another run come or go meanwhile
    if (geteuid() != 0) GTEST_SKIP() << "installing a package needs root";
    for (const char* tool : {"cpack", "dpkg-deb", "dpkg-query", "apt-get", "Xvfb", "xdotool", "xprop",
                             "dbus-run-session", "timeout"})
        if (!have_program(tool)) GTEST_SKIP() << tool << " is missing";
    if (package_installed())
        GTEST_SKIP() << "orchardsweeper is installed on this machine already; the test would remove it";

    TempDir out;
    std::string deb = build_deb(out);
    ASSERT_FALSE(deb.empty()) << "cpack made no .deb";
    check_control_fields(deb);
    check_lintian(deb);

    // Stands after the check for an existing installation, which it would purge, and before the
    // install, so that a failed ASSERT from here on still cleans up.
    PackageRemoval removal;
    EnvGuard frontend("DEBIAN_FRONTEND", "noninteractive");
    auto install = run({"apt-get", "install", "-y", "-q", "-o", kLockWait, "--no-install-recommends", deb});
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    ASSERT_TRUE(package_installed());
    auto files = run({"dpkg", "-L", kPackage});
    // dpkg -L prints one path per line; the added newline keeps a longer path with the same
    // beginning from matching.
    for (const char* f : {kInstalledBinary, "/usr/share/applications/orchardsweeper.desktop",
                          "/usr/share/icons/hicolor/48x48/apps/orchardsweeper.png"})
        EXPECT_NE(files.out.find(std::string(f) + "\n"), std::string::npos) << f;
    EXPECT_EQ(access(kInstalledBinary, X_OK), 0);

    // A failed ASSERT in there leaves only that function, so the purge below is still checked.
    check_program_window();

    auto purge = run({"apt-get", "purge", "-y", "-q", "-o", kLockWait, kPackage});
    EXPECT_EQ(purge.exit_status, 0) << purge.out << purge.err;
    EXPECT_FALSE(package_installed());
    EXPECT_NE(access(kInstalledBinary, F_OK), 0) << "the program is still there after the removal";
}

}  // namespace
