/*
 * Exercises the log through its file in a fake home folder and through its in-memory ring. Most
 * tests make a private log with make_for_testing(), write through it and read the result back from
 * the file or from recent(). The rotation tests put files of a chosen size in place before the log
 * is made, since its creation already looks at the size. The last test uses the shared instance in
 * forked children instead, because it is about what happens when a process exits.
 */
#include "core/logger.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <thread>

#include "test_support.h"

namespace {

using testing_support::FakeHome;
using testing_support::read_file;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

// Gives -1 when stat fails, so a missing file cannot pass for an empty one.
long long size_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

class LogTest : public ::testing::Test {
  protected:
    FakeHome home;
    std::string path() const { return home.config_home() + "/OrchardSweeper/OrchardSweeper.log"; }
    std::string config() const { return home.config_home() + "/OrchardSweeper"; }
};

TEST_F(LogTest, LineFormatNamesLevelAndThread) {
    auto log = Log::make_for_testing();
    log->infof("hello %d", 42);
    // Joined at once, so this line lands between the other two. A thread other than the test's own
    // shows up as "-" instead of "ui".
    std::thread([&] { log->warnf("from a worker"); }).join();
    log->errorf("bad");
    log->debugf("never written");
    auto lines = lines_of(*read_file(path()));
    // Four calls but three lines: the debug message must leave nothing in the file.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d\d:\d\d:\d\d\.\d{3} INFO  \[ui  \] hello 42)")))
        << lines[0];
    // The twelve characters are the time stamp, HH:MM:SS.mmm, which the first pattern spells out.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(.{12} WARN  \[-   \] from a worker)"))) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], std::regex(R"(.{12} ERROR \[ui  \] bad)"))) << lines[2];
}

TEST_F(LogTest, RejectedFormatIsLoggedUnchanged) {
    auto log = Log::make_for_testing();
    // Built at run time so the compiler cannot see (and reject) the format.
    std::string bad = std::string("width %21474836") + "48d";
    // The joined width is 2147483648, one more than a 32-bit int can hold, so formatting fails and
    // the entry must carry the raw format string instead of being lost.
    log->infof(bad.c_str(), 1);
    auto entries = log->recent();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, bad);
}

TEST_F(LogTest, FileOfExactlyTheLimitStaysCurrentOneByteMoreRotates) {
    // The limit itself is still allowed: 33554432 bytes stay in the current file, 33554433 are
    // moved to ".1".
    for (long long size : {Log::kRotateBytes, Log::kRotateBytes + 1}) {
        SCOPED_TRACE(size);
        testing_support::make_dirs(config());
        ::remove((path() + ".1").c_str());
        testing_support::write_file(path(), "");
        // Extends the empty file to the wanted size without having to write the content.
        ASSERT_EQ(truncate(path().c_str(), size), 0);
        // Nothing is logged in this test, so a rotation seen below comes from creating the log
        // alone.
        auto log = Log::make_for_testing();
        bool rotated = size > Log::kRotateBytes;
        EXPECT_EQ(testing_support::exists(path() + ".1"), rotated);
        EXPECT_EQ(size_of(path()), rotated ? 0 : size);
    }
}

TEST_F(LogTest, LinePastTheLimitGoesToTheOldFileNextToTheNew) {
    testing_support::write_file(path(), "");
    testing_support::write_file(path() + ".1", "previous generation\n");
    // Leaves ten bytes of room. A time stamp alone takes twelve, so the first line is sure to
    // cross the limit.
    ASSERT_EQ(truncate(path().c_str(), Log::kRotateBytes - 10), 0);
    auto log = Log::make_for_testing();
    log->infof("this line crosses the limit");
    log->infof("first line of the new file");
    // The crossing line is written whole before the files change places. The size also shows that
    // the short previous generation was replaced.
    EXPECT_GT(size_of(path() + ".1"), Log::kRotateBytes);
    auto lines = lines_of(*read_file(path()));
    // The new file opens with a marker of its own, hence two lines for one message.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "---- rotated at 33554432 bytes ----");
    EXPECT_NE(lines[1].find("first line of the new file"), std::string::npos);
}

TEST_F(LogTest, RingKeepsTheNewestEntriesOldestFirst) {
    auto log = Log::make_for_testing();
    // One entry more than the ring holds: "2" to "40001" are 40000 entries, and "1" has been
    // pushed out.
    for (int i = 1; i <= 40001; ++i) log->write(Log::Level::Info, std::to_string(i));
    auto entries = log->recent();
    ASSERT_EQ(entries.size(), Log::kRingSize);
    EXPECT_EQ(entries.front().text, "2");
    EXPECT_EQ(entries.back().text, "40001");
    log->clear();
    EXPECT_TRUE(log->recent().empty());
}

TEST_F(LogTest, ThreadsWritingAtOnceNeverInterleave) {
    auto log = Log::make_for_testing();
    // The pattern below takes one digit and the letters a to h, so it fits up to eight threads.
    // The 16000 lines of about 100 bytes also stay far below the rotation limit, which would
    // otherwise split them over two files.
    constexpr int kThreads = 8, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                log->infof("t%d line %d %s", t, i, std::string(60, 'a' + t).c_str());
        });
    for (auto& th : threads) th.join();
    auto lines = lines_of(*read_file(path()));
    ASSERT_EQ(lines.size(), size_t{kThreads * kLines});
    // The back reference asks for 59 more copies of the captured letter, 60 in all, so a single
    // foreign character inside the run fails the match.
    std::regex whole(R"(.{12} INFO  \[-   \] t(\d) line \d+ ([a-h])\2{59})");
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
        // Ties the letter to the thread number: t3 must carry only "d".
        EXPECT_EQ(m[2].str()[0], 'a' + std::stoi(m[1].str()));
    }
}

TEST(LogWithoutDisk, UnwritableConfigurationKeepsWorkingOnTheRing) {
    testing_support::TempDir dir;
    // A regular file in the folder's place stops the log from creating its path even for root,
    // whom permission bits would not stop.
    testing_support::write_file(dir / "blocker", "a file where the folder should be");
    testing_support::EnvGuard xdg("XDG_CONFIG_HOME", dir / "blocker");
    auto log = Log::make_for_testing();
    log->infof("still fine");
    EXPECT_EQ(log->recent().size(), 1u);
    EXPECT_FALSE(testing_support::exists(dir / "blocker/OrchardSweeper/OrchardSweeper.log"));
}

}  // namespace

namespace {

// Threads that are never joined keep writing while the process exits: the
// exit must stay clean (no crash, nothing written after the file was closed).
TEST_F(LogTest, DetachedWritersDoNotOutliveTheLogAtExit) {
    // The clash between writers and exit depends on timing, so it gets ten chances.
    for (int round = 0; round < 10; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Logged before the writers start, so this line is in the file however the exit turns
            // out.
            Log::instance().infof("child %d", round);
            for (int t = 0; t < 4; ++t)
                std::thread([] {
                    for (;;) Log::instance().infof("still here");
                }).detach();
            // Gives the detached threads time to be in the middle of writing.
            usleep(2000);
            // std::exit runs the destructors of static objects while the writers are still going,
            // which is the moment under test; _exit would skip them.
            std::exit(0);
        }
        int status = 0;
        pid_t done = 0;
        // Up to 1000 polls of 10 ms, so a child that hangs fails the test after about ten seconds
        // instead of blocking it.
        for (int waited = 0; done == 0 && waited < 1000; ++waited) {
            done = waitpid(child, &status, WNOHANG);
            if (done == 0) usleep(10000);
        }
        if (done == 0) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            FAIL() << "round " << round << ": the exit hung";
        }
        ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": signal " << WTERMSIG(status);
        ASSERT_EQ(WEXITSTATUS(status), 0) << "round " << round;
    }
    auto text = read_file(path());
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("child 9"), std::string::npos);
    // A message carries its thread in brackets, so a line without "[" was cut off before that
    // point.
    for (const auto& line : lines_of(*text))
        EXPECT_TRUE(line.empty() || line.find('[') != std::string::npos) << "torn line: " << line;
}

}  // namespace
