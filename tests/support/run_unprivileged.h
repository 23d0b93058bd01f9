// Runs the current test once more as an unprivileged user through setpriv, for
// cases where permissions must bite (they do not for root).
#pragma once

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "test_support.h"

namespace testing_support {

inline std::string find_setpriv() {
    if (have_program("setpriv")) return "setpriv";
    for (const char* p : {"/usr/bin/setpriv", "/bin/setpriv"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

// Empty when the run passed; otherwise "SKIP: why" or the failure text.
inline std::string rerun_as(uid_t uid, gid_t gid) {
    std::string setpriv = find_setpriv();
    if (setpriv.empty()) return "SKIP: setpriv is not installed";
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return "SKIP: cannot find the test program";
    exe[n] = 0;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    RunResult r = run({setpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                       "--clear-groups", "--", exe, filter, "--gtest_color=no"});
    if (r.out.find("[  SKIPPED ]") != std::string::npos) return "SKIP: " + r.out;
    if (r.exit_status == 0 && r.out.find("[  PASSED  ] 1 test") != std::string::npos) return "";
    if (r.out.find("[ RUN      ]") == std::string::npos)
        return "SKIP: cannot run the test program as user " + std::to_string(uid) + ": " + r.err;
    return r.out + r.err;
}

inline std::string rerun_as_nobody() {
    struct passwd* pw = getpwnam("nobody");
    if (!pw) return "SKIP: there is no user nobody";
    return rerun_as(pw->pw_uid, pw->pw_gid);
}

// A user id without an entry in the password database, so it has no home there.
inline std::string rerun_as_unknown_user() {
    for (uid_t uid = 54321; uid < 54400; ++uid)
        if (!getpwuid(uid)) return rerun_as(uid, uid);
    return "SKIP: no free user id";
}

}  // namespace testing_support

// As root: run this test again as another user and report its outcome here. Otherwise: go on.
#define RERUN_WHEN_ROOT(how)                                              \
    do {                                                                  \
        if (testing_support::is_root()) {                                 \
            std::string outcome = testing_support::how();                 \
            if (outcome.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << outcome; \
            EXPECT_EQ(outcome, "") << "as another user";                  \
            return;                                                       \
        }                                                                 \
    } while (0)
#define RUN_AS_NOBODY_WHEN_ROOT() RERUN_WHEN_ROOT(rerun_as_nobody)
