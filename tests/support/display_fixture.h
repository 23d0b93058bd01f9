// For in-process GUI tests: a private Xvfb display, a temporary home with its
// XDG folders and no session bus, set up once per test program before GTK starts.
//   static auto* const kDisplay = ::testing::AddGlobalTestEnvironment(new gui_testing::DisplayEnvironment);
// Tests call gui_testing::require_display() first; it skips when no display could be had.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "test_support.h"

namespace gui_testing {

inline bool& display_ready() {
    static bool ready = false;
    return ready;
}

class DisplayEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        char tmpl[] = "/tmp/orchard-gui-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        m_root = tmpl;
        setenv("HOME", (m_root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (m_root + "/home/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (m_root + "/home/.local/share").c_str(), 1);
        setenv("XDG_CACHE_HOME", (m_root + "/home/.cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (m_root + "/run").c_str(), 1);
        testing_support::make_dirs(m_root + "/home/.config");
        testing_support::make_dirs(m_root + "/home/.local/share");
        testing_support::make_dirs(m_root + "/run");
        chmod((m_root + "/run").c_str(), 0700);
        // No session bus and no accessibility bridge: nothing of the developer's session is reached.
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + m_root + "/no-bus").c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        setenv("GDK_BACKEND", "x11", 1);
        unsetenv("WAYLAND_DISPLAY");
        if (!testing_support::have_program("Xvfb")) return;
        if (!start_xvfb()) return;
        display_ready() = gtk_init_check(nullptr, nullptr);
    }

    void TearDown() override {
        if (m_xvfb > 0) {
            kill(m_xvfb, SIGTERM);
            int status = 0;
            waitpid(m_xvfb, &status, 0);
        }
        if (!m_root.empty()) testing_support::remove_tree(m_root);
    }

  private:
    bool start_xvfb() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        m_xvfb = fork();
        if (m_xvfb == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(fds[0]);
        if (number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    std::string m_root;
    pid_t m_xvfb = -1;
};

#define REQUIRE_DISPLAY() \
    if (!gui_testing::display_ready()) GTEST_SKIP() << "no X display (Xvfb) available"

// Runs the main loop until cond() holds or timeout_ms pass; returns cond().
inline bool pump_until(const std::function<bool()>& cond, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline void pump_for(int ms) {
    pump_until([] { return false; }, ms);
}

}  // namespace gui_testing
