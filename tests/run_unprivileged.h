// Runs the current test once more as the unprivileged user "nobody" through
// setpriv, for cases where permissions must bite (they do not for root).
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "test_support.h"

namespace testing_support {

// Empty when the run passed; otherwise "SKIP: why" or the failure text.
inline std::string rerun_as_nobody() {
    if (!have_program("setpriv")) return "SKIP: setpriv is not installed";
    struct passwd* pw = getpwnam("nobody");
    if (!pw) return "SKIP: there is no user nobody";
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "SKIP: cannot find the test program";
    exe[n] = 0;
    if (access(exe, X_OK) != 0) return "SKIP: test program not executable";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    RunResult r =
        run({"setpriv", "--reuid=" + std::to_string(pw->pw_uid), "--regid=" + std::to_string(pw->pw_gid),
             "--clear-groups", "--", exe, filter, "--gtest_color=no"});
    if (r.out.find("[  SKIPPED ]") != std::string::npos) return "SKIP: " + r.out;
    if (r.exit_status == 0 && r.out.find("[  PASSED  ] 1 test") != std::string::npos) return "";
    if (r.out.find("[ RUN      ]") == std::string::npos)
        return "SKIP: cannot run the test program as nobody: " + r.err;
    return r.out + r.err;
}

}  // namespace testing_support

// As root: run this test as nobody and report its outcome here. Otherwise: go on.
#define RUN_AS_NOBODY_WHEN_ROOT()                                         \
    do {                                                                  \
        if (testing_support::is_root()) {                                 \
            std::string outcome = testing_support::rerun_as_nobody();     \
            if (outcome.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << outcome; \
            EXPECT_EQ(outcome, "") << "as nobody";                        \
            return;                                                       \
        }                                                                 \
    } while (0)
