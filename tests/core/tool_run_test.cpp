/*
 * Runs real programs, mostly small sh scripts, through tool_run::run and checks the Result it
 * hands back: exit code, both output streams, error text and the started, timed_out and cancelled
 * flags. The cases go from plain exits over stdin and environment to hanging tools, cancels and a
 * process group that ignores SIGTERM. Elapsed time is measured on a steady clock and held below
 * the long sleeps in the scripts, so a run that waits for the wrong process fails the test instead
 * of only being slow.
 */
#include "core/tool_run.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing_support::EnvGuard;
using testing_support::TempDir;

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// The program name is "sh", so that is the name expected in error texts. Options passed by a
// caller replace the default as a whole, the 10 s limit included.
tool_run::Result sh(const std::string& script, tool_run::Options o = {.timeout = 10s}) {
    return tool_run::run({"sh", "-c", script}, o);
}

// A process counts as gone once it no longer exists or is a zombie waiting for its parent.
bool gone(pid_t pid) {
    // Polls up to 100 times, 20 ms apart, so a process gets about 2 s to disappear before it
    // counts as still running.
    for (int i = 0; i < 100; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The name in parentheses may itself contain spaces or ')', so the last ')' is searched
        // and the state letter stands two characters after it. In "123 (sleep) Z 1" the bracket is
        // at index 10 and the 'Z' at 12.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(ToolRun, ExitCodesOutputAndErrors) {
    struct Case {
        const char* script;
        int exit_code;
        const char* out;
        const char* error_part;  // empty: no error
    };
    const Case cases[] = {
        {"printf 'one\\ntwo'", 0, "one\ntwo", ""},
        {"echo partial; exit 3", 3, "partial\n", "sh ended with exit code 3"},
        {"kill -9 $$", -1, "", "sh was ended by signal 9"},
        // The program ended but left a child holding its output open: the run still ends.
        {"sleep 5 & echo done", 0, "done\n", ""},
        // The program closed its output and keeps running: the run waits for its end.
        {"exec >&- 2>&-; sleep 0.3; exit 4", 4, "", "exit code 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto start = Clock::now();
        auto r = sh(c.script);
        // 3 s is less than the 5 s the background sleep holds the output open, so a run that
        // waited for end of file would fail here.
        EXPECT_LT(since(start), 3s);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timed_out);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.ok(), c.exit_code == 0);
        if (*c.error_part)
            EXPECT_NE(r.error.find(c.error_part), std::string::npos) << r.error;
        else
            EXPECT_EQ(r.error, "");
    }
}

TEST(ToolRun, KeepsNulBytesOnBothStreams) {
    auto r = sh("printf 'a\\000b'; printf 'x\\000\\000y' >&2");
    ASSERT_TRUE(r.ok()) << r.error;
    // The length is passed because a string built from the bare literal would stop at the first
    // NUL and hide a loss of the bytes behind it.
    EXPECT_EQ(r.out, std::string("a\0b", 3));
    EXPECT_EQ(r.err, std::string("x\0\0y", 4));
}

TEST(ToolRun, StdinReachesTheTool) {
    std::string small("hello\0world\n", 12);
    // 3 << 20 is 3145728 bytes. cat writes back while it is still being fed, so a run that wrote
    // its whole input before reading output would block with both pipes full.
    std::string large(3 << 20, 'z');  // more than any pipe holds, read back while written
    for (const std::string* data : {&small, &large}) {
        auto r = tool_run::run({"cat"}, {.timeout = 10s, .stdin_data = *data});
        ASSERT_TRUE(r.ok()) << r.error;
        EXPECT_EQ(r.out, *data);
    }
    // Without data stdin is /dev/null: cat ends at once instead of waiting for a terminal.
    auto r = tool_run::run({"cat"}, {.timeout = 5s});
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.out, "");
    // A tool that ignores its input and ends does not take the caller down with SIGPIPE.
    auto closed = tool_run::run({"true"}, {.timeout = 5s, .stdin_data = large});
    EXPECT_TRUE(closed.ok()) << closed.error;
}

TEST(ToolRun, MissingToolIsNotStarted) {
    // The first name has to be looked up on PATH, the second contains a slash and is taken as a
    // path, so both ways of not finding a program are covered.
    for (const char* tool : {"orchard-no-such-tool", "/nonexistent/dir/orchard-no-such-tool"}) {
        SCOPED_TRACE(tool);
        auto r = tool_run::run({tool, "--version"}, {.timeout = 5s});
        EXPECT_FALSE(r.started);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.exit_code, -1);
        EXPECT_NE(r.error.find("orchard-no-such-tool"), std::string::npos) << r.error;
    }
    // An empty argument list has no program to start and is reported the same way.
    EXPECT_FALSE(tool_run::run({}, {.timeout = 5s}).started);
}

TEST(ToolRun, EnvironmentIsSetAndUnset) {
    EnvGuard keep("ORCHARD_T_KEEP", "kept"), drop("ORCHARD_T_DROP", "present"), over("ORCHARD_T_OVER", "old");
    // ${ORCHARD_T_DROP-unset} prints "unset" only when the variable does not exist. Had it merely
    // been set to an empty value, the output would have a gap there.
    auto r = sh("echo \"$ORCHARD_T_KEEP ${ORCHARD_T_DROP-unset} $ORCHARD_T_OVER $ORCHARD_T_NEW\"",
                {.timeout = 5s,
                 .env_set = {"ORCHARD_T_OVER=new", "ORCHARD_T_NEW=added"},
                 .env_unset = {"ORCHARD_T_DROP"}});
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.out, "kept unset new added\n");
}

TEST(ToolRun, HangingToolIsKilledAtItsTimeout) {
    auto start = Clock::now();
    auto r = tool_run::run({"sleep", "1000"}, {.timeout = 300ms});
    auto took = since(start);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 1300ms);
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error, "sleep did not answer within 0.3 s");
}

TEST(ToolRun, CancelReturnsWithinASecond) {
    std::atomic<bool> cancel{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(200ms);
        cancel = true;
    });
    auto start = Clock::now();
    // The loop keeps printing, so the cancel has to be noticed while output is still arriving.
    // With the flag set after 200 ms, the 1200 ms bound below leaves one second for the run to
    // return.
    auto r = sh("while :; do echo busy; sleep 0.01; done", {.timeout = 60s, .cancel = &cancel});
    setter.join();
    EXPECT_LT(since(start), 1200ms);
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.error.find("sh"), std::string::npos);

    // Already cancelled: nothing is started.
    auto again = tool_run::run({"sleep", "1000"}, {.timeout = 60s, .cancel = &cancel});
    EXPECT_FALSE(again.started);
    EXPECT_TRUE(again.cancelled);
}

TEST(ToolRun, GroupIgnoringSigtermIsKilledWhole) {
    TempDir dir;
    std::string pids = dir / "pids";
    // The program and two children ignore SIGTERM; one child holds the output open.
    std::string script = "trap '' TERM; sleep 1000 & echo $! > " + pids +
                         "; (trap '' TERM; sleep 1000) & echo $! >> " + pids + "; echo $$ >> " + pids +
                         "; while :; do sleep 1; done";
    for (bool by_cancel : {false, true}) {
        SCOPED_TRACE(by_cancel ? "cancel" : "timeout");
        std::atomic<bool> cancel{false};
        std::thread setter([&] {
            if (!by_cancel) return;
            std::this_thread::sleep_for(300ms);
            cancel = true;
        });
        auto start = Clock::now();
        // The cancel round gets a 60 s limit so that only the flag can end it, and the timeout
        // round never sets the flag. An ignored SIGTERM stays ignored in child processes, so they
        // only go away through SIGKILL.
        auto r = sh(script, {.timeout = by_cancel ? 60000ms : 300ms, .cancel = &cancel});
        setter.join();
        EXPECT_LT(since(start), 2000ms);
        EXPECT_EQ(r.timed_out, !by_cancel);
        EXPECT_EQ(r.cancelled, by_cancel);
        // The script truncates the file with its first pid and appends the other two, so the
        // second round does not read pids of the first.
        auto text = testing_support::read_file(pids);
        ASSERT_TRUE(text);
        std::istringstream in(*text);
        int count = 0;
        for (pid_t pid; in >> pid; ++count) EXPECT_TRUE(gone(pid)) << "pid " << pid << " still runs";
        // Two children and the shell itself. The count also catches a script that was stopped
        // before it had written its pids, where the loop above would check too few.
        EXPECT_EQ(count, 3);
    }
}

TEST(ToolRun, TestScaleShortensTimeouts) {
    EXPECT_EQ(tool_run::effective_timeout(30s), 30s);
    EnvGuard scale("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.01");
    // The scale multiplies the limit: kQuery is 30 s, and 30 s * 0.01 = 300 ms. The error text
    // below shows the shortened limit as 0.3 s.
    EXPECT_EQ(tool_run::effective_timeout(tool_run::kQuery), 300ms);
    auto start = Clock::now();
    auto r = tool_run::run({"sleep", "1000"}, {.timeout = tool_run::kQuery});
    EXPECT_LT(since(start), 1500ms);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.error, "sleep did not answer within 0.3 s");
    EXPECT_EQ(tool_run::seconds_text(30s), "30 s");
}

}  // namespace
