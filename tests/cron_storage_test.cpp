// Storage behaviour with a stand-in crontab program that keeps its crontab in a
// file, so the exact bytes handed over can be checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cron.h"
#include "paths.h"
#include "test_support.h"

namespace {

using testing_support::EnvGuard;
using testing_support::exists;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The member order matters: path's initialiser reads bin.path(), so bin has to be constructed
// first. SetUp runs after the members exist and puts the script into the directory that PATH
// already names first.
class StandInCrontab : public ::testing::Test {
  protected:
    // The script appends its arguments to "calls" before it does anything else, so even a failing
    // run leaves a trace. A file containing REJECT fails before the final cat, which leaves "tab"
    // as it was. The quote sequence inside the printf closes the single-quoted text, adds an
    // apostrophe and reopens it, so the message reads "can't install."
    void SetUp() override {
        // -l prints the stored crontab (or complains like the real one); a file argument replaces it.
        write_file(bin / "crontab",
                   "#!/bin/sh\n"
                   "echo \"$@\" >> '" +
                       (bin / "calls") +
                       "'\n"
                       "if [ \"$1\" = -l ]; then\n"
                       "  if [ -f '" +
                       (bin / "tab") + "' ]; then cat '" + (bin / "tab") +
                       "'; exit 0; fi\n"
                       "  echo 'no crontab for tester' >&2; exit 1\n"
                       "fi\n"
                       "if grep -q REJECT \"$1\"; then printf '  \"%s\":1: bad minute\\nerrors in crontab "
                       "file, can'\"'\"'t install.\\n\\n' \"$1\" >&2; exit 1; fi\n"
                       "cat \"$1\" > '" +
                       (bin / "tab") + "'\n");
        chmod((bin / "crontab").c_str(), 0755);
    }
    // A missing file means the script did not run, and it reads as "", so comparing with "" is the
    // check for no call at all.
    std::string calls() { return read_file(bin / "calls").value_or(""); }
    testing_support::FakeHome home;
    TempDir bin;
    // The system directories stay behind bin because the script itself needs cat and grep.
    EnvGuard path{"PATH", bin.path() + ":/usr/bin:/bin"};
};

// The backup's last line has no line feed, and the installed text is expected to gain one there,
// while the carriage return in the first line stays.
TEST_F(StandInCrontab, RestoreHandsOverTheExactBytes) {
    std::string backup = cron::backup_dir() + "/crontab_2000-01-01_00-00-00.txt";
    write_file(backup, "# dos comment\r\n0 4 * * * /bin/true");
    std::string error;
    ASSERT_TRUE(cron::restore_backup(backup, error)) << error;
    EXPECT_EQ(read_file(bin / "tab"), "# dos comment\r\n0 4 * * * /bin/true\n");
    // The state it replaced (no crontab at all) became an empty backup first.
    auto list = cron::backups();
    // An assertion, since list[0] below needs an element. That entry is expected to be the backup
    // the restore made, ahead of the one named for the year 2000.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(read_file(list[0]), "");
}

TEST_F(StandInCrontab, RejectionMessageIsTrimmedAndTheOldCrontabStays) {
    write_file(bin / "tab", "0 1 * * * /bin/true\n");
    // This is no valid schedule, but the word has to reach the file unchanged for the script's
    // grep to find it.
    std::vector<cron::Entry> entries{cron::parse_line("REJECT me")};
    std::string error;
    EXPECT_FALSE(cron::write(entries, error));
    EXPECT_EQ(error.find("  "), std::string::npos);
    // "can't install." is 14 characters long. The script prints two line feeds after it, so
    // finding it at the very end shows that they were cut off.
    EXPECT_EQ(error.substr(error.size() - 14), "can't install.");
    EXPECT_EQ(read_file(bin / "tab"), "0 1 * * * /bin/true\n");
}

TEST_F(StandInCrontab, TheCrontabProgramRunsWithCLocale) {
    // This version prints nothing and exits with 0, so the read succeeds while the file records
    // the locale the script was given.
    write_file(bin / "crontab", "#!/bin/sh\necho \"$LC_ALL\" > '" + (bin / "locale") + "'\nexit 0\n");
    chmod((bin / "crontab").c_str(), 0755);
    EnvGuard lc("LC_ALL", "de_DE.UTF-8");
    std::vector<cron::Entry> entries;
    std::string error;
    ASSERT_TRUE(cron::read(entries, error)) << error;
    EXPECT_EQ(read_file(bin / "locale"), "C\n");
}

// A crontab program that never returns is given up at its time-out with a message naming
// it, for reading and for installing, and the stored crontab stays.
TEST_F(StandInCrontab, HangingCrontabIsGivenUp) {
    using namespace std::chrono_literals;
    // exec puts sleep in the shell's place, so a single process hangs and not a shell waiting for
    // a child.
    write_file(bin / "crontab", "#!/bin/sh\nexec sleep 1000\n");
    chmod((bin / "crontab").c_str(), 0755);
    // The scale shortens the wait: the 0.15 s in the message below is 15 s times 0.01.
    EnvGuard scale("ORCHARDSWEEPER_TEST_TIMEOUT_SCALE", "0.01");
    cron_testing::reset_cache();
    auto start = std::chrono::steady_clock::now();
    std::vector<cron::Entry> entries;
    std::string error;
    EXPECT_FALSE(cron::read(entries, error));
    EXPECT_EQ(error, "crontab did not answer within 0.15 s");
    error.clear();
    EXPECT_FALSE(cron::write({cron::parse_line("0 1 * * * /bin/true")}, error));
    EXPECT_NE(error.find("did not answer"), std::string::npos) << error;
    // The bound lies well below one unscaled wait of 15 s, so it also fails if the scale is not
    // applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

// A snap is staged through two environment variables, a flatpak through a marker file under a
// replaced system root. The script stays in PATH throughout, so the empty call record shows that
// the calls stopped before starting it.
TEST_F(StandInCrontab, InsideASandboxNothingRuns) {
    struct Case {
        const char* name;
        bool snap;
        const char* key;
    } cases[] = {{"snap", true, "cron.limit_snap"}, {"flatpak", false, "cron.limit_flatpak"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        if (!c.snap) write_file(root / ".flatpak-info", "[Application]\n");
        paths_testing::set_system_root(root.path());
        EnvGuard snap("SNAP", c.snap ? std::optional<std::string>("/snap/x/1") : std::nullopt);
        EnvGuard name("SNAP_NAME", c.snap ? std::optional<std::string>("orchardsweeper") : std::nullopt);
        paths_testing::reset_cached_flags();
        cron_testing::reset_cache();
        std::vector<cron::Entry> entries;
        std::string error;
        EXPECT_FALSE(cron::available());
        EXPECT_STREQ(cron::unavailable_reason(), c.key);
        EXPECT_FALSE(cron::read(entries, error));
        EXPECT_EQ(error, c.key);
        EXPECT_FALSE(cron::write({}, error));
        EXPECT_EQ(error, c.key);
        // The root goes back before the temporary directory does, and the flags are reset so that
        // the next round or test does not keep this sandbox's answer.
        paths_testing::set_system_root("");
        paths_testing::reset_cached_flags();
    }
    EXPECT_EQ(calls(), "");
}

TEST(CronProgram, MissingEverywhereMeansNoCron) {
    // Only meaningful where the machine has no crontab in its fixed places either.
    for (const char* p :
         {"/usr/bin/crontab", "/bin/crontab", "/usr/sbin/crontab", "/usr/local/bin/crontab", "/sbin/crontab"})
        if (exists(p)) GTEST_SKIP() << p << " exists on this machine";
    TempDir empty;
    EnvGuard path("PATH", empty.path());
    cron_testing::reset_cache();
    EXPECT_FALSE(cron::available());
    EXPECT_STREQ(cron::unavailable_reason(), "cron.limit_no_crontab");
}

// The whole name has to match once line ends are removed: "fcron\r\n" counts, but "cronx" and
// "anacron" do not, although both contain "cron".
TEST(CronDaemon, RecognisedByTheProcessNames) {
    struct Case {
        std::vector<std::string> names;
        bool running;
    } cases[] = {{{"bash", "crond\n"}, true},
                 {{"cron"}, true},
                 {{"fcron\r\n"}, true},
                 {{"cronx", "anacron", "systemd"}, false},
                 {{}, false}};
    for (const auto& c : cases) {
        TempDir root;
        int pid = 100;
        for (const auto& n : c.names) write_file(root / ("proc/" + std::to_string(pid++) + "/comm"), n);
        // It holds "cron" on purpose: if this directory were counted, the last two cases would
        // report a running daemon.
        write_file(root / "proc/self/comm", "cron");  // not a process directory
        paths_testing::set_system_root(root.path());
        cron_testing::reset_cache();
        EXPECT_EQ(cron::daemon_running(), c.running) << c.names.size();
        paths_testing::set_system_root("");
    }
    cron_testing::reset_cache();
}

}  // namespace
